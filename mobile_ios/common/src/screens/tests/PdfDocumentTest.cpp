#include "AllocationCounter.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "PdfBytes.h"
#include "PdfDocument.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using testing_support::hexBytes;
using testing_support::hexOf;

// Red 200 x 100 points with its lower-left corner at (100, 700); green 100 x 100 at (300, 300); blue 50 x 50 at
// (0, 0): one a page.
const std::vector<std::string> kThreePages = {"1 0 0 rg 100 700 200 100 re f", "0 1 0 rg 300 300 100 100 re f",
                                              "0 0 1 rg 0 0 50 50 re f"};

class PdfDocumentTest : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = folder.path() / name;
    testing_support::writeFile(path, bytes);
    return path.string();
  }

  testing_support::TemporaryDirectory folder;
};

PdfLimits limitsOf(int pages, uint64_t pagePixels, uint64_t documentPixels) {
  PdfLimits limits;
  limits.pages = pages;
  limits.pagePixels = pagePixels;
  limits.documentPixels = documentPixels;
  return limits;
}

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& pixel) {
  return out << "(" << int(pixel.red) << ", " << int(pixel.green) << ", " << int(pixel.blue) << ")";
}

Rgb pixelAt(const PdfPageImage& image, int x, int y) {
  const uint8_t* pixel = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
  return {pixel[0], pixel[1], pixel[2]};
}

TEST_F(PdfDocumentTest, PagesRenderAtZoom200WithTheirRectanglesWhereTheyMap) {
  PdfDocument document;
  ASSERT_TRUE(document.open(write("three.pdf", testing_support::pdfWithPages(kThreePages))));
  ASSERT_EQ(document.getPagesCount(), 3);
  document.setBitDepth(24);

  constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
  struct Probe {
    int page, x, y;
    Rgb expected;
  };
  // 144 dpi: x doubles; y doubles from the top of the page (842 points), so the red box spans y 84 to 284.
  const Probe probes[] = {
      {1, 202, 86, kRed},    {1, 598, 282, kRed},    {1, 198, 86, kWhite},   {1, 202, 288, kWhite},
      {2, 602, 886, kGreen}, {2, 798, 1082, kGreen}, {2, 598, 886, kWhite},  {2, 602, 1086, kWhite},
      {3, 2, 1682, kBlue},   {3, 98, 1586, kBlue},   {3, 102, 1682, kWhite}, {3, 2, 1582, kWhite},
  };
  std::vector<PdfPageImage> images;
  for (int page = 1; page <= 3; ++page) {
    auto image = document.getPageImage(page, 0, 200);
    ASSERT_TRUE(image) << "page " << page;
    EXPECT_EQ(image->width, 1190);
    EXPECT_EQ(image->height, 1684);
    EXPECT_EQ(image->pixels.size(), 1190u * 1684 * 3);
    images.push_back(std::move(*image));
  }
  // Every image keeps its own pixels once later pages have been rendered into the device's bitmap.
  for (const auto& probe : probes) {
    EXPECT_EQ(pixelAt(images[probe.page - 1], probe.x, probe.y), probe.expected)
        << "page " << probe.page << " at " << probe.x << "," << probe.y;
  }
}

TEST_F(PdfDocumentTest, PageSizesAreTheMediaBoxAndZeroForPagesThatDoNotExist) {
  PdfDocument document;
  EXPECT_EQ(document.getPageWidth(1), 0);
  ASSERT_TRUE(document.open(write("odd.pdf", testing_support::pdfBytes({{"", "[10 20 310 420]"}, {""}}))));
  struct Case {
    int page;
    double width, height;
  };
  for (const auto& [page, width, height] :
       {Case{1, 300, 400}, Case{2, 595, 842}, Case{0, 0, 0}, Case{3, 0, 0}, Case{-1, 0, 0}}) {
    EXPECT_EQ(document.getPageWidth(page), width) << "page " << page;
    EXPECT_EQ(document.getPageHeight(page), height) << "page " << page;
  }
  EXPECT_FALSE(document.renderPage(0, 0, 200));
  EXPECT_FALSE(document.renderPage(3, 0, 200));
  EXPECT_TRUE(document.renderPage(2, 0, 100));
}

