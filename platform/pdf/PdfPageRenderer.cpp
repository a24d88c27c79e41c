/*
 * Opens a PDF from a file descriptor with poppler and draws single pages into an RGB bitmap under
 * a processor-time budget. Until open succeeds, boxes and render give only empty results. The
 * first render after an open makes the output device and starts it on the document; later ones
 * reuse it, and the span they return points into its bitmap.
 */
#include "PdfPageRenderer.h"

#include "PopplerGlobals.h"

#include <PDFDoc.h>
#include <Stream.h>
#include <SplashOutputDev.h>
#include <goo/gfile.h>
#include <splash/SplashBitmap.h>

#include <time.h>

#include <algorithm>

namespace platform {

namespace {

// The processor time this process has spent: what a page costs, whatever else the machine runs.
std::chrono::nanoseconds processorTime() {
  timespec spent{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

struct RenderBudget {
  std::chrono::nanoseconds until;
  bool spent = false;

  static bool check(void* data) {
    auto* self = static_cast<RenderBudget*>(data);
    // Once over the deadline the answer stays true, and render reads the flag afterwards to tell a
    // page cut short from a finished one.
    self->spent = self->spent || processorTime() >= self->until;
    return self->spent;
  }
};

}  // namespace

PdfPageRenderer::PdfPageRenderer() = default;

PdfPageRenderer::~PdfPageRenderer() {
  m_outputDev.reset();
  m_document.reset();
  m_file.reset();
}

bool PdfPageRenderer::open(int descriptor) {
  ensurePopplerGlobals();
  std::unique_ptr<GooFile> file = GooFile::open(descriptor);
  if (!file) return false;
  // The document owns the stream, which reads the file at offsets of its own: the file must outlive them both.
  auto document = std::make_unique<PDFDoc>(new FileStream(file.get(), 0, false, file->size(), Object(objNull)));
  // Nothing is replaced before this check passes, so a failed open leaves the former document
  // usable.
  if (!document->isOk()) return false;
  // The old device goes before its document, and the old document before its file, which it may
  // still read.
  m_outputDev.reset();
  m_document = std::move(document);
  m_file = std::move(file);
  m_pagesCount = std::max(0, m_document->getNumPages());
  return true;
}

PdfPageBoxes PdfPageRenderer::boxes(int page) const {
  if (!m_document || page < 1 || page > m_pagesCount) return {};
  Page* found = m_document->getPage(page);
  if (!found) return {};
  const PDFRectangle* media = found->getMediaBox();
  return {media->x2 - media->x1, media->y2 - media->y1, found->getCropWidth(), found->getCropHeight(),
          found->getRotate()};
}

PdfRendering PdfPageRenderer::render(int page, int rotation, double resolution, std::chrono::nanoseconds budget) {
  if (!m_document || page < 1 || page > m_pagesCount || !m_document->getPage(page)) return {};
  if (!m_outputDev) {
    SplashColor white = {255, 255, 255};
    // This poppler's global parameters no longer hold an overprint-preview setting; off is what they gave.
    m_outputDev =
        std::make_unique<SplashOutputDev>(splashModeRGB8, 1, false, white, true, splashThinLineDefault, false);
    m_outputDev->startDoc(m_document.get());
  }
  // The deadline counts from time already spent: with 5 s used and a budget of 2 s, check turns
  // true at 7 s.
  RenderBudget check{processorTime() + budget};
  m_document->displayPage(m_outputDev.get(), page, resolution, resolution, rotation, false, true, true,
                          &RenderBudget::check, &check);
  if (check.spent) return {PdfRenderStatus::kOverTime, 0, 0, 0, {}};
  SplashBitmap* bitmap = m_outputDev->getBitmap();
  if (!bitmap || !bitmap->getDataPtr() ||
      !pdfBitmapSizeFits(boxes(page), resolution, bitmap->getWidth(), bitmap->getHeight())) {
    return {};
  }
  // Widened before multiplying, so the product is not computed in int.
  const size_t bytes = static_cast<size_t>(bitmap->getRowSize()) * static_cast<size_t>(bitmap->getHeight());
  return {PdfRenderStatus::kRendered,
          bitmap->getWidth(),
          bitmap->getHeight(),
          bitmap->getRowSize(),
          {bitmap->getDataPtr(), bytes}};
}

}  // namespace platform
