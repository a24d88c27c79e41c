/*
 * Shows a received PDF through a helper process that opens the file and draws its pages, while
 * this side decides sizes, enforces limits and checks replies. Opening starts the helper and takes
 * over its page boxes; the file stays open so that a helper ended on one page can be started again
 * for another. A page image is made by fitting the scale to the limits, asking the helper for a
 * bitmap and converting it to the wanted depth. Pixels and processor time add up over all pages of
 * the open document, so what one page uses is gone for the next.
 */
#include "PdfDocument.h"

#include "FileOps.h"
#include "PdfHelperMessages.h"
#include "ZenException.h"
#include "ZenLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace {

namespace messages = platform::pdf_helper;
using Clock = std::chrono::steady_clock;
using Transfer = HelperProcess::Transfer;

// Processor time past a page's budget the helper may take to say it stopped (between two drawing steps) before it
// is ended: a step that runs on is ended at once after it.
constexpr auto kReplyGrace = std::chrono::milliseconds(100);

// Worked out once, at first use, as the helper beside this executable. The reference lets
// setHelperProgram replace it for every document's later starts.
std::string& helperProgram() {
  static std::string program = [] {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / messages::kProgramName).string();
  }();
  return program;
}

long long millisecondsOf(std::chrono::nanoseconds duration) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// The largest scale at which a box of width x height points holds at most budget pixels, each side rounded up:
// the positive root of (width s + 1)(height s + 1) = budget, summed over pages when they are many.
double scaleWithin(double area, double perimeter, double count, double budget) {
  // Multiplied out, the equation is area s² + perimeter s + count = budget, where perimeter is
  // width plus height, not twice that. A box of 100 x 200 with a budget of 80601 gives s = 2,
  // since 201 x 401 = 80601. With no more budget than count there is no positive root, hence 0.
  if (budget <= count) return 0;
  return (-perimeter + std::sqrt(perimeter * perimeter + 4 * area * (budget - count))) / (2 * area);
}

double pixelsAt(const platform::PdfPageBoxes& boxes, double scale) {
  return std::ceil(boxes.cropWidth * scale) * std::ceil(boxes.cropHeight * scale);
}

// The scale for the one asked at which the page holds at most budget pixels.
double pageScale(const platform::PdfPageBoxes& boxes, double scale, uint64_t budget) {
  // A scale that fits is returned unchanged. One that does not has more than budget pixels even
  // before the formula's extra 1 a side, so the root is always smaller than it.
  if (pixelsAt(boxes, scale) <= static_cast<double>(budget)) return scale;
  return scaleWithin(boxes.cropWidth * boxes.cropHeight, boxes.cropWidth + boxes.cropHeight, 1,
                     static_cast<double>(budget));
}

// The product is tested as well because two finite sides can still multiply to infinity.
bool hasArea(const platform::PdfPageBoxes& boxes) {
  return std::isfinite(boxes.cropWidth) && std::isfinite(boxes.cropHeight) && boxes.cropWidth > 0 &&
         boxes.cropHeight > 0 && std::isfinite(boxes.cropWidth * boxes.cropHeight);
}

}  // namespace

PdfDocument::PdfDocument() {
  try {
    m_cancelWake.emplace();
  } catch (const ZenException& error) {
    // Without it, a cancel ends the exchange with the helper only at its next bound.
    ZENLOG(ZEN_LOG_WARNING, "PDF document: %s", error.what());
  }
}

// start places the file at the first number and the helper reads it at the second; they are
// defined apart and must agree.
static_assert(HelperProcess::kFileDescriptor == messages::kDocumentDescriptor);

PdfDocument::~PdfDocument() {
  stopRenderer();
  if (m_file >= 0) close(m_file);
}

// The flag is stored before the wake, so a thread whose exchange the wake ends already finds it
// set.
void PdfDocument::cancel() {
  m_cancelled.store(true);
  if (m_cancelWake) m_cancelWake->cancel();
}

