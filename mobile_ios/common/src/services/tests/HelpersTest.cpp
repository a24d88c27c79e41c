/*
 * Checks the free helper functions for folders, text validation, encoding, colours, file facts and
 * time, then the stored settings and the helpers that dress views. Most tests walk a table of
 * inputs and print the failing input beside the result. The data folder, the settings and the
 * bundle's languages are shared by the whole process, so a test sets the values it relies on, and
 * those for the folder and settings put them back at the end. The view tests run in a fixture that
 * supplies a main loop and a bundle with one localized logo.
 */
#include "AppSettings.h"
#include "DataDirectory.h"
#include "DeviceInfo.h"
#include "Helpers.h"
#include "ImageView.h"
#include "MainLoopDriver.h"
#include "NavigationBar.h"
#include "PngCodec.h"
#include "TestBundle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using testing_support::TemporaryDirectory;
using testing_support::writeFile;

TEST(HelpersTest, FoldersLieInTheDataFolderAndAreNotCreated) {
  TemporaryDirectory data;
  platform::setApplicationSupportDirectory(data.str());
  EXPECT_EQ(getMobileFolder(), (data.path() / "Mobile").string());
  EXPECT_EQ(getLogsFolder(), (data.path() / "Mobile" / "logs").string());
  EXPECT_EQ(getPhotosFolder(), (data.path() / "Mobile" / "photos").string());
  EXPECT_EQ(getBatchFolder(), (data.path() / "Mobile" / "batch").string());
  // Asking for a path has no side effect on the disk, so a caller that wants to write there must
  // create the folder first.
  EXPECT_FALSE(std::filesystem::exists(getMobileFolder()));
  // The data folder is process-wide, so the temporary path is withdrawn before its directory goes
  // out of scope.
  platform::setApplicationSupportDirectory("");
}

