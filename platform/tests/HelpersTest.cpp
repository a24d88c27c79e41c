/*
 * Checks three small text helpers that share no state: whole-text pattern matching, MD5 as
 * lowercase hex, and the set of characters allowed in a URL query. The matcher is tried with
 * patterns for phone numbers and e-mail addresses and at its length limit.
 */
#include "Md5.h"
#include "UrlQueryCharacters.h"
#include "WholeTextMatch.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kFrenchNumber = "^(\\+33|0)([0-9]{9})$";
constexpr const char* kInternationalNumber = "^(\\+|00)([0-9]{3,20})$";
constexpr const char* kEmail = "^([0-9a-z_\\.-]+@[0-9a-z_\\.-]+\\.[0-9a-z]+)$";

TEST(WholeTextMatch, ApplicationPatterns) {
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {kFrenchNumber, "0612345678", true},
      {kFrenchNumber, "+33612345678", true},
      {kFrenchNumber, "06123456", false},
      {kFrenchNumber, "0612345678 ", false},
      {kInternationalNumber, "+12", false},
      {kInternationalNumber, "00123", true},
      {kInternationalNumber, "+441234567890", true},
      {kInternationalNumber, "0012345678901234567890", true},
      {kInternationalNumber, "00123456789012345678901", false},
      {kEmail, "Dr.House@Example.COM", true},
      {kEmail, "house@example", false},
      {kEmail, "a b@example.com", false},
      {"([", "anything", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(platform::matchesWholeText(test.pattern, test.text), test.matches) << test.pattern << " " << test.text;
  }
}

TEST(WholeTextMatch, LongTextsNeverMatch) {
  // "@b.com" has six characters, so this text is exactly as long as the limit. The next is one
  // character longer and fails, although the pattern itself would fit.
  EXPECT_TRUE(platform::matchesWholeText(kEmail, std::string(platform::kLongestMatchedText - 6, 'a') + "@b.com"));
  EXPECT_FALSE(platform::matchesWholeText(kEmail, std::string(platform::kLongestMatchedText - 5, 'a') + "@b.com"));
  EXPECT_FALSE(platform::matchesWholeText(kEmail, std::string(100000, 'a') + "@b.com"));
}

TEST(Md5, HexDigest) {
  EXPECT_EQ(platform::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(platform::md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  // The explicit length keeps the zero byte, at which a plain C string would end.
  EXPECT_EQ(platform::md5Hex(std::string("\0\xff", 2)), "d07d34efac6328007ad67c7e0a985e00");
}

TEST(UrlQueryCharacters, LettersDigitsAndTheQueryMarks) {
  std::string allowed;
  // The counter is an int because a char could not reach 256 and the loop would not end. Ascending
  // order makes the expected text follow byte values, and characters such as "%", "#" and the
  // space stay out.
  for (int character = 0; character < 256; ++character) {
    if (platform::isUrlQueryCharacter(static_cast<char>(character))) allowed += static_cast<char>(character);
  }
  EXPECT_EQ(allowed, "!$&'()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

}  // namespace
