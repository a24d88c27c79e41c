#pragma once

#include <cmath>
#include <cstdint>

// What the PDF renderer helper and the program that started it say to each other on the helper's standard input
// and output (one connected socket), as the same build lays these records out, and what both sides know of a page.
// The helper answers its start with an open reply and the sizes of the pages it counts, then each render request
// with a render reply followed by the bitmap's rows. Nothing here uses the PDF library: the program that starts the
// helper must not load it.
namespace platform {

// A page's boxes in points and its turn; zeros for a page the document does not hold.
struct PdfPageBoxes {
  double mediaWidth = 0;
  double mediaHeight = 0;
  double cropWidth = 0;
  double cropHeight = 0;
  // Degrees clockwise the page is turned when shown: 0, 90, 180 or 270.
  int32_t rotation = 0;
};

enum class PdfRenderStatus : int32_t { kRendered = 0, kOverTime = 1, kFailed = 2 };

// Whether a bitmap of width x height is the page's crop box at the resolution (dots an inch), turned or not, give or
// take the rounding (the library gives a bitmap of one pixel when it cannot hold the page's).
inline bool pdfBitmapSizeFits(const PdfPageBoxes& boxes, double resolution, int width, int height) {
  const double expectedWidth = boxes.cropWidth * resolution / 72;
  const double expectedHeight = boxes.cropHeight * resolution / 72;
  const auto near = [](int size, double expected) { return std::abs(static_cast<double>(size) - expected) <= 2; };
  return (near(width, expectedWidth) && near(height, expectedHeight)) ||
         (near(width, expectedHeight) && near(height, expectedWidth));
}

namespace pdf_helper {

// The program's name, beside the program that starts it.
inline constexpr const char* kProgramName = "pdf_page_helper";
// The descriptor at which the helper finds the document, opened by the program that starts it.
inline constexpr int kDocumentDescriptor = 3;

// The helper's exit status when an allocation failed: the document needs more memory than the helper's bound. It
// ends at once, before the library that asked sees the failure.
inline constexpr int kOutOfMemoryStatus = 4;

// Page sizes the helper sends at most; later pages read as sizes of zero.
inline constexpr int32_t kMaximumPageSizes = 100'000;

struct OpenReply {
  int32_t opened = 0;
  int32_t pagesCount = 0;
  // min(pagesCount, kMaximumPageSizes) PdfPageBoxes records follow, from page 1.
  int32_t sizesSent = 0;
};

struct RenderRequest {
  int32_t page = 0;
  int32_t rotation = 0;
  // Dots an inch.
  double resolution = 0;
  // Processor time the rendering may take, counted from when the helper reads the request.
  int64_t budgetMicroseconds = 0;
};

struct RenderReply {
  PdfRenderStatus status = PdfRenderStatus::kFailed;
  int32_t width = 0;
  int32_t height = 0;
  // height rows of rowSize bytes follow a rendered page.
  int32_t rowSize = 0;
};

}  // namespace pdf_helper
}  // namespace platform
