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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// Red, and not white paper: the red square of a sheet, or the centre of a photo.
bool showsRed(const Rgb& pixel) { return pixel.red > 200 && pixel.green < 180 && pixel.blue < 180; }

// The processor time of this process's ended and reaped children (the helpers), in milliseconds.
long long helpersProcessorMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// What a document cost, for a person to read in the test's report: "<wall-clock ms> ms, helper <processor ms> ms".
std::string costOf(std::chrono::steady_clock::time_point started, long long helpersBefore) {
  return std::to_string(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                 .count()) +
         " ms, helper " + std::to_string(helpersProcessorMilliseconds() - helpersBefore) + " ms";
}

// The default processor budgets and pixel limits; the wall clock's bound, not what this test is about, is the tests'
// patience, so that a loaded machine's slowness cannot end a page before its budget does.
TEST_F(PdfDocumentTest, ValidDocumentsShowEveryPageWithinTheDefaultLimits) {
  PdfLimits limits;
  limits.wallTimesCpu = std::max<int>(
      limits.wallTimesCpu, static_cast<int>(testing_support::patience(std::chrono::minutes(1)) / limits.pageTime));
  for (const auto& [name, pages, extra] : pdf_fixtures::validDocuments()) {
    SCOPED_TRACE(name);
    testing_support::LogCapture log;
    PdfDocument document;
    document.setLimits(limits);
    document.setBitDepth(24);
    const std::string path = write("valid.pdf", pdf_fixtures::document(pages, extra));
    const auto started = std::chrono::steady_clock::now();
    const long long helpersBefore = helpersProcessorMilliseconds();
    ASSERT_TRUE(document.open(path));
    uint64_t pixels = 0;
    for (int page = 1; page <= static_cast<int>(pages.size()); ++page) {
      const auto image = document.getPageImage(page, 0, kGalleryZoom);
      ASSERT_TRUE(image) << "page " << page;
      EXPECT_LE(static_cast<uint64_t>(image->width) * image->height, limits.pagePixels) << "page " << page;
      EXPECT_GE(image->width, document.getPageWidth(page) * limits.minimumZoom / 100) << "page " << page;
      EXPECT_TRUE(showsRed(pixelAt(*image, image->width / 2, image->height / 2)))
          << "page " << page << ": " << pixelAt(*image, image->width / 2, image->height / 2);
      pixels += static_cast<uint64_t>(image->width) * image->height;
    }
    document.stopRenderer();
    RecordProperty(name, costOf(started, helpersBefore));
    EXPECT_LE(pixels, limits.documentPixels);
    EXPECT_EQ(log.countStartingWith("PDF "), 0u);
  }
}

// The helpers this process started and has not reaped, running or not.
size_t helpersLeft() {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find(" (pdf_page_helper) ") == std::string::npos) continue;
    // "<pid> (<name>) <state> <parent's pid> ..."
    std::istringstream fields(line.substr(line.rfind(") ") + 2));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == getpid()) ++count;
  }
  return count;
}

// Whether the page was ended by one of its limits: its processor budget (the helper stops between two drawing steps,
// or is killed), or its memory bound (an allocation fails, which ends the helper at once). Which a hostile page meets
// first depends on the build and the machine: the faster the processor, the more a page allocates within its budget.
bool endedAtALimit(const std::string& reason, std::chrono::milliseconds budget) {
  const std::string overBudget = "over its budget of " + std::to_string(budget.count()) + " ms of processor time";
  return reason == overBudget || reason == overBudget + " (killed by signal 9)" ||
         reason == "too large to show, past the renderer's " + std::to_string(PdfLimits{}.rendererMemory) +
                       " bytes of memory";
}