// The rows mark the limits of two forms. A national number has ten digits beginning with 0, so
// eight or eleven are refused. After + or 00 come 3 to 20 digits: "+12" and "0012" are too short,
// and 21 digits are too many. Spaces and letters are not skipped but make the number invalid.
TEST(HelpersTest, PhoneNumbers) {
  struct Case {
    const char* number;
    bool valid;
  };
  const Case cases[] = {
      {"0612345678", true},
      {"+33612345678", true},
      {"+12", false},
      {"+123", true},
      {"00123", true},
      {"0012", false},
      {"01234567", false},
      {"06123456789", false},
      {"+12345678901234567890", true},
      {"+123456789012345678901", false},
      {"+3361234567x", false},
      {"", false},
      {" 0612345678", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidPhoneNumber(c.number), c.valid) << c.number;
  // An over-long text never matches.
  EXPECT_FALSE(isValidPhoneNumber("00" + std::string(5000, '1')));
}

// The whole text has to match, so a trailing line break is enough to refuse an address that is
// otherwise right. Letter case does not matter, and the domain needs a dot.
TEST(HelpersTest, EmailAddresses) {
  struct Case {
    const char* address;
    bool valid;
  };
  const Case cases[] = {
      {"dr.house@clinic.example", true},
      {"First_Last-2@Mail.Clinic.FR", true},
      {"no-at-sign.example", false},
      {"a@nodot", false},
      {"a@b.c-d", false},
      {"a b@c.de", false},
      {"@c.de", false},
      {"a@c.de\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidEmail(c.address), c.valid) << c.address;
  EXPECT_FALSE(isValidEmail(std::string(2000, 'a') + "@clinic.example"));
}

// A code has five capital letters, and the last one depends on the others. The valid rows fit a
// sum of the first four, counted from A = 0, modulo 26: ABCD gives 0+1+2+3 = 6, which is G, and
// ZZZZ gives 100 mod 26 = 22, which is W. ABCDF has the right shape but the wrong last letter.
TEST(HelpersTest, PatientCodes) {
  struct Case {
    const char* code;
    bool valid;
  };
  const Case cases[] = {
      {"ABCDG", true},  {"ZZZZW", true}, {"AAAAA", true},   {"ABCDF", false}, {"abcdg", false}, {"zzzzw", false},
      {"ABCDg", false}, {"ABCD", false}, {"ABCDGA", false}, {"AB1DG", false}, {"", false},      {"ZZZZ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidPatientCode(c.code), c.valid) << c.code;
}

// The prefixes +31, +32, +33 and +34 are replaced by a single 0, while +44 is left alone. The
// length is not checked, so a bare "+33" becomes "0"; validating is a separate step.
TEST(HelpersTest, PhoneNumbersToTheNationalForm) {
  struct Case {
    const char* number;
    const char* national;
  };
  const Case cases[] = {
      {"+33612345678", "0612345678"},
      {"+32470123456", "0470123456"},
      {"+31612345678", "0612345678"},
      {"+34612345678", "0612345678"},
      {"+44712345678", "+44712345678"},
      {"0612345678", "0612345678"},
      {"+33", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizePhoneNumber(c.number, false), c.national) << c.number;
  // This build has no international dialling prefix: numbers stay as they are.
  EXPECT_EQ(normalizePhoneNumber("0612345678", true), "0612345678");
}

// Encoding works on bytes, not on characters: é is two bytes in UTF-8 and becomes %C3%A9. A space
// turns into %20, not a plus sign, and the hexadecimal digits are capitals.
TEST(HelpersTest, UrlEncodingKeepsOnlyUnreservedCharacters) {
  struct Case {
    // This is a std::string, unlike in the other tables, because one row holds a zero byte that
    // would end a C string after the "a".
    std::string text;
    const char* encoded;
  };
  const Case cases[] = {
      {"Az09-._~", "Az09-._~"},
      {"a&b=c", "a%26b%3Dc"},
      {"two words", "two%20words"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(urlEncode(c.text), c.encoded) << c.text;
}

TEST(HelpersTest, Md5Digest) {
  // Empty input has a digest of its own and is not treated as an error. The result is 32
  // lower-case hexadecimal characters.
  EXPECT_EQ(md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  const std::vector<uint8_t> bytes = {'a', 'b', 'c'};
  EXPECT_EQ(md5Hex(bytes), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HelpersTest, ColoursFromHexadecimalText) {
  const auto orange = colorFromHex("#FF8000");
  ASSERT_TRUE(orange);
  // Each pair of digits is divided by 255, so 80 becomes 128 / 255 and not exactly one half. The
  // fourth value, alpha, is 1 for all colours read here.
  EXPECT_EQ(*orange, (ui::Color{1, 128 / 255.0, 0, 1}));
  EXPECT_EQ(colorFromHex("0000ff"), (ui::Color{0, 0, 1, 1}));
  // Reading stops at the first character that is not a hexadecimal digit. What was read, 0x12 =
  // 18, counts as the whole number and therefore lands in the lowest channel, blue.
  EXPECT_EQ(colorFromHex("#12zz"), (ui::Color{0, 0, 18 / 255.0, 1}));
  // This text is refused although its digits are readable, because it is too short. Callers have
  // to handle a missing colour.
  EXPECT_FALSE(colorFromHex("#FF"));
  EXPECT_FALSE(colorFromHex(""));
}

TEST(HelpersTest, UserAgentNamesTheProductTheVersionAndTheDevice) {
  using platform::DeviceInfo;
  // The device parts are read at run time, so the test holds on any host, while the product and
  // version are fixed text that must change together with the build's version.
  EXPECT_EQ(getUserAgent(), "Sanavista/1.7.1490 (iPhone; U; " + DeviceInfo::systemName() + " " +
                                DeviceInfo::systemVersion() + "; " + DeviceInfo::hostName() + ")");
}

TEST(HelpersTest, FileSizeAndModificationTime) {
  TemporaryDirectory folder;
  const auto file = folder.path() / "photo.jpg";
  writeFile(file, "12345");
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(getFileSize(file.string()), 5u);
  EXPECT_NEAR(getFileModificationTime(file.string()), before, 5);
  // A missing file gives 0 for both values instead of an error, so a size of 0 does not tell an
  // absent file from an empty one.
  EXPECT_EQ(getFileSize((folder.path() / "absent").string()), 0u);
  EXPECT_EQ(getFileModificationTime((folder.path() / "absent").string()), 0);
}

TEST(HelpersTest, TimeInMilliseconds) {
  timeval before{};
  gettimeofday(&before, nullptr);
  const unsigned long long milliseconds = std::stoull(getTimeMillisString());
  // The microseconds are cut down, not rounded, so the bound cannot lie after the moment it was
  // taken: 10 s and 1999 µs give 10001 ms. The ten seconds allowed above it leave room for a slow
  // machine.
  const auto earliest = static_cast<unsigned long long>(before.tv_sec) * 1000 + before.tv_usec / 1000;
  EXPECT_GE(milliseconds, earliest);
  EXPECT_LT(milliseconds, earliest + 10000);
}

TEST(HelpersTest, SettingsStartAtTheBuildDefaults) {
  // Another test in the same process may have changed the settings, so the defaults are restored
  // before they are checked, and again at the end for the tests that follow.
  settings::resetToDefaults();
  EXPECT_TRUE(settings::webServiceLoginAddress().starts_with("https://"));
  EXPECT_TRUE(settings::webServiceLoginAddress().ends_with("/login.php"));
  EXPECT_EQ(settings::connectivityCheckPort(), 80);
  settings::setWebServiceLoginAddress("https://127.0.0.1:4443/login.php");
  settings::setConnectivityCheck("::1", 8080);
  EXPECT_EQ(settings::webServiceLoginAddress(), "https://127.0.0.1:4443/login.php");
  EXPECT_EQ(settings::connectivityCheckHost(), "::1");
  EXPECT_EQ(settings::connectivityCheckPort(), 8080);
  settings::resetToDefaults();
}

// A bundle with a logo for French, and a main loop for the views.
class ViewHelpersTest : public testing::Test {
 protected:
  void SetUp() override {
    // The image is 2 × 2 pixels of 3 bytes, so a row takes 6 bytes, the last argument. The width
    // of 2 is what the logo test later recognises it by.
    const auto pixels = platform::RgbImage::adopt(std::vector<uint8_t>(2 * 2 * 3, 200), 2, 2, 6);
    const std::vector<uint8_t> png = platform::PngCodec::encode(*pixels);
    bundle.addFile("fr.lproj/logo.png", std::string(png.begin(), png.end()));
  }

  // Members are built in order and destroyed in reverse, so the loop exists before the bundle and
  // outlasts it.
  testing_support::ScopedMainLoop loop;
  TestBundle bundle;
};

TEST_F(ViewHelpersTest, LocalizedLogoOfTheFirstPreferredLanguage) {
  ui::ImageView view;
  TestBundle::setLanguages("fr:de");
  ASSERT_TRUE(loadLocalizedLogo(&view));
  ASSERT_TRUE(view.image());
  EXPECT_EQ(view.image()->size().width, 2);

  ui::ImageView other;
  // Only the first preferred language is tried: with German first, the French logo is not used as
  // a substitute and the view stays without an image. A null view is answered with false as well.
  TestBundle::setLanguages("de:fr");
  EXPECT_FALSE(loadLocalizedLogo(&other));
  EXPECT_FALSE(other.image());
  EXPECT_FALSE(loadLocalizedLogo(nullptr));
}

TEST_F(ViewHelpersTest, ThemeMakesBarsBlackAndLeavesTheRest) {
  ui::NavigationBar bar;
  applyThemeToBar(&bar);
  EXPECT_EQ(bar.barStyle(), ui::NavigationBar::Style::kBlack);

  ui::View view;
  applyThemeBackground(&view);
  // The background helper leaves a plain view's colour unset, so the view keeps whatever its
  // surroundings give it.
  EXPECT_FALSE(view.backgroundColor());
}

}  // namespace