void PdfDocument::stopRenderer() {
  if (m_helper) endHelper(*m_helper);
  m_helper.reset();
}

// Stops the helper but leaves the object in place, since its exit status and last processor time
// are still read afterwards. A fault, once seen, stays recorded whatever later helpers do.
std::string PdfDocument::endHelper(HelperProcess& helper) {
  std::string ending = helper.stop();
  m_rendererFaulted = m_rendererFaulted || helper.faulted();
  return ending;
}

// The exit status is known only after the helper is reaped, so endHelper has to come first.
std::string PdfDocument::closedReason(HelperProcess& helper) {
  const std::string ending = endHelper(helper);
  if (helper.exitStatus() == messages::kOutOfMemoryStatus) {
    m_tooLarge = true;
    return "too large to show, past the renderer's " + std::to_string(m_limits.rendererMemory) + " bytes of memory";
  }
  return "the renderer ended (" + ending + ")";
}

// Needs m_helper set. For a cancelled exchange the answer is empty, which renderPage takes as
// nothing to log.
std::string PdfDocument::stopped(HelperProcess::Transfer transfer, std::chrono::nanoseconds budget) {
  switch (transfer) {
    case Transfer::kOverTime:
      return "over its budget of " + std::to_string(millisecondsOf(budget)) + " ms of processor time (" +
             endHelper(*m_helper) + ")";
    case Transfer::kStalled:
      return "stalled, past " + std::to_string(millisecondsOf(m_limits.wallTimesCpu * budget)) + " ms (" +
             endHelper(*m_helper) + ")";
    case Transfer::kClosed:
      return closedReason(*m_helper);
    case Transfer::kCancelled:
    case Transfer::kDone:
      break;
  }
  endHelper(*m_helper);
  return {};
}

void PdfDocument::setHelperProgram(std::string path) { helperProgram() = std::move(path); }

// Returns a helper that has opened the file, with its boxes and page count, or null with the
// reason in failure. Null with an empty failure means cancelled. spent is set whenever a process
// was started, so a caller can charge a failed start too.
std::unique_ptr<HelperProcess> PdfDocument::startHelper(int file, std::chrono::nanoseconds budget,
                                                        std::vector<platform::PdfPageBoxes>& boxes, int& pagesCount,
                                                        std::string& failure, std::chrono::nanoseconds& spent) {
  // Its processor time, reaching the limit, ends it, should a check of ours be slow to.
  const auto cpuSeconds = std::chrono::ceil<std::chrono::seconds>(m_limits.pageTime + m_limits.documentTime);
  // The arguments follow the order the helper's main parses: parent, processor seconds, memory.
  // The seconds are rounded up and one is added, so limits summing to 12.4 s are passed as 14 and
  // the helper's own limit lies beyond the ones checked here.
  auto helper = HelperProcess::start(
      helperProgram(),
      {std::to_string(getpid()), std::to_string(cpuSeconds.count() + 1), std::to_string(m_limits.rendererMemory)},
      m_cancelWake ? m_cancelWake->getDescriptor() : -1, file);
  if (!helper) {
    failure = "the renderer did not start";
    return nullptr;
  }
  // One set of bounds covers the reply and the boxes together; the second receive gets no fresh
  // time.
  const HelperProcess::Bounds bounds{budget, Clock::now() + m_limits.wallTimesCpu * budget};
  messages::OpenReply reply;
  Transfer transfer = helper->receive(&reply, sizeof reply, bounds);
  if (transfer == Transfer::kDone && !reply.opened) {
    failure = "not a PDF document";
    spent = helper->cpuTime();
    endHelper(*helper);
    return nullptr;
  }
  // Only an exact count passes, which keeps the resize below within kMaximumPageSizes; a negative
  // one would turn into a huge size_t.
  if (transfer == Transfer::kDone && (reply.pagesCount < 0 || reply.sizesSent < 0 ||
                                      reply.sizesSent != std::min(reply.pagesCount, messages::kMaximumPageSizes))) {
    failure = "the renderer's reply is malformed (" + endHelper(*helper) + ")";
    spent = helper->cpuTime();
    return nullptr;
  }
  if (transfer == Transfer::kDone) {
    boxes.resize(static_cast<size_t>(reply.sizesSent));
    transfer = helper->receive(boxes.data(), boxes.size() * sizeof(platform::PdfPageBoxes), bounds);
  }
  spent = helper->cpuTime();
  switch (transfer) {
    case Transfer::kDone:
      pagesCount = reply.pagesCount;
      return helper;
    case Transfer::kOverTime:
      failure = "over the opening budget of " + std::to_string(millisecondsOf(budget)) + " ms of processor time (" +
                endHelper(*helper) + ")";
      break;
    case Transfer::kStalled:
      failure = "stalled while opening, past " + std::to_string(millisecondsOf(m_limits.wallTimesCpu * budget)) +
                " ms (" + endHelper(*helper) + ")";
      break;
    case Transfer::kClosed:
      failure = closedReason(*helper);
      break;
    case Transfer::kCancelled:
      endHelper(*helper);
      break;
  }
  return nullptr;
}

