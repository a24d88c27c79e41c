#pragma once

#include "HelperProcess.h"
#include "ZenCancellation.h"
#include "PdfHelperMessages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What one document may cost to render. Received documents come from other parties: a page is rendered smaller to
// fit these limits, and not at all beyond them.
struct PdfLimits {
  // Pages from the first that render.
  int pages = 100;
  // Pixels of one page; a page larger at the zoom asked renders at the largest zoom that fits (an A0 sheet at
  // 144 dpi is 4768 x 6740, 32.1 million pixels).
  uint64_t pagePixels = 16'000'000;
  // Pixels of all the pages one document renders: some thirty phone screens at twice their size in points, so
  // that a long document's pages never hold more than a few hundred megabytes. The pages of a document larger
  // together render at the zoom at which they all fit.
  uint64_t documentPixels = 64'000'000;
  // The renderer's processor time for opening the document, for rendering one page (a page of a few kilobytes may
  // hold millions of drawing operators, or one that runs for minutes), and for all the pages of one document
  // together; a page past either is left unrendered. Processor time is what a page costs, however busy the
  // machine, though a loaded machine's shared caches and cores add up to half as much again. Valid documents cost
  // far less, opened and rendered by the optimised renderer on a machine loaded 4 to 6 times over: a 12 MP photo's
  // page 1.7 to 2.0 s (1.3 s idle), a 24 MP photo's page 1.5 to 1.6 s, A0 and A1 sheets 0.7 to 1.0 s, a file of a
  // million objects 1.0 to 1.3 s, 60 A4 pages 0.3 s.
  std::chrono::milliseconds pageTime{6000};
  std::chrono::milliseconds documentTime{30000};
  // A renderer that takes this many times its budget on the wall clock is ended too, as stalled: it waits, or the
  // machine gives it next to no processor. Rendering runs beside the screen, so the bound is generous: on a machine
  // loaded 6 times over, a renderer was measured getting a fifth of a core.
  int wallTimesCpu = 8;
  // The smallest zoom, in percent, a page is fitted down to (a page's text is still read there); a page that would
  // need less is left unrendered.
  double minimumZoom = 50;
  // Memory the renderer may map beyond what it holds at its start.
  uint64_t rendererMemory = uint64_t{1} << 30;
};

// A rendered page as this object holds it: rows of packed R, G, B bytes, each rowSize bytes long.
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

// Opens a PDF file and renders its pages into RGB bitmaps (8 bits a sample, white paper, top row first). The PDF
// library runs in a helper program (pdf_page_helper, beside this program) kept for the document: a page that passes
// its time is ended there, and the helper's memory is bounded, whatever the file holds. Each call waits for the
// helper, so one thread beside the main loop calls it, and reads the page sizes and rotations too: the gallery's
// load lays its page out with the sizes it read. Only cancel may be called from another thread meanwhile.
class PdfDocument {
 public:
  // Received files larger than this are not opened.
  static constexpr uint64_t kMaximumFileSize = uint64_t{64} << 20;

  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // The helper program: by default pdf_page_helper in this program's folder.
  static void setHelperProgram(std::string path);

  // True when the file opened as a PDF within the time of a page; a file that did not keeps what an earlier open
  // gave. Only a regular file is opened, a link at the path's end never followed, and a FIFO or a device refused at
  // once, as is a file over kMaximumFileSize, logged, with no helper started; the helper is handed the open file,
  // never its path.
  bool open(const std::string& path);
  // -1 until a file opened.
  int getPagesCount() const { return m_pagesCount; }
  // The page's media box in points (pages from 1); 0 for a page that does not exist.
  double getPageWidth(int page) const;
  double getPageHeight(int page) const;
  // Degrees clockwise the page is turned when shown (0, 90, 180 or 270; 0 for a page that does not exist): its
  // rendering is turned so, and shows the box's width as its height at 90 and 270.
  int getPageRotation(int page) const;
  // 16 (5-6-5), 24 (R, G, B) or 32 (R, G, B, 255); 16 at first. Another depth converts nothing.
  void setBitDepth(int depth) { m_bitDepth = depth; }
  void setLimits(const PdfLimits& limits) { m_limits = limits; }

