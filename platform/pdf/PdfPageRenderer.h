#pragma once

#include "PdfHelperMessages.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class GooFile;
class PDFDoc;
class SplashOutputDev;

namespace platform {

// A rendered page as the output device holds it: rows of packed R, G, B bytes, each rowSize bytes long.
struct PdfRendering {
  PdfRenderStatus status = PdfRenderStatus::kFailed;
  int width = 0;
  int height = 0;
  int rowSize = 0;
  std::span<const uint8_t> data;
};

// Opens a PDF file with the PDF library and renders its pages, in the process that calls it: only the renderer
// helper program links it, since nothing here bounds the time or memory one drawing step takes.
class PdfPageRenderer {
 public:
  PdfPageRenderer();
  // The output device goes before the document it was started on.
  ~PdfPageRenderer();
  PdfPageRenderer(const PdfPageRenderer&) = delete;
  PdfPageRenderer& operator=(const PdfPageRenderer&) = delete;

  // The document of the open file, which it takes over.
  bool open(int descriptor);
  int pagesCount() const { return m_pagesCount; }
  // Pages from 1.
  PdfPageBoxes boxes(int page) const;
  // Renders the page with its crop box at the resolution (dots an inch), white paper, turned by the page's own
  // rotation and the one asked, stopping between drawing steps once this process has spent the processor time of
  // the budget on it. The bitmap is overwritten by the next rendering.
  PdfRendering render(int page, int rotation, double resolution, std::chrono::nanoseconds budget);

 private:
  // Goes after the document, which reads it until it goes.
  std::unique_ptr<GooFile> m_file;
  std::unique_ptr<PDFDoc> m_document;
  std::unique_ptr<SplashOutputDev> m_outputDev;
  int m_pagesCount = 0;
};

}  // namespace platform
