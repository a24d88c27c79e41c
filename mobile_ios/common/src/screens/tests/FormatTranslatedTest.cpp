/*
 * Checks how formatTranslated() fills the sequences of a text from typed arguments, taken in
 * order. A sequence that does not suit the next argument is written out unchanged and uses nothing
 * up, so a wrong translation still gives a readable text.
 */
#include "FormatTranslated.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FormatTranslatedTest, ConversionsTakeTheNextArgumentOfTheirKind) {
  const std::string name = "Sanavista";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Welcome to %s", "Welcome to Sanavista"},
      {"Call %@ now", "Call Sanavista now"},
      {"%s %d %u %f", "Sanavista -3 7 2.500000"},
      {"%s %d %u %.2f", "Sanavista -3 7 2.50"},
      {"%s %d %u %.0f", "Sanavista -3 7 2"},
      {"%s %d %u %.12f", "Sanavista -3 7 2.500000000000"},
      {"100%% of %s", "100% of Sanavista"},
      // A sequence that does not fit the next argument keeps its place and leaves the argument to the next one.
      {"%d then %s", "%d then Sanavista"},
      {"%u%s%u", "%uSanavista%u"},
      {"%f%s%.1f", "%fSanavista-3.0"},
      {"%s %s %s %s %s", "Sanavista %s %s %s %s"},
      // Anything printf would read more into stays as written.
      {"%n%x%p%5d%-s%ld%*d%.f%.123f%", "%n%x%p%5d%-s%ld%*d%.f%.123f%"},
      {"%s%n", "Sanavista%n"},
      {"no sequence", "no sequence"},
      {"", ""},
  };
  for (const auto& test : cases) {
    // The arguments are the same for every case. In "%f%s%.1f" the text does not suit %f, which
    // stays, then %s takes the name and %.1f takes the integer -3 as -3.0.
    EXPECT_EQ(formatTranslated(test.text, name, -3, 7u, 2.5), test.expected) << test.text;
  }
}

TEST(FormatTranslatedTest, WithoutArgumentsOnlyThePercentPairChanges) {
  EXPECT_EQ(formatTranslated("%s costs 10%% %d"), "%s costs 10% %d");
}

TEST(FormatTranslatedTest, NumbersKeepTheirFullRange) {
  EXPECT_EQ(formatTranslated("%d %u", std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()),
            "-9223372036854775808 18446744073709551615");
  // The largest unsigned value does not fit a signed 64-bit integer, yet %d must print it
  // unchanged.
  EXPECT_EQ(formatTranslated("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  // The refused -1 stays next in line, so %d takes it and the 4 is left unused.
  EXPECT_EQ(formatTranslated("%u %d", -1, 4), "%u -1") << "a negative number is no %u argument";
  EXPECT_EQ(formatTranslated("%.2f %f", 3, std::numeric_limits<double>::infinity()), "3.00 inf");
  // A sign, 309 digits before the point, the point and 99 decimals make 410 characters, so the
  // result must not be cut to a short buffer.
  EXPECT_EQ(formatTranslated("%.99f", -std::numeric_limits<double>::max()).size(), 1u + 309 + 1 + 99);
}

TEST(FormatTranslatedTest, TextArgumentsAreNeverReadAsFormats) {
  // Inserted text is not scanned again: its double percent stays double and its %s does not take
  // the second argument.
  EXPECT_EQ(formatTranslated("%s and %s", "50%% %s", std::string("%d")), "50%% %s and %d");
  // The cast gives the null the type of a C string, which is written as empty text.
  EXPECT_EQ(formatTranslated("[%s]", static_cast<const char*>(nullptr)), "[]");
}

}  // namespace