// The members are replaced only once the new file has opened in its helper, so a failed open
// leaves the earlier document, its file and its helper as they were.
bool PdfDocument::open(const std::string& path) {
  if (cancelled()) return false;
  platform::fileops::FileError error;
  const int file = platform::fileops::openRegularFile(path, &error);
  if (file < 0) {
    ZENLOG(ZEN_LOG_WARNING, "PDF %s not opened: %s", path.c_str(), error.reason.c_str());
    return false;
  }
  struct stat status;
  const bool sized = fstat(file, &status) == 0;
  if (!sized || static_cast<uint64_t>(status.st_size) > kMaximumFileSize) {
    if (sized) {
      ZENLOG(ZEN_LOG_WARNING, "PDF %s not opened: %llu bytes, over the %llu a received document may hold", path.c_str(),
             static_cast<unsigned long long>(status.st_size), static_cast<unsigned long long>(kMaximumFileSize));
    } else {
      ZENLOG(ZEN_LOG_WARNING, "PDF %s not opened: the file cannot be read", path.c_str());
    }
    close(file);
    return false;
  }
  std::vector<platform::PdfPageBoxes> boxes;
  int pagesCount = 0;
  std::string failure;
  std::chrono::nanoseconds spent{0};
  // The time spent opening is not charged to the document: m_renderTime starts from zero below. A
  // restart in renderPage is charged.
  auto helper = startHelper(file, m_limits.pageTime, boxes, pagesCount, failure, spent);
  if (!helper) {
    if (!failure.empty()) ZENLOG(ZEN_LOG_WARNING, "PDF %s not opened: %s", path.c_str(), failure.c_str());
    close(file);
    return false;
  }
  if (m_file >= 0) close(m_file);
  m_file = file;
  m_filename = path;
  m_helper = std::move(helper);
  m_boxes = std::move(boxes);
  m_pagesCount = pagesCount;
  m_renderedPixels = 0;
  m_renderTime = {};
  m_limitLogged = false;
  // fittedScale refuses a scale of 0 before it compares, so this value makes the first page
  // compute the document's factor anew.
  m_factorScale = 0;
  return true;
}

// Pages count from 1. The helper sends boxes for at most kMaximumPageSizes pages; a page past
// those has none, so its size reads as 0 and it is not rendered.
const platform::PdfPageBoxes* PdfDocument::boxesOf(int page) const {
  if (page < 1 || page > static_cast<int>(m_boxes.size())) return nullptr;
  return &m_boxes[static_cast<size_t>(page - 1)];
}

double PdfDocument::getPageWidth(int page) const {
  const auto* boxes = boxesOf(page);
  return boxes ? boxes->mediaWidth : 0;
}