  // Renders the page (from 1) with its crop box at zoom percent (100 is 72 dpi), or at the largest zoom under it
  // that the limits allow. The bitmap belongs to this object and is overwritten by the next rendering. Nothing for
  // a page that does not exist, is over a limit or does not render: the first page over a limit is logged, once
  // per document, and each page that fails, once.
  std::optional<PdfBitmap> renderPage(int page, int rotation, double zoom);
  // The bitmap's pixels in the bit depth; nothing for another depth or a bitmap whose rows do not hold its width.
  std::optional<PdfPageImage> convertBitmap(const PdfBitmap& bitmap) const;
  // renderPage, then convertBitmap.
  std::optional<PdfPageImage> getPageImage(int page, int rotation, double zoom);

  // Ends the helper; a later rendering starts it again. Its memory and process are freed once the pages are shown.
  void stopRenderer();
  // From any thread: the exchange with the helper in progress, and every later open or rendering, ends at once
  // with nothing, unlogged; the helper is ended by the call that waited.
  void cancel();
  bool cancelled() const { return m_cancelled.load(); }
  // Whether a helper of this document, once ended, was found ended by a fault of its own (a crash, or a sanitizer's
  // report): a page or an open fails as for any other reason, and a check of the helper reads it.
  bool rendererFaulted() const { return m_rendererFaulted; }
  // Whether a helper of this document ended because the document needs more than the renderer's memory.
  bool tooLarge() const { return m_tooLarge; }

 private:
  // Starts the helper on the file and reads its page sizes; none (why in failure) when it does not open in time.
  // spent is the helper's processor time, whether it opened the file or not.
  std::unique_ptr<HelperProcess> startHelper(int file, std::chrono::nanoseconds budget,
                                             std::vector<platform::PdfPageBoxes>& boxes, int& pagesCount,
                                             std::string& failure, std::chrono::nanoseconds& spent);
  // Why an exchange with the helper stopped before it was done, or an empty text when it was cancelled.
  std::string stopped(HelperProcess::Transfer transfer, std::chrono::nanoseconds budget);
  // Stops the helper, noting a fault of its own; how it ended.
  std::string endHelper(HelperProcess& helper);
  // Why a helper that closed its end of the exchange did: the document needs more than its memory, or how it ended.
  std::string closedReason(HelperProcess& helper);
  // The page's scale (pixels a point) for the one asked, fitted to the limits; 0 when it may not render, logged.
  double fittedScale(int page, double scale);
  // The factor that fits the document's pages, each at its own fitted scale, into the document's pixels.
  double documentFactor(double scale) const;
  void logLimit(int page, const std::string& refusal);
  void logFailure(int page, const std::string& reason) const;
  const platform::PdfPageBoxes* boxesOf(int page) const;

  // What the waits on the helper watch: cancel makes it readable. None when the system gave no descriptor.
  std::optional<ZenCancellation> m_cancelWake;
  std::atomic<bool> m_cancelled{false};
  bool m_rendererFaulted = false;
  bool m_tooLarge = false;
  std::string m_filename;
  // The document's file, open while the document is: a helper started again renders what the first one opened.
  int m_file = -1;
  int m_pagesCount = -1;
  std::vector<platform::PdfPageBoxes> m_boxes;
  std::unique_ptr<HelperProcess> m_helper;
  std::vector<uint8_t> m_bitmap;
  int m_bitDepth = 16;
  PdfLimits m_limits;
  uint64_t m_renderedPixels = 0;
  std::chrono::nanoseconds m_renderTime{0};
  bool m_limitLogged = false;
  // The document factor for the scale last asked.
  double m_factorScale = 0;
  double m_factor = 1;
};
