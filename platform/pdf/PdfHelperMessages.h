#pragma once

#include "PdfPageRenderer.h"

#include <cstdint>

// What the PDF renderer helper and the program that started it say to each other on the helper's standard input
// and output (one connected socket), as the same build lays these records out. The helper answers its start with an
// open reply and the sizes of the pages it counts, then each render request with a render reply followed by the
// bitmap's rows.
namespace platform::pdf_helper {

// The program's name, beside the program that starts it.
inline constexpr const char* kProgramName = "pdf_page_helper";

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
  // Time the rendering may take from when the helper reads the request.
  int64_t budgetMicroseconds = 0;
};

struct RenderReply {
  PdfRenderStatus status = PdfRenderStatus::kFailed;
  int32_t width = 0;
  int32_t height = 0;
  // height rows of rowSize bytes follow a rendered page.
  int32_t rowSize = 0;
};

}  // namespace platform::pdf_helper
