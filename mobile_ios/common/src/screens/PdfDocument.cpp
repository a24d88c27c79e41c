/*
 * Opens a PDF with poppler, draws its pages into memory within budgets of pixels and time, and
 * repacks the result into the chosen bit depth. A successful open() must come first; it also
 * resets the budgets. renderPage() asks withinLimits(), which charges the page's pixels, then
 * draws on one output device shared by all pages and charges the time spent. The bitmap it returns
 * only points into that device, so convertBitmap() has to copy it before the next page is drawn.
 */
#include "PdfDocument.h"

#include "ClockSource.h"
#include "FileOps.h"
#include "PdfObjectNumbers.h"
#include "PopplerGlobals.h"
#include "ZenLog.h"

#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>

namespace {

// The media box of the page, or none for a page that does not exist.
const PDFRectangle* mediaBox(PDFDoc* document, int pagesCount, int page) {
  // The null test and the count, -1 until a file opens, turn away each page asked for before
  // open() has succeeded.
  if (!document || page < 1 || page > pagesCount) return nullptr;
  Page* found = document->getPage(page);
  return found ? found->getMediaBox() : nullptr;
}

// Tells the renderer to stop once the monotonic clock passes the deadline.
struct RenderDeadline {
  std::chrono::nanoseconds deadline;
  bool passed = false;

  // Poppler calls this repeatedly while it draws, and a true answer aborts the page. The answer is
  // remembered in passed, which renderPage() reads afterwards to tell a cut page from a complete
  // one.
  static bool check(void* data) {
    auto* self = static_cast<RenderDeadline*>(data);
    self->passed = self->passed || platform::monotonicClock().now() >= self->deadline;
    return self->passed;
  }
};

}  // namespace

// Defined here, like the destructor, because the header only declares PDFDoc and SplashOutputDev,
// and the unique pointers need the complete types to destroy them.
PdfDocument::PdfDocument() = default;

PdfDocument::~PdfDocument() {
  m_outputDev.reset();
  m_pdfDoc.reset();
}

bool PdfDocument::open(const std::string& path) {
  m_filename = path;
  const std::optional<std::string> bytes = platform::fileops::readFile(path);
  if (!bytes) return false;
  if (const auto refusal =
          platform::PdfObjectNumbers::refusal({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()})) {
    ZENLOG(ZEN_LOG_WARNING, "PDF %s not opened: %s", path.c_str(), refusal->c_str());
    return false;
  }
  // Poppler's global parameters have to exist before a PDFDoc is built.
  platform::ensurePopplerGlobals();
  // Built in a local pointer, so a file that poppler rejects leaves the current document, its page
  // count and its budgets in place.
  auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
  if (!document->isOk()) return false;
  // The output device was started on the document it replaces.
  m_outputDev.reset();
  m_pdfDoc = std::move(document);
  m_pagesCount = m_pdfDoc->getNumPages();
  m_renderedPixels = 0;
  m_renderTime = {};
  m_limitLogged = false;
  return true;
}

double PdfDocument::getPageWidth(int page) const {
  const PDFRectangle* box = mediaBox(m_pdfDoc.get(), m_pagesCount, page);
  // The box need not start at the origin, hence the difference: x1 = 10 and x2 = 605 give 595
  // points. The page's own rotation is not applied, so a page turned by 90 degrees keeps its
  // unturned width here.
  return box ? box->x2 - box->x1 : 0;
}

double PdfDocument::getPageHeight(int page) const {
  const PDFRectangle* box = mediaBox(m_pdfDoc.get(), m_pagesCount, page);
  return box ? box->y2 - box->y1 : 0;
}

// Refuses a page, or accepts it and charges its pixels. A page of 595 by 842 points at zoom 200
// has scale 2, so it costs 1190 x 1684 = 2,003,960 pixels; the default document budget of
// 64,000,000 holds 31 of them. The size is tested for being finite before it is compared with the
// pixel limit, since a comparison with NaN is false and would let the page through.
bool PdfDocument::withinLimits(int page, double scale) {
  // The device's bitmap is the crop box at the resolution, rounded: counting whole pixels up bounds it.
  const Page* found = m_pdfDoc->getPage(page);
  const double width = found ? found->getCropWidth() * scale : 0;
  const double height = found ? found->getCropHeight() * scale : 0;
  std::string refusal;
  if (page > m_limits.pages) {
    refusal = "beyond the first " + std::to_string(m_limits.pages) + " pages";
  } else if (m_renderTime >= m_limits.documentTime) {
    refusal = "the document's " + std::to_string(m_limits.documentTime.count()) + " ms of rendering spent";
  } else if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    refusal = "no finite positive size";
  } else if (std::ceil(width) * std::ceil(height) > static_cast<double>(m_limits.pagePixels)) {
    refusal = "over " + std::to_string(m_limits.pagePixels) + " pixels a page";
  } else {
    // The product is already known to be no more than pagePixels, which keeps the conversion from
    // double in range.
    const auto pixels = static_cast<uint64_t>(std::ceil(width) * std::ceil(height));
    // The min() keeps the unsigned subtraction from wrapping when setLimits() has lowered the
    // budget below what is already spent: nothing is left then, and the page is refused.
    if (pixels > m_limits.documentPixels - std::min(m_renderedPixels, m_limits.documentPixels)) {
      refusal = "over " + std::to_string(m_limits.documentPixels) + " pixels a document";
    } else {
      // Charged before drawing, so a page that later runs out of time still counts, and a page
      // drawn twice counts twice.
      m_renderedPixels += pixels;
      return true;
    }
  }
  if (!m_limitLogged) {
    m_limitLogged = true;
    ZENLOG(ZEN_LOG_WARNING, "PDF %s: page %d not rendered (%s); pages over the limits stay empty", m_filename.c_str(),
           page, refusal.c_str());
  }
  return false;
}