double PdfDocument::getPageHeight(int page) const {
  const auto* boxes = boxesOf(page);
  return boxes ? boxes->mediaHeight : 0;
}

int PdfDocument::getPageRotation(int page) const {
  const auto* boxes = boxesOf(page);
  // The helper is not trusted: a turn that is no quarter is none.
  if (!boxes || boxes->rotation % 90 != 0) return 0;
  // The remainder of a negative turn is negative, hence the added 360: -90 becomes 270, and 450
  // becomes 90.
  return (boxes->rotation % 360 + 360) % 360;
}

// One factor for all pages, so that they shrink alike instead of the last ones missing out. The
// sums are taken at each page's own fitted scale. For 100 pages of 100 x 100 pixels and a budget
// of 260100 the factor is 0.5, as 100 x 51 x 51 = 260100.
double PdfDocument::documentFactor(double scale) const {
  double area = 0, perimeter = 0, count = 0, pixels = 0;
  const int pages = std::min(m_limits.pages, static_cast<int>(m_boxes.size()));
  for (int page = 1; page <= pages; ++page) {
    const auto& boxes = m_boxes[static_cast<size_t>(page - 1)];
    if (!hasArea(boxes)) continue;
    const double fitted = pageScale(boxes, scale, m_limits.pagePixels);
    area += boxes.cropWidth * boxes.cropHeight * fitted * fitted;
    perimeter += (boxes.cropWidth + boxes.cropHeight) * fitted;
    pixels += pixelsAt(boxes, fitted);
    count += 1;
  }
  // The test of the area also keeps scaleWithin from dividing by zero when no page has a usable
  // box.
  if (pixels <= static_cast<double>(m_limits.documentPixels) || area <= 0) return 1;
  return std::min(1.0, scaleWithin(area, perimeter, count, static_cast<double>(m_limits.documentPixels)));
}

// Returns the scale to render at, or 0 for a refused page. A success books the page's pixels at
// once, so each call counts, even for the same page again or when the rendering then fails.
double PdfDocument::fittedScale(int page, double scale) {
  const auto* boxes = boxesOf(page);
  if (page > m_limits.pages) {
    logLimit(page, "beyond the first " + std::to_string(m_limits.pages) + " pages");
    return 0;
  }
  if (m_renderTime >= m_limits.documentTime) {
    logLimit(page, "the document's " + std::to_string(m_limits.documentTime.count()) + " ms of processor time spent");
    return 0;
  }
  if (!boxes || !hasArea(*boxes) || !std::isfinite(scale) || scale <= 0) {
    logLimit(page, "no finite positive size");
    return 0;
  }
  if (scale != m_factorScale) {
    m_factorScale = scale;
    m_factor = documentFactor(scale);
  }
  double fitted = pageScale(*boxes, scale, m_limits.pagePixels);
  // The floor is the minimum zoom, or the scale asked for if that is smaller: with a minimum of
  // 50, a zoom of 20 gives 0.2, so a small request is not refused for being small.
  const double floor = std::min(m_limits.minimumZoom, scale * 100) / 100;
  if (fitted < floor) {
    logLimit(page, "over " + std::to_string(m_limits.pagePixels) + " pixels a page even at " +
                       std::to_string(std::lround(floor * 100)) + " %");
    return 0;
  }
  // Never below the floor: there the document's first pages render and the later ones are counted out below.
  fitted = std::max(fitted * m_factor, floor);
  // The floor is at most the page's fitted scale here and the factor at most 1, so the count stays
  // within pagePixels.
  const auto pixels = static_cast<uint64_t>(pixelsAt(*boxes, fitted));
  // Compared with what is left rather than added up; the inner min keeps the unsigned difference
  // from wrapping. With 70 of 100 used, a page of 40 is refused.
  if (pixels > m_limits.documentPixels - std::min(m_renderedPixels, m_limits.documentPixels)) {
    logLimit(page, "over " + std::to_string(m_limits.documentPixels) + " pixels a document");
    return 0;
  }
  m_renderedPixels += pixels;
  return fitted;
}

