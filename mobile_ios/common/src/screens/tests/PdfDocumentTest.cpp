#include "AllocationCounter.h"
#include "HelperProcess.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "PdfBytes.h"
#include "PdfDocument.h"
#include "PdfFixtures.h"
#include "PdfHelperMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testing_support::hexBytes;
using testing_support::hexOf;
using namespace std::string_literals;

// The gallery's zoom.
constexpr double kGalleryZoom = 200;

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

TEST_F(PdfDocumentTest, PagesAreFittedToTheLimitsAndOnlyPagesPastTheFloorRenderNothing) {
  // 595 x 842 points at zoom 100 are 595 x 842 pixels: 501 000 a page.
  constexpr uint64_t kA4Pixels = 595 * 842;
  struct Case {
    const char* name;
    std::vector<testing_support::PdfPage> pages;
    PdfLimits limits;
    std::vector<bool> rendered;
    size_t linesLogged;
  };
  const testing_support::PdfPage a4{"0 0 1 rg 0 0 50 50 re f"};
  const testing_support::PdfPage huge{"", "[0 0 14400 14400]"};
  const testing_support::PdfPage large{"", "[0 0 1000 1400]"};
  const Case cases[] = {
      {"many pages", {a4, a4, a4, a4, a4}, limitsOf(3, 16'000'000, 128'000'000), {true, true, true, false, false}, 1},
      // At zoom 100 the huge page would need 5 % to fit; the large one renders at some 60 %.
      {"a huge page", {a4, huge, large, a4}, limitsOf(100, kA4Pixels, 128'000'000), {true, false, true, true}, 1},
      // The four pages render at some 86 %.
      {"the document's pixels", {a4, a4, a4, a4}, limitsOf(100, kA4Pixels, 3 * kA4Pixels), {true, true, true, true}, 0},
      // They would need 39 %: the first two render at 50 %, the others stay empty.
      {"past the floor", {a4, a4, a4, a4}, limitsOf(100, kA4Pixels, kA4Pixels * 6 / 10), {true, true, false, false}, 1},
  };
  for (const auto& [name, pages, limits, rendered, linesLogged] : cases) {
    SCOPED_TRACE(name);
    testing_support::LogCapture log;
    PdfDocument document;
    document.setLimits(limits);
    ASSERT_TRUE(document.open(write("limits.pdf", testing_support::pdfBytes(pages))));
    uint64_t pixels = 0;
    for (int page = 1; page <= static_cast<int>(pages.size()); ++page) {
      const auto bitmap = document.renderPage(page, 0, 100);
      ASSERT_EQ(bitmap.has_value(), rendered[page - 1]) << "page " << page;
      if (!bitmap) continue;
      const auto pagePixels = static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->height);
      EXPECT_LE(pagePixels, limits.pagePixels) << "page " << page;
      // Never under the floor of 50 %.
      EXPECT_GE(bitmap->width, document.getPageWidth(page) / 2) << "page " << page;
      pixels += pagePixels;
    }
    EXPECT_LE(pixels, limits.documentPixels);
    EXPECT_EQ(log.countStartingWith("PDF " + (folder.path() / "limits.pdf").string() + ": page "), linesLogged);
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

TEST_F(PdfDocumentTest, ValidDocumentsShowEveryPageWithinTheLimits) {
  using pdf_fixtures::Page;
  // A red square at the centre of each page: a page shown has red at its centre.
  const auto centred = [](double width, double height) {
    return Page{"1 0 0 rg " + std::to_string(width / 2 - 50) + " " + std::to_string(height / 2 - 50) + " 100 100 re f",
                "[0 0 " + std::to_string(width) + " " + std::to_string(height) + "]"};
  };
  // The page of a 24 MP photo (6000 x 4000) at its own size; its image is a tenth of that each way, since the test
  // is about the page's size.
  std::string redRow;
  for (int x = 0; x < 600; ++x) redRow += "\xff\x00\x00"s;
  const Page photo{"q 6000 0 0 4000 0 0 cm /Im1 Do Q", "[0 0 6000 4000]", "/XObject << /Im1 3 0 R >>"};
  const std::string photoImage =
      pdf_fixtures::imageObject(600, 400, "/DeviceRGB", 8, pdf_fixtures::flate("", redRow, 400));
  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"an A0 sheet", {centred(2384, 3370)}, {}},
      {"an A1 sheet", {centred(1684, 2384)}, {}},
      {"the page of a 24 MP photo", {photo}, {photoImage}},
      {"60 A4 pages", std::vector<Page>(60, centred(595, 842)), {}},
  };
  // The subject is the pixel limits: a busy machine under the sanitizers may take seconds for a page of 16 million
  // pixels.
  PdfLimits limits;
  limits.pageTime = std::chrono::seconds(20);
  limits.documentTime = std::chrono::seconds(120);
  for (const auto& [name, pages, extra] : cases) {
    SCOPED_TRACE(name);
    testing_support::LogCapture log;
    PdfDocument document;
    document.setLimits(limits);
    document.setBitDepth(24);
    ASSERT_TRUE(document.open(write("valid.pdf", pdf_fixtures::document(pages, extra))));
    uint64_t pixels = 0;
    for (int page = 1; page <= static_cast<int>(pages.size()); ++page) {
      const auto image = document.getPageImage(page, 0, kGalleryZoom);
      ASSERT_TRUE(image) << "page " << page;
      EXPECT_LE(static_cast<uint64_t>(image->width) * image->height, limits.pagePixels) << "page " << page;
      EXPECT_GE(image->width, document.getPageWidth(page) * limits.minimumZoom / 100) << "page " << page;
      EXPECT_EQ(pixelAt(*image, image->width / 2, image->height / 2), (Rgb{255, 0, 0})) << "page " << page;
      pixels += static_cast<uint64_t>(image->width) * image->height;
    }
    EXPECT_LE(pixels, limits.documentPixels);
    EXPECT_EQ(log.countStartingWith("PDF "), 0u);
  }
}

