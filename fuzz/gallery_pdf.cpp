// Received PDF documents: any bytes open as a file of the photos folder, through the renderer helper as the gallery
// opens them; a document that opens gives its page sizes, and its pages render at each bit depth within small
// limits into buffers of exactly the size they claim. The PDF library runs in the helper: what this target checks
// is the program's side (starting and ending the helper, and reading its replies), and that no helper ends by a
// fault of its own: a crash, or a report of its sanitizers, which abort it. Its kill at a budget, or an allocation
// past its memory, which ends it, is no fault.
#include "FuzzSupport.h"
#include "PdfBytes.h"
#include "PdfDocument.h"
#include "ScratchFile.h"
#include "ZenLog.h"

#include <algorithm>

namespace {

// Small enough that a page renders in a few milliseconds; the time budgets end a page of many operators.
PdfLimits smallLimits() {
  PdfLimits limits;
  limits.pages = 3;
  limits.pagePixels = 40'000;
  limits.documentPixels = 100'000;
  limits.pageTime = std::chrono::milliseconds(300);
  limits.documentTime = std::chrono::milliseconds(600);
  limits.rendererMemory = uint64_t{256} << 20;
  return limits;
}

fuzz_support::Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  using testing_support::PdfPage;
  return {
      {"one_page", bytesOf(testing_support::pdfWithPages({"1 0 0 rg 10 10 50 40 re f"}))},
      {"three_pages",
       bytesOf(testing_support::pdfWithPages(
           {"1 0 0 rg 100 700 200 100 re f", "0 1 0 rg 300 300 100 100 re f", "0 0 1 rg 0 0 50 50 re f"}))},
      {"odd_boxes", bytesOf(testing_support::pdfBytes({{"0 0 1 rg 0 0 5 5 re f", "[0 0 80 60]"},
                                                       {"", "[10 20 10 20]"},
                                                       {"0 g 1 1 m 30 30 l S", "[-20 -20 40 30]"}}))},
      {"lines_and_curves",
       bytesOf(testing_support::pdfBytes({{"2 w 0 0 1 RG 10 10 m 100 150 l 50 10 40 90 90 90 c S", "[0 0 120 160]"}}))},
      // Turned pages: the slot takes the page's shape as shown.
      {"turned_pages", bytesOf(testing_support::pdfBytes({{"1 0 0 rg 10 10 50 40 re f", "[0 0 80 60] /Rotate 90"},
                                                          {"0 0 1 rg 0 0 5 5 re f", "[0 0 80 60] /Rotate -450"}}))},
      // Without a cross-reference table, a reader would size one by the object's number.
      {"huge_object_number", bytesOf("%PDF\n33333332 0 obj\n<<>>\nendobj\n")},
      // The same after an object that made the table: growing it fails at the helper's memory.
      {"huge_object_number_after_another",
       bytesOf("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n33333332 0 obj\n<< >>\nendobj\n%%EOF\n")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz_support::ScratchFile file("received.pdf");
  static const PdfLimits limits = smallLimits();
  PdfDocument::setHelperProgram(VISIO_PDF_HELPER);
  ZenLog::setMask(0);
  if (!file.write(data, size)) return 0;
  PdfDocument document;
  document.setLimits(limits);
  if (!document.open(file.path())) {
    FUZZ_REQUIRE(document.getPagesCount() == -1);
    FUZZ_REQUIRE(!document.getPageImage(1, 0, 50));
    FUZZ_REQUIRE(!document.rendererFaulted());
    return 0;
  }
  const int pages = document.getPagesCount();
  FUZZ_REQUIRE(pages >= 0);
  FUZZ_REQUIRE(document.getPageWidth(0) == 0 && document.getPageHeight(pages + 1) == 0);
  FUZZ_REQUIRE(!document.renderPage(0, 0, 50) && !document.renderPage(pages + 1, 0, 50));
  for (int page = 1; page <= std::min(pages, limits.pages + 1); ++page) {
    (void)document.getPageWidth(page);
    (void)document.getPageHeight(page);
    const int rotation = document.getPageRotation(page);
    FUZZ_REQUIRE(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270);
    auto bitmap = document.renderPage(page, 0, 50);
    if (!bitmap) continue;
    FUZZ_REQUIRE(page <= limits.pages);
    FUZZ_REQUIRE(bitmap->width > 0 && bitmap->height > 0);
    FUZZ_REQUIRE(static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->height) <= limits.pagePixels);
    // What getPageImage gives at each depth, from the one rendering.
    for (int depth : {16, 24, 32}) {
      document.setBitDepth(depth);
      auto image = document.convertBitmap(*bitmap);
      FUZZ_REQUIRE(image && image->width == bitmap->width && image->height == bitmap->height);
      FUZZ_REQUIRE(image->pixels.size() ==
                   static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * (depth / 8));
    }
  }
  document.stopRenderer();
  FUZZ_REQUIRE(!document.rendererFaulted());
  return 0;
}
