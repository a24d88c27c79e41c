// Suites whose listing and results CheckTestListing.cmake checks. AfterTheBackslash and AfterTheBracket fail on
// purpose.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A parameter printed as its raw text, which the listing shows after the test's name.
struct PrintedText {
  std::string text;
};

void PrintTo(const PrintedText& value, std::ostream* out) { *out << value.text; }

}  // namespace

TEST(AllSkipped, Skips) { GTEST_SKIP() << "skipped on purpose"; }

TEST(SomeSkipped, Passes) { SUCCEED(); }
TEST(SomeSkipped, Skips) { GTEST_SKIP() << "skipped on purpose"; }

TEST(DISABLED_WholeSuite, IsNotRun) { FAIL() << "a disabled suite ran"; }

TEST(OneDisabled, Passes) { SUCCEED(); }
TEST(OneDisabled, DISABLED_IsNotRun) { FAIL() << "a disabled test ran"; }

// Parameterized suites are listed after the plain ones, in the order of their first TEST_P. Each suite of printed
// parameters is followed by one that must still be listed.
class EndsInBackslash : public testing::TestWithParam<PrintedText> {};
class AfterTheBackslash : public testing::TestWithParam<int> {};
class OpensABracket : public testing::TestWithParam<PrintedText> {};
class AfterTheBracket : public testing::TestWithParam<int> {};

TEST_P(EndsInBackslash, Passes) { SUCCEED(); }
TEST_P(AfterTheBackslash, FailsAsWritten) { FAIL() << "AfterTheBackslash failed as written"; }
TEST_P(OpensABracket, Passes) { SUCCEED(); }
TEST_P(AfterTheBracket, FailsAsWritten) { FAIL() << "AfterTheBracket failed as written"; }

INSTANTIATE_TEST_SUITE_P(Printed, EndsInBackslash,
                         testing::Values(PrintedText{"a;b"}, PrintedText{"1"}, PrintedText{"2"}, PrintedText{"3"},
                                         PrintedText{"4"}, PrintedText{"ends in \\"}));
INSTANTIATE_TEST_SUITE_P(Listed, AfterTheBackslash, testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Printed, OpensABracket, testing::Values(PrintedText{"[open"}));
INSTANTIATE_TEST_SUITE_P(Listed, AfterTheBracket, testing::Values(1));