// Logs only the first refusal after each open, while logFailure logs every page that fails.
void PdfDocument::logLimit(int page, const std::string& refusal) {
  if (m_limitLogged) return;
  m_limitLogged = true;
  ZENLOG(ZEN_LOG_WARNING, "PDF %s: page %d not rendered (%s); pages over the limits stay empty", m_filename.c_str(),
         page, refusal.c_str());
}

void PdfDocument::logFailure(int page, const std::string& reason) const {
  ZENLOG(ZEN_LOG_WARNING, "PDF %s: page %d not rendered: %s", m_filename.c_str(), page, reason.c_str());
}

std::optional<PdfBitmap> PdfDocument::renderPage(int page, int rotation, double zoom) {
  if (m_pagesCount < 0 || page < 1 || page > m_pagesCount || cancelled()) return std::nullopt;
  const double scale = fittedScale(page, zoom / 100);
  if (scale <= 0) return std::nullopt;
  const platform::PdfPageBoxes* boxes = boxesOf(page);
  // Above zero, since fittedScale refuses a page once the document's time is spent. With 0.5 s
  // left of the document's time, a page limit of 2 s becomes 0.5 s.
  const std::chrono::nanoseconds budget =
      std::min<std::chrono::nanoseconds>(m_limits.pageTime, m_limits.documentTime - m_renderTime);
  std::chrono::nanoseconds spentBefore{0};
  std::string failure;
  const auto fail = [&failure](std::string reason) {
    failure = std::move(reason);
    return std::nullopt;
  };
  // Wrapped in a lambda so that each way out of the exchange still passes the accounting after it.
  const auto bitmap = [&]() -> std::optional<PdfBitmap> {
    // A helper ended on an earlier page starts again within this page's budget.
    if (!m_helper) {
      // These boxes are read and dropped; the outer pointer goes on naming the entry in m_boxes by
      // which the scale was fitted.
      std::vector<platform::PdfPageBoxes> boxes;
      int pagesCount = 0;
      std::string reason;
      std::chrono::nanoseconds spent{0};
      m_helper = startHelper(m_file, budget, boxes, pagesCount, reason, spent);
      if (!m_helper) {
        // Charged here because the accounting below is skipped when there is no helper. After a
        // successful restart spentBefore stays 0, so the opening counts towards this page there.
        m_renderTime += spent;
        return fail(reason);
      }
    } else {
      spentBefore = m_helper->cpuTime();
    }
    // The limit is on the helper's total since its start. If it has spent 3 s and the page may
    // take 2 s, it is told to stop after 2 s more and is ended at 5.1 s.
    const HelperProcess::Bounds bounds{spentBefore + budget + kReplyGrace,
                                       Clock::now() + m_limits.wallTimesCpu * budget};
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(spentBefore + budget - m_helper->cpuTime());
    // A point is 1/72 inch, so a scale of 1.5 asks for 108 dots per inch. The time left can be
    // negative after a slow restart and is sent as 0.
    const messages::RenderRequest request{page, rotation, scale * 72, std::max<int64_t>(0, left.count())};
    messages::RenderReply reply;
    Transfer transfer = m_helper->send(&request, sizeof request, bounds);
    if (transfer == Transfer::kDone) transfer = m_helper->receive(&reply, sizeof reply, bounds);
    if (transfer != Transfer::kDone) return fail(stopped(transfer, budget));
    // Here the helper stopped by itself and no pixels follow, so it is kept for the next page.
    if (reply.status == platform::PdfRenderStatus::kOverTime) {
      return fail("over its budget of " + std::to_string(millisecondsOf(budget)) + " ms of processor time");
    }
    if (reply.status == platform::PdfRenderStatus::kFailed) return fail("the renderer failed");
    // The helper is not trusted either: its bitmap must be one this page may have.
    const auto width = static_cast<uint64_t>(std::max(0, reply.width));
    // Negative sizes become 0, and two values below 2^31 multiply without overflow in 64 bits. The
    // buffer is sized only after the checks that follow.
    const auto height = static_cast<uint64_t>(std::max(0, reply.height));
    const auto rowSize = static_cast<uint64_t>(std::max(0, reply.rowSize));
    if (reply.status != platform::PdfRenderStatus::kRendered || width * height > m_limits.pagePixels ||
        !platform::pdfBitmapSizeFits(*boxes, scale * 72, reply.width, reply.height) || rowSize < width * 3 ||
        rowSize > width * 3 + 16) {
      return fail("the renderer's reply is malformed (" + endHelper(*m_helper) + ")");
    }
    m_bitmap.resize(rowSize * height);
    transfer = m_helper->receive(m_bitmap.data(), m_bitmap.size(), bounds);
    if (transfer != Transfer::kDone) return fail(stopped(transfer, budget));
    return PdfBitmap{reply.width, reply.height, reply.rowSize, m_bitmap};
  }();
  if (m_helper) {
    // A stopped helper still reports its last processor time, so it is dropped only after that is
    // charged. The next page then starts a new one.
    m_renderTime += m_helper->cpuTime() - spentBefore;
    if (!m_helper->running()) m_helper.reset();
  }
  if (!bitmap && !failure.empty()) logFailure(page, failure);
  return bitmap;
}