TEST_F(PdfDocumentTest, AHostilePageIsEndedAtALimitAndTheNextPageRenders) {
  const pdf_fixtures::HostilePage cases[] = {pdf_fixtures::longStringOperand(), pdf_fixtures::longArrayOperand(),
                                             pdf_fixtures::whitespaceRun(), pdf_fixtures::hugeImage()};
  const pdf_fixtures::Page light{"0 0 1 rg 0 0 50 50 re f"};
  // Less than the default; in any build, each hostile page outlasts twice it, and the light page after it, with its
  // helper started again, costs under half of it (some 550 ms under AddressSanitizer on a loaded machine). No
  // wall-clock bound to speak of, so that a loaded machine cannot end a page first.
  PdfLimits limits;
  limits.pageTime = std::chrono::milliseconds(2000);
  limits.wallTimesCpu = 1000;
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    const std::string path = write("hostile.pdf", pdf_fixtures::document({hostile.page, light}, hostile.extra));
    testing_support::LogCapture log;
    PdfDocument document;
    document.setLimits(limits);
    const auto started = std::chrono::steady_clock::now();
    const long long helpersBefore = helpersProcessorMilliseconds();
    ASSERT_TRUE(document.open(path));
    EXPECT_FALSE(document.renderPage(1, 0, kGalleryZoom));
    const std::string failed = "PDF " + path + ": page 1 not rendered: ";
    std::vector<std::string> reasons;
    for (const auto& line : log.lines()) {
      if (line.rfind(failed, 0) == 0) reasons.push_back(line.substr(failed.size()));
    }
    ASSERT_EQ(reasons.size(), 1u) << testing::PrintToString(log.lines());
    EXPECT_TRUE(endedAtALimit(reasons.front(), limits.pageTime)) << reasons.front();
    // The helper, ended or not, renders the next page; one ended was reaped.
    EXPECT_TRUE(document.renderPage(2, 0, kGalleryZoom));
    EXPECT_EQ(helpersLeft(), 1u);
    document.stopRenderer();
    EXPECT_EQ(helpersLeft(), 0u);
    EXPECT_FALSE(document.rendererFaulted());
    RecordProperty(hostile.name, costOf(started, helpersBefore) + ", " + reasons.front());
  }
}

