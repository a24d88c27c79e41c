/*
 * Pins the edge cases of the free helper functions for text, paths, files, clocks and version
 * texts, mostly as tables of input and expected result. Output containers often start with a
 * marker entry, because some helpers replace what they are given and others add to it. The file
 * test works in a temporary directory of its own, in an order that first expects the file missing,
 * then creates, lists and removes it.
 */
#include "ZenHelpers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

TEST(FormatString, CutsOutputBeyondFormatLengthPlus2046) {
  const std::string argument(3000, 'x');
  // The format "%s" has 2 characters, so at most 2 + 2046 = 2048 of the 3000 characters come
  // through; the rest is dropped without an error.
  EXPECT_EQ(formatString("%s", argument.c_str()), std::string(2048, 'x'));
  EXPECT_EQ(formatString("%s", "short"), "short");
  EXPECT_EQ(formatString("%d-%s", 7, "a"), "7-a");
}

TEST(FormatString, UnsignedAndHex) {
  EXPECT_EQ(uintToString(4294967295u), "4294967295");
  const unsigned char bytes[] = {0x00, 0xAB};
  EXPECT_EQ(hexEncode(bytes, 2), "00ab");
  EXPECT_EQ(hexEncode(bytes, 0), "");
}

TEST(ToInt, ParsesAsStrtolWithin32Bits) {
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
      {" 42", true, 42},        {"", false, 0},                   {"abc", false, 0},
      {"12abc", true, 12},      {"+7", true, 7},                  {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that a failed parse writes 0 rather than leaving the variable alone.
    // Trailing text is no failure: "12abc" gives 12.
    int32_t value = -1;
    EXPECT_EQ(toInt(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(CaseAndTrim, AsciiOnly) {
  // The two bytes after the letters are one accented character in UTF-8. Its case must not change,
  // since altering single bytes above 127 could break the encoding.
  EXPECT_EQ(toLower("AbC\xC3\x89z"), "abc\xC3\x89z");
  EXPECT_EQ(toUpper("aBc\xC3\xA9Z"), "ABC\xC3\xA9Z");

  std::string text = " \t a b\r\n";
  trim(text);
  EXPECT_EQ(text, "a b");
  std::string blank = " \t\r\n";
  trim(blank);
  EXPECT_EQ(blank, "");
}

TEST(Split, KeepsOrDropsEmptyParts) {
  struct Case {
    std::string text;
    bool dropEmpty;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"a##b", false, {"a", "", "b"}},
      {"a##b", true, {"a", "b"}},
      {"a#", false, {"a", ""}},
      {"", false, {""}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    // The stale entry must be gone afterwards: split replaces the contents of its output. Empty
    // text still gives one empty part unless empty parts are dropped.
    std::vector<std::string> parts{"stale"};
    split(c.text, "#", parts, c.dropEmpty);
    EXPECT_EQ(parts, c.parts) << c.text;
  }
  std::vector<std::string> parts;
  // The delimiter is matched as a whole string; taken as a set of characters, "::" would leave an
  // empty part between a and b.
  split("a::b", "::", parts, false);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b"}));
}

TEST(Tokenize, RunsOfDelimitersGiveNoEmptyTokens) {
  // Unlike split, tokenize adds to what the vector holds, so a caller that reuses one must clear
  // it first.
  std::vector<std::string> tokens{"kept"};
  tokenize(",,a,,b,", tokens, ",");
  EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "a", "b"}));

  std::vector<std::string> whole;
  // With no delimiters the whole text is one token.
  tokenize("a b", whole, "");
  EXPECT_EQ(whole, (std::vector<std::string>{"a b"}));

  std::vector<std::string> none;
  tokenize("", none, ",");
  EXPECT_TRUE(none.empty());
}

TEST(DetectUtf8, Classifies) {
  struct Case {
    std::string text;
    int result;
  };
  // The results are 0 for plain ASCII, 1 for well-formed multi-byte sequences and 2 for broken
  // ones. Only the form is checked: the old six-byte form starting with FC counts as 1, though
  // current UTF-8 stops at four bytes.
  const Case cases[] = {
      {"plain", 0},
      {"", 0},
      {"\xC3\xA9", 1},
      {"\xC3", 2},
      {"\x80", 2},
      {"a\xE2\x82\xAC", 1},
      {"\xE2\x82", 2},
      {"\xF0\x9F\x98\x80", 1},
      {"\xC3\x41", 2},
      {"\xFE", 2},
      {"\xFF", 2},
      {"\xFC\x80\x80\x80\x80\x80", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(detectUtf8(c.text), c.result) << testing::PrintToString(c.text);
}

TEST(WildcardMatch, Patterns) {
  struct Case {
    std::string name;
    std::string pattern;
    bool match;
  };
  // A '?' or a second '*' right after a '*' does not work as a wildcard here: "ab" fails "a*?",
  // which common globbing would accept. In "a.log.log" the star has to reach past the first ".log"
  // for the pattern to end with the name.
  const Case cases[] = {
      {"ab", "a*?", false},
      {"ab", "a*", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "a", false},
      {"log_2024-01-02_03.04.05.log", "log_*.log", true},
      {"log_2024-01-02_03.04.05.txt", "log_*.log", false},
      {"xlog_2024.log", "log_*.log", false},
      {"a.log.log", "a*.log", true},
      {"abc", "a?c", true},
      {"abc", "a**", false},
      {"abcd", "a**d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcardMatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(PathHelpers, ParentAndSeparator) {
  EXPECT_EQ(parentDirectory("a/b/c.log"), "a/b");
  EXPECT_EQ(parentDirectory("c.log"), "");
  // A file directly under the root gives the same empty result as a bare name, so callers cannot
  // tell the two apart.
  EXPECT_EQ(parentDirectory("/c.log"), "");
  EXPECT_EQ(parentDirectory(""), "");
  EXPECT_EQ(pathSeparator(), "/");
}

TEST(Files, WrappersReportByResult) {
  testing_support::TemporaryDirectory folder;
  const std::string path = folder.str() + "/f.txt";
  EXPECT_FALSE(fileExists(""));
  EXPECT_FALSE(fileExists(path));
  EXPECT_FALSE(removeFile(""));
  EXPECT_FALSE(removeFile(path));

  FILE* file = openFile(path, "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(fileExists(path));
  // A directory counts as existing too, so a true result does not mean a regular file.
  EXPECT_TRUE(fileExists(folder.str()));

  std::vector<std::string> entries{"kept"};
  EXPECT_TRUE(listDirectory(folder.str(), entries));
  // Directory order is not fixed, hence the sort. The listing includes "." and ".." and is added
  // after the entries already held.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{".", "..", "f.txt", "kept"}));
  EXPECT_FALSE(listDirectory("", entries));
  EXPECT_FALSE(listDirectory(folder.str() + "/missing", entries));

  EXPECT_TRUE(removeFile(path));
  EXPECT_EQ(openFile(folder.str() + "/missing/x", "r"), nullptr);
}

TEST(Clock, TextsAndMonotonicMilliseconds) {
  EXPECT_EQ(localTimeString(false).size(), std::string("2024-01-02 03:04:05").size());
  const std::string stamp = localTimeString(true);
  EXPECT_EQ(stamp.size(), std::string("2024-01-02_03.04.05").size());
  // The date takes positions 0 to 9 and the hour 11 and 12, so these two are the separators that
  // differ from the plain form.
  EXPECT_EQ(stamp[10], '_');
  EXPECT_EQ(stamp[13], '.');

  const int64_t first = monotonicMilliseconds();
  // Equality is allowed because both calls may fall within the same millisecond.
  EXPECT_GE(monotonicMilliseconds(), first);
  EXPECT_GT(first, 0);
}

TEST(Misc, ErrorAndOpenSSLTexts) {
  EXPECT_EQ(errorText(2), "No such file or directory");
  const std::string version = openSSLVersion();
  // A search from position 0 only tests the start of the text; the lack of a space shows that just
  // the version number is returned.
  EXPECT_EQ(version.rfind("3.", 0), 0u) << version;
  EXPECT_EQ(version.find(' '), std::string::npos);
}