TEST_F(PdfDocumentTest, AHostilePageIsEndedWithinItsBudgetAndTheNextPageRenders) {
  using namespace std::chrono_literals;
  const pdf_fixtures::HostilePage cases[] = {pdf_fixtures::longStringOperand(), pdf_fixtures::longArrayOperand(),
                                             pdf_fixtures::whitespaceRun(), pdf_fixtures::hugeImage()};
  const pdf_fixtures::Page light{"0 0 1 rg 0 0 50 50 re f"};
  const PdfLimits limits;
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    const std::string path = write("hostile.pdf", pdf_fixtures::document({hostile.page, light}, hostile.extra));
    testing_support::LogCapture log;
    PdfDocument document;
    ASSERT_TRUE(document.open(path));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(document.renderPage(1, 0, kGalleryZoom));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, limits.pageTime + 300ms);
    RecordProperty(hostile.name, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(log.countStartingWith("PDF " + path + ": page 1 not rendered: "), 1u);
    EXPECT_EQ(log.countStartingWith("PDF " + path + ": page 1 not rendered: over its budget of 2000 ms"), 1u);
    // The helper, ended, starts again for the next page.
    EXPECT_TRUE(document.renderPage(2, 0, kGalleryZoom));
  }
}

TEST_F(PdfDocumentTest, ValidFilesThatLookLikeBombsOpen) {
  // The text "A PDF bomb begins with the line: 33333332 0 obj", its second line starting with the number.
  const std::string bombText =
      pdf_fixtures::document({{"BT /F1 12 Tf 72 700 Td (A PDF bomb begins with the line: \\\n33333332 0 obj) Tj ET"}});
  // Objects numbered 5001 to 5004.
  std::string numbered = "%PDF-1.4\n";
  const char* objects[] = {"<< /Type /Catalog /Pages 5002 0 R >>", "<< /Type /Pages /Kids [5003 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 5002 0 R /MediaBox [0 0 595 842] /Contents 5004 0 R >>",
                           "<< /Length 23 >>\nstream\n0 0 1 rg 0 0 50 50 re f\nendstream"};
  std::string table = "xref\n0 1\n0000000000 65535 f \n5001 4\n";
  for (int index = 0; index < 4; ++index) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", numbered.size());
    table += entry;
    numbered += std::to_string(5001 + index) + " 0 obj\n" + objects[index] + "\nendobj\n";
  }
  numbered +=
      table + "trailer\n<< /Size 5005 /Root 5001 0 R >>\nstartxref\n" + std::to_string(numbered.size()) + "\n%%EOF\n";
  // A million small objects beside the page.
  std::vector<std::string> many;
  many.reserve(1'000'100);
  for (int object = 0; object < 1'000'100; ++object) many.emplace_back("0");
  const std::string manyObjects = pdf_fixtures::document({{"0 0 1 rg 0 0 50 50 re f"}}, many);

  struct Case {
    const char* name;
    const std::string& bytes;
  };
  for (const auto& [name, bytes] : {Case{"the text of a bomb", bombText}, Case{"objects from 5001", numbered},
                                    Case{"a million objects", manyObjects}}) {
    SCOPED_TRACE(name);
    PdfDocument document;
    // Nothing refuses them; a million objects take seconds to read under the sanitizers on a busy machine.
    PdfLimits limits;
    limits.pageTime = std::chrono::seconds(20);
    document.setLimits(limits);
    ASSERT_TRUE(document.open(write("valid.pdf", bytes)));
    EXPECT_EQ(document.getPagesCount(), 1);
    EXPECT_TRUE(document.renderPage(1, 0, 100));
  }
}