TEST_F(PdfDocumentTest, EachBudgetEndsWhatPassesItAndSaysWhich) {
  using std::chrono::milliseconds;
  const pdf_fixtures::Page light{"0 0 1 rg 0 0 50 50 re f"};
  const auto hostile = pdf_fixtures::longStringOperand();
  const auto& many = pdf_fixtures::validDocuments().back();
  struct Case {
    const char* name;
    std::string bytes;
    milliseconds pageTime, documentTime;
    // Pages rendered, from 1; none when the document does not open.
    std::vector<bool> rendered;
    std::string logged;
    uint64_t memory = PdfLimits{}.rendererMemory;
  };
  const Case cases[] = {
      {"a page",
       pdf_fixtures::document({hostile.page, light}),
       milliseconds(500),
       milliseconds(30000),
       {false, true},
       ": page 1 not rendered: over its budget of 500 ms of processor time"},
      // The second page has what the first left of the document's budget; the third, nothing.
      {"the document",
       pdf_fixtures::document({hostile.page, hostile.page, light}),
       milliseconds(500),
       milliseconds(800),
       {false, false, false},
       ": page 3 not rendered (the document's 800 ms of processor time spent); pages over the limits stay empty"},
      {"the opening",
       pdf_fixtures::document(many.pages, many.extra),
       milliseconds(50),
       milliseconds(30000),
       {},
       " not opened: over the opening budget of 50 ms of processor time (killed by signal 9)"},
      // An A0 sheet, fitted to 16 million pixels, needs a bitmap of 48 MB: past a bound of 32 MiB, its allocation
      // fails at once, in every build, and ends the helper; the next page's bitmap, 6 MB, fits in a helper started
      // again. The processor budget is the default, which the page cannot come near.
      {"the memory",
       pdf_fixtures::document({pdf_fixtures::centredSquare(2384, 3370), light}),
       PdfLimits{}.pageTime,
       PdfLimits{}.documentTime,
       {false, true},
       ": page 1 not rendered: too large to show, past the renderer's 33554432 bytes of memory",
       uint64_t{32} << 20},
      // The library's table of objects outgrows the default bound while the document opens.
      {"the memory of the opening",
       pdf_fixtures::crossReferencePastTheMemory(),
       PdfLimits{}.pageTime,
       PdfLimits{}.documentTime,
       {},
       " not opened: too large to show, past the renderer's 1073741824 bytes of memory"},
  };
  for (const auto& [name, bytes, pageTime, documentTime, rendered, logged, memory] : cases) {
    SCOPED_TRACE(name);
    const std::string path = write("budget.pdf", bytes);
    testing_support::LogCapture log;
    PdfDocument document;
    PdfLimits limits;
    limits.pageTime = pageTime;
    limits.documentTime = documentTime;
    limits.rendererMemory = memory;
    // No wall-clock bound to speak of: a loaded machine cannot end a page first.
    limits.wallTimesCpu = 1000;
    document.setLimits(limits);
    ASSERT_EQ(document.open(path), !rendered.empty());
    for (size_t page = 0; page < rendered.size(); ++page) {
      EXPECT_EQ(document.renderPage(static_cast<int>(page) + 1, 0, kGalleryZoom).has_value(), rendered[page])
          << "page " << page + 1;
    }
    EXPECT_EQ(log.countStartingWith("PDF " + path + logged), 1u) << testing::PrintToString(log.lines());
    document.stopRenderer();
    EXPECT_FALSE(document.rendererFaulted());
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
  struct Case {
    const char* name;
    const std::string& bytes;
  };
  // A million objects are among the valid documents.
  for (const auto& [name, bytes] : {Case{"the text of a bomb", bombText}, Case{"objects from 5001", numbered}}) {
    SCOPED_TRACE(name);
    PdfDocument document;
    ASSERT_TRUE(document.open(write("valid.pdf", bytes)));
    EXPECT_EQ(document.getPagesCount(), 1);
    EXPECT_TRUE(document.renderPage(1, 0, 100));
  }
}

TEST_F(PdfDocumentTest, AHelperThatEndsStallsOrSendsABitmapThePageCannotHaveFailsThePage) {
  // Stand-ins for the helper: each answers the open with one A4 page, unturned, reads the render request, then
  // crashes, ends at a limit, waits without a word, or announces a bitmap of 100 000 x 100 000 pixels and waits. Only
  // a crash is the helper's fault.
  const std::string opened =
      R"(printf '\001\0\0\0\001\0\0\0\001\0\0\0')"
      R"(; printf '\0\0\0\0\0\230\202\100\0\0\0\0\0\120\212\100%.0s' 1 2; printf '\0\0\0\0\0\0\0\0')"
      R"(; head -c 24 >/dev/null; )";
  struct Case {
    const char* name;
    std::string script;
    const char* logged;
    bool faulted;
  };
  const Case cases[] = {
      {"a helper that crashes", opened + "kill -SEGV $$\n", "the renderer ended (killed by signal 11)", true},
      // As a sanitized helper does at a report.
      {"a helper that aborts", opened + "kill -ABRT $$\n", "the renderer ended (killed by signal 6)", true},
      {"a helper out of memory", opened + "exit " + std::to_string(platform::pdf_helper::kOutOfMemoryStatus) + "\n",
       "too large to show, past the renderer's 1073741824 bytes of memory", false},
      {"a helper at its processor-time limit", opened + "kill -XCPU $$\n", "the renderer ended (killed by signal 24)",
       false},
      {"a helper the kernel kills", opened + "kill -KILL $$\n", "the renderer ended (killed by signal 9)", false},
      // Its processor time does not grow: the wall clock ends it, at eight times the page's budget.
      {"a helper that stalls", opened + "exec sleep 10\n", "stalled, past 800 ms (killed by signal 9)", false},
      {"a helper that lies",
       opened + R"(printf '\0\0\0\0\240\206\001\0\240\206\001\0\340\223\004\0'; exec sleep 10)" + "\n",
       "the renderer's reply is malformed (killed by signal 9)", false},
  };
  PdfLimits limits;
  limits.pageTime = std::chrono::milliseconds(100);
  const std::string path = write("one.pdf", testing_support::pdfWithPages({""}));
  for (const auto& [name, script, logged, faulted] : cases) {
    SCOPED_TRACE(name);
    const std::string helper = write("helper.sh", "#!/bin/sh\n" + script);
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    PdfDocument::setHelperProgram(helper);
    testing_support::LogCapture log;
    PdfDocument document;
    document.setLimits(limits);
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
    EXPECT_EQ(document.rendererFaulted(), faulted);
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
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  auto helper = HelperProcess::start(VISIO_PDF_HELPER, {std::to_string(getpid()), "20", std::to_string(kSize)}, -1, file);
  close(file);
  ASSERT_TRUE(helper);
  // As much processor time as its limit, and the wall clock's bound of a budget that size.
  const HelperProcess::Bounds bounds{
      std::chrono::seconds(20), std::chrono::steady_clock::now() + PdfLimits{}.wallTimesCpu * std::chrono::seconds(20)};
  platform::pdf_helper::OpenReply reply;
  ASSERT_EQ(helper->receive(&reply, sizeof reply, bounds), HelperProcess::Transfer::kDone);
  EXPECT_EQ(reply.opened, 0);
  // It ends of itself, not of its memory bound.
  char more;
  EXPECT_EQ(helper->receive(&more, 1, bounds), HelperProcess::Transfer::kClosed);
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

TEST_F(PdfDocumentTest, ATurnedPageRendersAsShown) {
  // The red rectangle's top-left corner, 200 x 100 points at (100, 700) on the A4 page: at zoom 100, turned
  // clockwise, it is in the top right quarter; turned back, in the bottom left one.
  struct Case {
    const char* rotate;
    int rotation;
    int width, height;
    int x, y;
  };
  const Case cases[] = {
      {"", 0, 595, 842, 110, 50},
      {"/Rotate 90", 90, 842, 595, 780, 110},
      {"/Rotate 180", 180, 595, 842, 480, 780},
      {"/Rotate 270", 270, 842, 595, 50, 480},
      {"/Rotate -90", 270, 842, 595, 50, 480},
      {"/Rotate 450", 90, 842, 595, 780, 110},
  };
  for (const auto& [rotate, rotation, width, height, x, y] : cases) {
    SCOPED_TRACE(rotate);
    PdfDocument document;
    document.setBitDepth(24);
    const std::string box = std::string("[0 0 595 842] ") + rotate;
    ASSERT_TRUE(document.open(write("turned.pdf", pdf_fixtures::document({{"1 0 0 rg 100 700 200 100 re f", box}}))));
    EXPECT_EQ(document.getPageRotation(1), rotation);
    EXPECT_EQ(document.getPageWidth(1), 595);
    EXPECT_EQ(document.getPageHeight(1), 842);
    const auto image = document.getPageImage(1, 0, 100);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, width);
    EXPECT_EQ(image->height, height);
    EXPECT_EQ(pixelAt(*image, x, y), (Rgb{255, 0, 0}));
  }
  EXPECT_EQ(PdfDocument().getPageRotation(1), 0);
}

TEST_F(PdfDocumentTest, ACancelFromAnotherThreadEndsTheRenderingAndTheHelperAtOnce) {
  const auto hostile = pdf_fixtures::longStringOperand();
  const std::string path = write("hostile.pdf", pdf_fixtures::document({hostile.page, {""}}));
  testing_support::LogCapture log;
  PdfDocument document;
  ASSERT_TRUE(document.open(path));
  std::optional<PdfBitmap> rendered;
  std::thread rendering([&] { rendered = document.renderPage(1, 0, kGalleryZoom); });
  document.cancel();
  rendering.join();
  EXPECT_TRUE(document.cancelled());
  EXPECT_FALSE(rendered);
  // Nothing else renders or opens, and a cancel is no failure to log.
  EXPECT_FALSE(document.renderPage(2, 0, kGalleryZoom));
  EXPECT_FALSE(document.open(path));
  EXPECT_EQ(log.countStartingWith("PDF "), 0u);
}

TEST_F(PdfDocumentTest, TheHelperStartsOnlyForItsParentAndAsItIsTold) {
  const std::string self = std::to_string(getpid());
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* ending;
  };
  const Case cases[] = {
      // Started for a program already gone: another process is its parent.
      {"another parent", {"1", "20", "100000000"}, "exit status 3"},
      {"no parent", {"20", "100000000"}, "exit status 2"},
      {"no processor time", {self, "0", "100000000"}, "exit status 2"},
  };
  for (const auto& [name, arguments, ending] : cases) {
    SCOPED_TRACE(name);
    auto helper = HelperProcess::start(VISIO_PDF_HELPER, arguments);
    ASSERT_TRUE(helper);
    platform::pdf_helper::OpenReply reply;
    EXPECT_EQ(helper->receive(&reply, sizeof reply,
                              {std::chrono::seconds(20), std::chrono::steady_clock::now() + std::chrono::seconds(80)}),
              HelperProcess::Transfer::kClosed);
    EXPECT_EQ(helper->stop(), ending);
  }
}

// Whether the process runs: it exists and is no zombie.
bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto state = line.rfind(") ");
  return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

TEST_F(PdfDocumentTest, TheHelperEndsWithAProgramKilledOutright) {
  // This test program, started again as the helper's parent (see PdfHelperEnvironment.cpp), starts the helper on a
  // page that draws for many seconds, writes the helper's process id, and waits to be killed.
  const auto hostile = pdf_fixtures::longStringOperand();
  const std::string path = write("hostile.pdf", pdf_fixtures::document({hostile.page}));
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
  environment.push_back(std::string(pdf_fixtures::kHelperParentVariable) + "=" + path);
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {program.data(), nullptr};
  pid_t parent = -1;
  const int spawned = posix_spawn(&parent, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  ASSERT_EQ(spawned, 0);

  std::string said;
  char buffer[64];
  pollfd readable{output[0], POLLIN, 0};
  while (said.find('\n') == std::string::npos && poll(&readable, 1, 60'000) == 1) {
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  const pid_t helper = static_cast<pid_t>(std::atoi(said.c_str()));
  EXPECT_GT(helper, 0) << said;
  const bool ranBefore = helper > 0 && processRuns(helper);
  kill(parent, SIGKILL);
  int status = 0;
  waitpid(parent, &status, 0);
  ASSERT_TRUE(ranBefore);
  // It ends, however long a loaded machine takes to tear it down: the wait returns when it has.
  EXPECT_TRUE(testing_support::waitUntil([helper] { return !processRuns(helper); }));
  if (processRuns(helper)) kill(helper, SIGKILL);
}

}  // namespace
