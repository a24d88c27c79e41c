/*
 * Hands small made-up texts to PdfObjectNumbers::refusal and compares the exact message, or
 * nullopt where the text is accepted. The limit follows the length, at 4 objects per byte, and
 * stops at 1000000 however long the file is. The first test covers numbers named by objects,
 * trailers, tables and index ranges; the second covers objects found when a lost table is rebuilt
 * by scanning lines.
 */
#include "PdfBytes.h"
#include "PdfObjectNumbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::PdfObjectNumbers;

// The length comes from size(), so NUL bytes inside a text are passed on and count towards the
// limit.
std::optional<std::string> refusalOf(const std::string& text) {
  return PdfObjectNumbers::refusal({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(PdfObjectNumbers, NumbersOverWhatTheLengthHoldsAreRefusedWhereverTheyAreNamed) {
  // Padding that lets the file hold a million objects, so that only the absolute bound is met.
  const std::string room(PdfObjectNumbers::kMaximum / PdfObjectNumbers::kPerByte, ' ');
  // Serves both as an accepted document and as a base that is cut before its /Size or its table,
  // where a too large number is then put.
  const std::string pdf = testing_support::pdfWithPages({"0 0 1 rg 0 0 50 50 re f", ""});
  // The message depends on the byte count, so editing a text changes its limit: the 27 bytes of
  // the case on the bound allow 4 * 27 = 108, and 109 is refused. For ranges the number reported
  // is start plus count: "2000000 3" gives 2000003 and "500 600" gives 1100. The 26 digits are
  // reported as 2^60 instead of wrapping round to a small number that would pass.
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> refusal;
  } cases[] = {
      {"a PDF of ours", pdf, std::nullopt},
      {"an object without a table", "%PDF\n33333332 0 obj\n<<>>\nendobj\n",
       "an object names object 33333332, over the 128 a file of this length may hold"},
      {"the length's bound", "%PDF\n" + std::to_string(4 * 27) + " 0 obj\n<<>>\nendobj\n", std::nullopt},
      {"one over it", "%PDF\n" + std::to_string(4 * 27 + 1) + " 0 obj\n<<>>\nendobj\n",
       "an object names object 109, over the 108 a file of this length may hold"},
      {"the absolute bound", "1000000 0 obj" + room, std::nullopt},
      {"over it", "1000001 0 obj" + room,
       "an object names object 1000001, over the 1000000 a file of this length may hold"},
      {"digits past any integer", "%PDF 99999999999999999999999999 0 obj",
       "an object names object 1152921504606846976, over the 148 a file of this length may hold"},
      {"a trailer's size", pdf.substr(0, pdf.find("/Size")) + "/Size 9999999 >>" + room,
       "a trailer's /Size names object 9999999, over the 1000000 a file of this length may hold"},
      {"a subsection header",
       pdf.substr(0, pdf.find("xref\n0 ")) + "xref\n0 1\n0000000000 65535 f \n2000000 3\n" + room,
       "a cross-reference subsection names object 2000003, over the 1000000 a file of this length may hold"},
      {"a header before the trailer", "xref\n0 1\n0000000000 65535 f \n900 2\ntrailer",
       "a cross-reference subsection names object 902, over the 168 a file of this length may hold"},
      {"entries are no headers", "xref 0 2 0000000900 65535 f 0000000950 00000 n trailer", std::nullopt},
      {"a table where a number sends the reader into a word", "%PDF\nstartxref\n10 900\n",
       "a cross-reference subsection names object 910, over the 88 a file of this length may hold"},
      {"... counted from the header", "%PDF\n%PDF-1.4\nstartxref\n14 900\n",
       "a cross-reference subsection names object 914, over the 124 a file of this length may hold"},
      {"a comment in a table", "xref\n600 % 1\n900 0\n",
       "a cross-reference subsection names object 1500, over the 76 a file of this length may hold"},
      {"numbers ended by letters", "xref\n600 900abc\n",
       "a cross-reference subsection names object 1500, over the 64 a file of this length may hold"},
      {"signed numbers", "xref\n-0 +900\n",
       "a cross-reference subsection names object 900, over the 52 a file of this length may hold"},
      {"an /Index range", "<< /Type /XRef /Index [0 3 500 600] /W [1 2 1] >>",
       "an /Index range names object 1100, over the 196 a file of this length may hold"},
      {"other numbers", "0 0 1 rg 900 900 re f /Width 70000 /Size [2 2]", std::nullopt},
  };
  // In the startxref cases the number is both offset and table start. Offset 10 in
  // "%PDF\nstartxref\n10 900" lands on the "xref" inside "startxref", so "10 900" reads as a
  // subsection reaching 910. In the next case 14 is counted from the "%PDF-1.4" header at byte 5,
  // which again lands on "xref", at byte 19.
  for (const auto& test : cases) {
    EXPECT_EQ(refusalOf(test.text), test.refusal) << test.name;
  }
}

// Where a reader rebuilding a lost table finds objects: lines cut at 255 bytes, texts ended by NULs and by "endobj",
// C's white space, and a number ending a text that goes on at the next line.
TEST(PdfObjectNumbers, ObjectsThatARebuiltTableWouldHoldAreBoundedToo) {
  // The refused field is the number expected in the message. The NUL case gives its length of 26,
  // as a string built from a plain literal would end at the first NUL. In the cut case 250 blanks
  // and five digits fill the 255 bytes, so 33333332 is read as 33333, still over the 4 * 268 =
  // 1072 allowed.
  const struct {
    const char* name;
    std::string text;
    std::optional<uint64_t> refused;
  } cases[] = {
      {"a word run on after obj", "%PDF\n33333332 0 obj\b<<>>\nendobj\n", 33333332},
      {"vertical tabs", "%PDF\n33333332\v0\vobj\n<<>>\nendobj\n", 33333332},
      {"after endobj", "%PDF\nendobj33333332 0 obj\b<<>>\b<<>\n", 33333332},
      {"ended by a NUL", std::string("%PDF\n33333332\0\0junk\n3 obj\n", 26), 33333332},
      {"ended by endobj", "%PDF\n33333332endobj\n0 obj\n", 33333332},
      {"cut at 255 bytes", "%PDF\n" + std::string(250, ' ') + "33333332 obj\n", 33333},
      {"an offset at a file's end", "%PDF\nstartxref\n33333332\n%%EOF\n12 0 obj\n", std::nullopt},
      {"numbers on lines of their own", "%PDF\n33333332\n\n0\nfoo obj\n", std::nullopt},
  };
  for (const auto& test : cases) {
    std::optional<std::string> expected;
    if (test.refused) {
      // Leaves out the absolute bound, which holds as long as the texts stay this short.
      expected = "an object names object " + std::to_string(*test.refused) + ", over the " +
                 std::to_string(PdfObjectNumbers::kPerByte * test.text.size()) + " a file of this length may hold";
    }
    EXPECT_EQ(refusalOf(test.text), expected) << test.name;
  }
}

}  // namespace