std::optional<PdfPageImage> PdfDocument::convertBitmap(const PdfBitmap& bitmap) const {
  if (m_bitDepth != 16 && m_bitDepth != 24 && m_bitDepth != 32) return std::nullopt;
  if (bitmap.width < 0 || bitmap.height < 0 || bitmap.rowSize < 0) return std::nullopt;
  const auto width = static_cast<size_t>(bitmap.width);
  const auto height = static_cast<size_t>(bitmap.height);
  const auto rowSize = static_cast<size_t>(bitmap.rowSize);
  // The last row may lack its padding: 10 x 2 pixels in rows of 32 bytes need 62 bytes, not 64.
  // Testing the height first keeps height - 1 from wrapping.
  if (height > 0 && (rowSize < width * 3 || bitmap.data.size() < (height - 1) * rowSize + width * 3)) {
    return std::nullopt;
  }
  const size_t bytesPerPixel = static_cast<size_t>(m_bitDepth) / 8;
  PdfPageImage image{std::vector<uint8_t>(width * height * bytesPerPixel), bitmap.width, bitmap.height};
  uint8_t* out = image.pixels.data();
  // Row by row: the padding at the end of a source row is not a pixel.
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* source = bitmap.data.data() + y * rowSize;
    if (m_bitDepth == 24) {
      // The renderer's own layout: a row's pixels as they are, copied at once.
      out = std::copy_n(source, width * 3, out);
      continue;
    }
    for (size_t x = 0; x < width; ++x, source += 3) {
      const uint8_t red = source[0];
      const uint8_t green = source[1];
      const uint8_t blue = source[2];
      // Red 255, green 128 and blue 0 become the bytes 00 FC, that is 0xFC00: 31 in the red bits,
      // 32 in the green and 0 in the blue.
      if (m_bitDepth == 16) {
        // 5-6-5, little-endian, red in the high bits.
        *out++ = static_cast<uint8_t>(((green >> 2) & 7) << 5 | blue >> 3);
        *out++ = static_cast<uint8_t>((red & 0xF8) | green >> 5);
      } else {
        *out++ = red;
        *out++ = green;
        *out++ = blue;
        *out++ = 255;
      }
    }
  }
  return image;
}

// None when the page was refused, failed or was cancelled, or when the bitmap cannot be converted;
// only renderPage logs a reason.
std::optional<PdfPageImage> PdfDocument::getPageImage(int page, int rotation, double zoom) {
  auto bitmap = renderPage(page, rotation, zoom);
  if (!bitmap) return std::nullopt;
  return convertBitmap(*bitmap);
}
