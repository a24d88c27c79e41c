#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class PDFDoc;
class SplashOutputDev;

namespace platform {

// A page's boxes in points; zeros for a page the document does not hold.
struct PdfPageBoxes {
  double mediaWidth = 0;
  double mediaHeight = 0;
  double cropWidth = 0;
  double cropHeight = 0;
};

enum class PdfRenderStatus : int32_t { kRendered = 0, kOverTime = 1, kFailed = 2 };

// A rendered page as the output device holds it: rows of packed R, G, B bytes, each rowSize bytes long.
struct PdfRendering {
  PdfRenderStatus status = PdfRenderStatus::kFailed;
  int width = 0;
  int height = 0;
  int rowSize = 0;
  std::span<const uint8_t> data;
};

// Opens a PDF file with the PDF library and renders its pages, in the process that calls it: only the renderer
// helper program and the fuzz targets use it, since nothing here bounds the time or memory one drawing step takes.
class PdfPageRenderer {
 public:
  PdfPageRenderer();
  // The output device goes before the document it was started on.
  ~PdfPageRenderer();
  PdfPageRenderer(const PdfPageRenderer&) = delete;
  PdfPageRenderer& operator=(const PdfPageRenderer&) = delete;

  bool open(const std::string& path);
  int pagesCount() const { return m_pagesCount; }
  // Pages from 1.
  PdfPageBoxes boxes(int page) const;
  // Renders the page with its crop box at the resolution (dots an inch), white paper, stopping between drawing
  // steps once the deadline passed. The bitmap is overwritten by the next rendering.
  PdfRendering render(int page, int rotation, double resolution, std::chrono::steady_clock::time_point deadline);
  // Whether a bitmap of width x height is the page's crop box at the resolution, turned or not, give or take the
  // rounding (the library gives a bitmap of one pixel when it cannot hold the page's).
  static bool sizeFits(const PdfPageBoxes& boxes, double resolution, int width, int height);

 private:
  std::unique_ptr<PDFDoc> m_document;
  std::unique_ptr<SplashOutputDev> m_outputDev;
  int m_pagesCount = 0;
};

}  // namespace platform