TEST_F(PdfDocumentTest, AHelperThatDiesOrSendsABitmapThePageCannotHaveFailsThePage) {
  // Stand-ins for the helper: each answers the open with one A4 page, reads the render request, then crashes or
  // announces a bitmap of 100 000 x 100 000 pixels and waits.
  const std::string opened =
      R"(printf '\001\0\0\0\001\0\0\0\001\0\0\0')"
      R"(; printf '\0\0\0\0\0\230\202\100\0\0\0\0\0\120\212\100%.0s' 1 2; head -c 24 >/dev/null; )";
  struct Case {
    const char* name;
    std::string script;
    const char* logged;
  };
  const Case cases[] = {
      {"a helper that crashes", opened + "kill -SEGV $$\n", "the renderer ended (killed by signal 11)"},
      {"a helper that lies",
       opened + R"(printf '\0\0\0\0\240\206\001\0\240\206\001\0\340\223\004\0'; exec sleep 10)" + "\n",
       "the renderer's reply is malformed (killed by signal 9)"},
  };
  const std::string path = write("one.pdf", testing_support::pdfWithPages({""}));
  for (const auto& [name, script, logged] : cases) {
    SCOPED_TRACE(name);
    const std::string helper = write("helper.sh", "#!/bin/sh\n" + script);
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    PdfDocument::setHelperProgram(helper);
    testing_support::LogCapture log;
    PdfDocument document;
    const bool open = document.open(path);
    std::optional<PdfBitmap> bitmap;
    if (open) bitmap = document.renderPage(1, 0, 100);
    PdfDocument::setHelperProgram(VISIO_PDF_HELPER);
    ASSERT_TRUE(open);
    EXPECT_EQ(document.getPageWidth(1), 595);
    EXPECT_EQ(document.getPageHeight(1), 842);
    EXPECT_FALSE(bitmap);
    EXPECT_EQ(log.countStartingWith("PDF " + path + ": page 1 not rendered: "), 1u);
    EXPECT_TRUE(log.contains("PDF " + path + ": page 1 not rendered: " + logged));
  }
}

TEST_F(PdfDocumentTest, AFileOfLineFeedsCostsAtMostAboutItsSize) {
  constexpr size_t kSize = 30 << 20;
  const std::string path = write("feeds.pdf", "%PDF-1.4\n" + std::string(kSize, '\n'));
  testing_support::LogCapture log;
  PdfDocument document;
  std::optional<testing_support::AllocationCounter> counter;
  if (testing_support::AllocationCounter::available()) counter.emplace();
  EXPECT_FALSE(document.open(path));
  // This program reads none of it.
  if (counter) {
    EXPECT_LT(counter->allocatedBytes(), 1u << 20);
  }
  // The helper, asked alone with no more memory than the file's size beyond its start, answers.
  auto helper = HelperProcess::start(VISIO_PDF_HELPER, {"20", std::to_string(kSize), path});
  ASSERT_TRUE(helper);
  platform::pdf_helper::OpenReply reply;
  ASSERT_EQ(helper->receive(&reply, sizeof reply, std::chrono::steady_clock::now() + std::chrono::seconds(30)),
            HelperProcess::Transfer::kDone);
  EXPECT_EQ(reply.opened, 0);
  // It ends of itself, not of its memory bound.
  char more;
  EXPECT_EQ(helper->receive(&more, 1, std::chrono::steady_clock::now() + std::chrono::seconds(5)),
            HelperProcess::Transfer::kClosed);
  EXPECT_EQ(helper->stop(), "exit status 1");
}

TEST_F(PdfDocumentTest, AFileOverTheSizeBoundIsRefusedUnread) {
  const std::string path = write("large.pdf", testing_support::pdfWithPages({""}));
  std::filesystem::resize_file(path, PdfDocument::kMaximumFileSize + 1);
  testing_support::LogCapture log;
  PdfDocument document;
  EXPECT_FALSE(document.open(path));
  EXPECT_TRUE(
      log.contains("PDF " + path + " not opened: 67108865 bytes, over the 67108864 a received document may hold"));
}

}  // namespace