TEST_F(PdfDocumentTest, AFileThatIsNoPdfDoesNotOpenAndRendersNothing) {
  for (const char* bytes : {"not a PDF at all\n", ""}) {
    PdfDocument document;
    EXPECT_FALSE(document.open(write("broken.pdf", bytes)));
    EXPECT_EQ(document.getPagesCount(), -1);
    EXPECT_EQ(document.getPageWidth(1), 0);
    EXPECT_FALSE(document.getPageImage(1, 0, 200));
  }
  PdfDocument document;
  EXPECT_FALSE(document.open((folder.path() / "missing.pdf").string()));

  // A failed open keeps the document that an earlier one gave.
  ASSERT_TRUE(document.open(write("one.pdf", testing_support::pdfWithPages({""}))));
  EXPECT_FALSE(document.open(write("broken.pdf", "%PDF-1.4\n")));
  EXPECT_EQ(document.getPagesCount(), 1);
  EXPECT_TRUE(document.getPageImage(1, 0, 50));
}

TEST_F(PdfDocumentTest, ConvertBitmapWritesEachDepthsPixelLayout) {
  const auto source = hexBytes("ff 80 10 | 12 34 56");
  const PdfBitmap bitmap{2, 1, 6, source};
  struct Case {
    int depth;
    const char* pixels;
  };
  // 16: 5-6-5 little-endian, red high: (0x1f, 0x20, 0x02) is 0xfc02; (0x02, 0x0d, 0x0a) is 0x11aa.
  const Case cases[] = {{16, "02 fc aa 11"}, {24, "ff 80 10 12 34 56"}, {32, "ff 80 10 ff 12 34 56 ff"}};
  for (const auto& [depth, pixels] : cases) {
    PdfDocument document;
    document.setBitDepth(depth);
    auto image = document.convertBitmap(bitmap);
    ASSERT_TRUE(image) << depth;
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(hexOf(image->pixels), pixels) << depth;
  }
  PdfDocument document;
  document.setBitDepth(8);
  EXPECT_FALSE(document.convertBitmap(bitmap));
}

