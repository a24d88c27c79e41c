#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class PDFDoc;
class SplashOutputDev;

// What one document may cost to render. Received documents come from other parties: a page beyond these limits
// is not rendered.
struct PdfLimits {
  // Pages from the first that render.
  int pages = 100;
  // Pixels of one page at the zoom asked (16 million: an A0 sheet is about 13.6 million at 144 dpi).
  uint64_t pagePixels = 16'000'000;
  // Pixels of all the pages one document renders: some thirty phone screens at twice their size in points, so
  // that a long document is cut before its pages hold a few hundred megabytes.
  uint64_t documentPixels = 64'000'000;
  // Time one page may take to render (a page of a few kilobytes may hold millions of drawing operators), and all
  // the pages of one document together; a page past either is left unrendered.
  std::chrono::milliseconds pageTime{2000};
  std::chrono::milliseconds documentTime{10000};
};

// A rendered page as the output device holds it: rows of packed R, G, B bytes, each rowSize bytes long.
struct PdfBitmap {
  int width = 0;
  int height = 0;
  int rowSize = 0;
  std::span<const uint8_t> data;
};

// A page's pixels in the document's bit depth, owned by whoever holds them.
struct PdfPageImage {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// Opens a PDF file and renders its pages into RGB bitmaps (8 bits a sample, white paper, top row first).
class PdfDocument {
 public:
  PdfDocument();
  // The output device goes before the document it was started on.
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // True when the file opened as a PDF; a file that did not keeps what an earlier open gave. A file naming more
  // objects than its length can hold is refused, logged, before the PDF library reads it.
  bool open(const std::string& path);
  // -1 until a file opened.
  int getPagesCount() const { return m_pagesCount; }
  // The page's media box in points (pages from 1); 0 for a page that does not exist.
  double getPageWidth(int page) const;
  double getPageHeight(int page) const;
  // 16 (5-6-5), 24 (R, G, B) or 32 (R, G, B, 255); 16 at first. Another depth converts nothing.
  void setBitDepth(int depth) { m_bitDepth = depth; }
  void setLimits(const PdfLimits& limits) { m_limits = limits; }

  // Renders the page (from 1) with its crop box at zoom percent (100 is 72 dpi). The bitmap belongs to the output
  // device and is overwritten by the next rendering. Nothing for a page that does not exist or is over a limit;
  // the first page over a limit is logged, once per document, and each page stopped past its time, once.
  std::optional<PdfBitmap> renderPage(int page, int rotation, double zoom);
  // The bitmap's pixels in the bit depth; nothing for another depth or a bitmap whose rows do not hold its width.
  std::optional<PdfPageImage> convertBitmap(const PdfBitmap& bitmap) const;
  // renderPage, then convertBitmap.
  std::optional<PdfPageImage> getPageImage(int page, int rotation, double zoom);

 private:
  // Whether the page may render at that scale (pixels a point), counting its pixels against the document's.
  bool withinLimits(int page, double scale);

  std::string m_filename;
  int m_pagesCount = -1;
  std::unique_ptr<PDFDoc> m_pdfDoc;
  std::unique_ptr<SplashOutputDev> m_outputDev;
  int m_bitDepth = 16;
  PdfLimits m_limits;
  uint64_t m_renderedPixels = 0;
  std::chrono::nanoseconds m_renderTime{0};
  bool m_limitLogged = false;
};
