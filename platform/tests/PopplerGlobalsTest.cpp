/*
 * Runs poppler on PDFs written to a temporary folder, with the global parameters set up before a
 * document is opened. One test renders two pages through a Splash device and probes pixels just
 * inside and outside the drawn rectangles. The other opens a text file and a missing file and
 * expects a failed document with nothing on stderr.
 */
#include "PdfBytes.h"
#include "PopplerGlobals.h"
#include "TestSupport.h"

#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <splash/SplashBitmap.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Poppler reads its global parameters while parsing, so they must exist first. A document is
// returned even when opening failed, so callers check isOk().
std::unique_ptr<PDFDoc> openDocument(const std::filesystem::path& path) {
  platform::ensurePopplerGlobals();
  return std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()));
}

TEST(PopplerGlobals, PagesRenderAtTwiceTheirSizeWithTheirRectanglesInPlace) {
  testing_support::TemporaryDirectory folder;
  const auto path = folder.path() / "two pages.pdf";
  // Red 200 x 100 points with its lower-left corner at (100, 700); blue 50 x 50 at (0, 0).
  testing_support::writeFile(
      path, testing_support::pdfWithPages({"1 0 0 rg 100 700 200 100 re f", "0 0 1 rg 0 0 50 50 re f"}));
  auto document = openDocument(path);
  ASSERT_TRUE(document->isOk());
  ASSERT_EQ(document->getNumPages(), 2);
  const PDFRectangle* box = document->getPage(1)->getMediaBox();
  EXPECT_EQ(box->x2 - box->x1, 595);
  EXPECT_EQ(box->y2 - box->y1, 842);

  SplashColor white = {255, 255, 255};
  // This poppler's global parameters hold no overprint-preview setting any more; off is what they gave.
  SplashOutputDev device(splashModeRGB8, 1, false, white, true, splashThinLineDefault, false);
  // Ties the device to the document and must come before the first page is displayed.
  device.startDoc(document.get());

  // Red spans x 200 to 600 and y (842 - 800) * 2 = 84 to (842 - 700) * 2 = 284, so (210, 94) is
  // inside while (190, 94) and (210, 290) are just outside. Blue starts at y (842 - 50) * 2 =
  // 1584. The last probe checks that red from page 1 is not left on page 2.
  struct Probe {
    int page, x, y;
    uint8_t red, green, blue;
  };
  // Points map to pixels at 144 dpi: x doubles, y doubles from the top of the page (842 points).
  const Probe probes[] = {
      {1, 210, 94, 255, 0, 0}, {1, 590, 274, 255, 0, 0}, {1, 190, 94, 255, 255, 255},   {1, 210, 290, 255, 255, 255},
      {2, 5, 1680, 0, 0, 255}, {2, 95, 1590, 0, 0, 255}, {2, 105, 1680, 255, 255, 255}, {2, 210, 94, 255, 255, 255},
  };
  for (int page = 1; page <= 2; ++page) {
    document->displayPage(&device, page, 144, 144, 0, false, true, true);
    // The device keeps ownership of the bitmap, so it is read before the next page is displayed.
    SplashBitmap* bitmap = device.getBitmap();
    // 144 dpi is two pixels per point: 595 * 2 = 1190 and 842 * 2 = 1684.
    ASSERT_EQ(bitmap->getWidth(), 1190);
    ASSERT_EQ(bitmap->getHeight(), 1684);
    for (const auto& probe : probes) {
      if (probe.page != page) continue;
      const uint8_t* pixel = bitmap->getDataPtr() + probe.y * bitmap->getRowSize() + probe.x * 3;
      EXPECT_EQ(pixel[0], probe.red) << "page " << page << " at " << probe.x << "," << probe.y;
      EXPECT_EQ(pixel[1], probe.green) << "page " << page << " at " << probe.x << "," << probe.y;
      EXPECT_EQ(pixel[2], probe.blue) << "page " << page << " at " << probe.x << "," << probe.y;
    }
  }
}

TEST(PopplerGlobals, AFileThatIsNoPdfIsRefusedSilently) {
  testing_support::TemporaryDirectory folder;
  const auto path = folder.path() / "photo.pdf";
  testing_support::writeFile(path, "not a PDF at all, just some text\n");
  // Done ahead of the capture, so that the captured text covers the opening of the two files and
  // not the first setup.
  platform::ensurePopplerGlobals();
  testing::internal::CaptureStderr();
  auto document = openDocument(path);
  EXPECT_FALSE(document->isOk());
  auto missing = openDocument(folder.path() / "missing.pdf");
  EXPECT_FALSE(missing->isOk());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
