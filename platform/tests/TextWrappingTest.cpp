/*
 * Wraps texts with a measure of one unit per character, so expected lines can be counted by hand,
 * and then checks that wrapping a very long text measures only a small part of it.
 */
#include "TextWrapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every character one unit wide, so that the lines can be read off the text.
double characters(std::string_view text) {
  double count = 0;
  // Skips UTF-8 continuation bytes, whose top two bits are 10: the five bytes of "été" count as 3.
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

TEST(TextWrapping, BreaksAtWordsWithinTheWidthAndEndsATextTooLongWithAnEllipsis) {
  // A maxLines of 0 sets no limit. At width 10 "the quick" takes 9 and would need 15 with the next
  // word, so the break falls there; "brown fox" takes 9, which leaves room for the ellipsis.
  const struct {
    const char* what;
    std::string text;
    double width;
    size_t maxLines;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", 10, 1, {""}},
      {"fits", "short", 10, 2, {"short"}},
      {"at the last space that fits", "the quick brown fox", 10, 0, {"the quick", "brown fox"}},
      {"spaces at a break are dropped", "the   quick   brown", 10, 0, {"the", "quick", "brown"}},
      {"trailing spaces take no line", "word   ", 4, 0, {"word"}},
      {"line feeds, an empty line kept", "one\n\ntwo", 10, 0, {"one", "", "two"}},
      {"a word wider than the line is broken", "abcdefghijklmnop xy", 10, 0, {"abcdefghij", "klmnop xy"}},
      {"the last line ends with an ellipsis", "the quick brown fox jumps", 10, 2, {"the quick", "brown fox…"}},
      {"the ellipsis takes the place of the characters", "abcdefghijklmnop", 10, 1, {"abcdefghi…"}},
      {"a line feed after the last line", "one\ntwo", 10, 1, {"one…"}},
      {"as many lines as the limit", "one two", 3, 2, {"one", "two"}},
      {"characters of several bytes", "été à la plage", 5, 0, {"été à", "la", "plage"}},
      {"an ellipsis after whole characters", "ééééééé", 4, 1, {"ééé…"}},
      {"no width: a character per line", "ab", 0, 0, {"a", "b"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(ui::wrapText(test.text, test.width, test.maxLines, characters), test.lines);
  }
}

// A text of many lines costs what the shown lines hold, not what the text holds.
TEST(TextWrapping, MeasuresOnlyWhatTheShownLinesHold) {
  std::string text;
  // 27 bytes a round make 270,000 in all, far above the 10,000 allowed below, so measuring the
  // whole text even once fails the test.
  for (int line = 0; line < 10'000; ++line) text += "a line of the terms of use ";
  size_t measured = 0;
  const auto counting = [&measured](std::string_view piece) {
    measured += piece.size();
    return characters(piece);
  };
  const auto lines = ui::wrapText(text, 40, 3, counting);
  ASSERT_EQ(lines.size(), 3u);
  // The ellipsis is three bytes long in UTF-8.
  EXPECT_EQ(lines.back().substr(lines.back().size() - 3), "…");
  EXPECT_LT(measured, 10'000u);
}

}  // namespace