TEST_F(PdfDocumentTest, ConvertBitmapSkipsRowPaddingAndRefusesRowsTooShort) {
  PdfDocument document;
  document.setBitDepth(32);
  // Two rows of two pixels, each row padded to 8 bytes with "ee ee".
  const auto padded = hexBytes("01 02 03 04 05 06 ee ee | 07 08 09 0a 0b 0c ee ee");
  auto image = document.convertBitmap({2, 2, 8, padded});
  ASSERT_TRUE(image);
  EXPECT_EQ(hexOf(image->pixels), "01 02 03 ff 04 05 06 ff 07 08 09 ff 0a 0b 0c ff");
  // The last row need not carry its padding.
  EXPECT_TRUE(document.convertBitmap({2, 2, 8, std::span(padded).first(14)}));

  EXPECT_FALSE(document.convertBitmap({2, 2, 8, std::span(padded).first(13)}));
  EXPECT_FALSE(document.convertBitmap({2, 2, 5, padded}));
  EXPECT_FALSE(document.convertBitmap({-1, 2, 8, padded}));
  auto empty = document.convertBitmap({2, 0, 6, {}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pixels.empty());
}

TEST_F(PdfDocumentTest, PagesOverALimitRenderNothingWithOneLogLinePerDocument) {
  // 595 x 842 points at zoom 100 are 595 x 842 pixels: 501 000 a page.
  constexpr uint64_t kA4Pixels = 595 * 842;
  struct Case {
    const char* name;
    std::vector<testing_support::PdfPage> pages;
    PdfLimits limits;
    std::vector<bool> rendered;
  };
  const testing_support::PdfPage a4{"0 0 1 rg 0 0 50 50 re f"};
  const testing_support::PdfPage huge{"", "[0 0 14400 14400]"};
  const Case cases[] = {
      {"many pages", {a4, a4, a4, a4, a4}, limitsOf(3, 16'000'000, 128'000'000), {true, true, true, false, false}},
      {"a huge page", {a4, huge, a4}, limitsOf(100, kA4Pixels, 128'000'000), {true, false, true}},
      {"the document's pixels", {a4, a4, a4, a4}, limitsOf(100, kA4Pixels, 3 * kA4Pixels), {true, true, true, false}},
  };
  for (const auto& [name, pages, limits, rendered] : cases) {
    testing_support::LogCapture log;
    PdfDocument document;
    document.setLimits(limits);
    ASSERT_TRUE(document.open(write("limits.pdf", testing_support::pdfBytes(pages)))) << name;
    for (int page = 1; page <= static_cast<int>(pages.size()); ++page) {
      EXPECT_EQ(document.getPageImage(page, 0, 100).has_value(), rendered[page - 1]) << name << ", page " << page;
    }
    EXPECT_EQ(log.countStartingWith("PDF " + (folder.path() / "limits.pdf").string() + ": page "), 1u) << name;
  }
}

TEST_F(PdfDocumentTest, APageTheTreeDoesNotHoldHasNoSizeAndRendersNothing) {
  // The page tree counts three pages and holds two.
  std::string bytes = testing_support::pdfWithPages({"", ""});
  bytes.replace(bytes.find("/Count 2"), 8, "/Count 3");
  testing_support::LogCapture log;
  PdfDocument document;
  ASSERT_TRUE(document.open(write("short tree.pdf", bytes)));
  ASSERT_EQ(document.getPagesCount(), 3);
  EXPECT_EQ(document.getPageWidth(3), 0);
  EXPECT_EQ(document.getPageHeight(3), 0);
  EXPECT_TRUE(document.getPageImage(2, 0, 100));
  EXPECT_FALSE(document.getPageImage(3, 0, 100));
  EXPECT_TRUE(log.contains("PDF " + (folder.path() / "short tree.pdf").string() +
                           ": page 3 not rendered (no finite positive size); pages over the limits stay empty"));
}

TEST_F(PdfDocumentTest, AFileNamingMoreObjectsThanItsLengthHoldsIsRefusedBeforeTheLibraryReadsIt) {
  // Without a cross-reference table, the library would rebuild one of 33 million entries: 1.5 GB and 25 s.
  const std::string path = write("received.pdf", "%PDF\n33333332 0 obj\n<<>>\nendobj\n");
  testing_support::LogCapture log;
  PdfDocument document;
  std::optional<testing_support::AllocationCounter> counter;
  if (testing_support::AllocationCounter::available()) counter.emplace();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(document.open(path));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  if (counter) {
    EXPECT_LT(counter->allocatedBytes(), 50u << 20);
  }
  EXPECT_EQ(document.getPagesCount(), -1);
  EXPECT_TRUE(log.contains(
      "PDF " + path + " not opened: an object names object 33333332, over the 128 a file of this length may hold"));
  // A sound document still opens after it.
  EXPECT_TRUE(document.open(write("sound.pdf", testing_support::pdfWithPages(kThreePages))));
  EXPECT_EQ(document.getPagesCount(), 3);
}

TEST_F(PdfDocumentTest, APageOverItsTimeIsLeftUnrenderedAndTheDocumentGoesOn) {
  // A few hundred kilobytes of full-page fills: minutes of rendering without a budget.
  std::string fills;
  for (int fill = 0; fill < 100'000; ++fill) fills += fill % 2 ? "0 g 0 0 595 842 re f\n" : "1 g 0 0 595 842 re f\n";
  const std::string light = "0 0 1 rg 0 0 50 50 re f";
  const std::string path = write("fills.pdf", testing_support::pdfWithPages({fills, light, light}));
  struct Case {
    const char* name;
    std::chrono::milliseconds documentTime;
    std::vector<bool> rendered;
    const char* lastLine;
  };
  const Case cases[] = {
      {"the page's budget", std::chrono::seconds(600), {false, true, true}, nullptr},
      {"the document's budget",
       std::chrono::milliseconds(100),
       {false, false, false},
       ": page 2 not rendered (the document's 100 ms of rendering spent); pages over the limits stay empty"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::LogCapture log;
    PdfDocument document;
    PdfLimits limits;
    limits.pageTime = std::chrono::milliseconds(100);
    limits.documentTime = test.documentTime;
    document.setLimits(limits);
    ASSERT_TRUE(document.open(path));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(document.getPageImage(1, 0, 200));
    // Generous: the budget is a tenth of a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(log.contains("PDF " + path + ": page 1 not rendered: over its budget of 100 ms"));
    for (int page = 2; page <= 3; ++page) {
      EXPECT_EQ(document.getPageImage(page, 0, 200).has_value(), test.rendered[page - 1]) << "page " << page;
    }
    if (test.lastLine) {
      EXPECT_TRUE(log.contains("PDF " + path + test.lastLine));
    }
  }
}

}  // namespace