std::optional<PdfBitmap> PdfDocument::renderPage(int page, int rotation, double zoom) {
  if (!m_pdfDoc || page < 1 || page > m_pagesCount) return std::nullopt;
  const double resolution = zoom * 72 * 0.01;
  if (!withinLimits(page, resolution / 72)) return std::nullopt;
  // Created at the first page drawn after open() and then reused. startDoc() ties it to the
  // current document, so it must be dropped before that document is replaced or destroyed.
  if (!m_outputDev) {
    SplashColor white = {255, 255, 255};
    // This poppler's global parameters no longer hold an overprint-preview setting; off is what they gave.
    m_outputDev =
        std::make_unique<SplashOutputDev>(splashModeRGB8, 1, false, white, true, splashThinLineDefault, false);
    m_outputDev->startDoc(m_pdfDoc.get());
  }
  // The page gets its own limit or what remains of the document's, whichever is less: after 9,500
  // ms of the default 10,000, a page has 500 ms instead of 2,000. withinLimits() has made sure
  // that something remains.
  const std::chrono::nanoseconds pageTime =
      std::min<std::chrono::nanoseconds>(m_limits.pageTime, m_limits.documentTime - m_renderTime);
  const std::chrono::nanoseconds start = platform::monotonicClock().now();
  RenderDeadline deadline{start + pageTime};
  // The three flags after the rotation turn the media box off, cropping on and printing mode on.
  m_pdfDoc->displayPage(m_outputDev.get(), page, resolution, resolution, rotation, false, true, true,
                        &RenderDeadline::check, &deadline);
  // Time is charged for aborted pages too, so slow pages use up the document's budget even though
  // they give no image.
  m_renderTime += platform::monotonicClock().now() - start;
  // An aborted page leaves a partial drawing in the device, which is not handed out.
  if (deadline.passed) {
    ZENLOG(ZEN_LOG_WARNING, "PDF %s: page %d not rendered: over its budget of %lld ms", m_filename.c_str(), page,
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(pageTime).count()));
    return std::nullopt;
  }
  SplashBitmap* bitmap = m_outputDev->getBitmap();
  if (!bitmap || !bitmap->getDataPtr()) return std::nullopt;
  const size_t bytes = static_cast<size_t>(bitmap->getRowSize()) * static_cast<size_t>(bitmap->getHeight());
  return PdfBitmap{bitmap->getWidth(), bitmap->getHeight(), bitmap->getRowSize(), {bitmap->getDataPtr(), bytes}};
}

std::optional<PdfPageImage> PdfDocument::convertBitmap(const PdfBitmap& bitmap) const {
  if (m_bitDepth != 16 && m_bitDepth != 24 && m_bitDepth != 32) return std::nullopt;
  // Tested before the casts below, which would turn a negative size into a huge one.
  if (bitmap.width < 0 || bitmap.height < 0 || bitmap.rowSize < 0) return std::nullopt;
  const auto width = static_cast<size_t>(bitmap.width);
  const auto height = static_cast<size_t>(bitmap.height);
  const auto rowSize = static_cast<size_t>(bitmap.rowSize);
  // The last row may lack its padding: width 3, height 2 and rowSize 12 need 12 + 9 = 21 bytes,
  // not 24.
  if (height > 0 && (rowSize < width * 3 || bitmap.data.size() < (height - 1) * rowSize + width * 3)) {
    return std::nullopt;
  }
  const size_t bytesPerPixel = static_cast<size_t>(m_bitDepth) / 8;
  PdfPageImage image{std::vector<uint8_t>(width * height * bytesPerPixel), bitmap.width, bitmap.height};
  uint8_t* out = image.pixels.data();
  // Row by row: the padding at the end of a source row is not a pixel.
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* source = bitmap.data.data() + y * rowSize;
    for (size_t x = 0; x < width; ++x, source += 3) {
      // In 16 bits, red 255, green 128 and blue 0 become the bytes 00 FC, that is 0xFC00: green's
      // low three bits go into the first byte and its high three into the second.
      const uint8_t red = source[0];
      const uint8_t green = source[1];
      const uint8_t blue = source[2];
      if (m_bitDepth == 16) {
        // 5-6-5, little-endian, red in the high bits.
        *out++ = static_cast<uint8_t>(((green >> 2) & 7) << 5 | blue >> 3);
        *out++ = static_cast<uint8_t>((red & 0xF8) | green >> 5);
      } else {
        *out++ = red;
        *out++ = green;
        *out++ = blue;
        if (m_bitDepth == 32) *out++ = 255;
      }
    }
  }
  return image;
}

// The image is a copy, so it outlives the next rendering, unlike the bitmap from renderPage().
std::optional<PdfPageImage> PdfDocument::getPageImage(int page, int rotation, double zoom) {
  auto bitmap = renderPage(page, rotation, zoom);
  if (!bitmap) return std::nullopt;
  return convertBitmap(*bitmap);
}
