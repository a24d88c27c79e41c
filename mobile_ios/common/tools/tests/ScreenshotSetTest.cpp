/*
 * Checks the fault list that screenshotSetFaults returns for a folder against the file names it is
 * given. A table of cases fills a fresh temporary folder for each case and compares the whole
 * list, so wording and order both count. A second test covers a folder that does not exist.
 */
#include "ScreenshotSet.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

struct FolderCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> faults;
};

TEST(ScreenshotSetTest, NamesEachFileMissingAddedOrNotAPng) {
  const std::vector<std::string> expected = {"01-terms.png", "02-login.png"};
  const std::vector<FolderCase> cases = {
      {"the set", {{"01-terms.png", kPng}, {"02-login.png", kPng}}, {}},
      {"one missing", {{"02-login.png", kPng}}, {"missing 01-terms.png"}},
      {"one more, as a shot at each change would be",
       {{"01-terms.png", kPng}, {"02-login.png", kPng}, {"0001-LicenseViewController.png", kPng}},
       {"not taken by the scenario: 0001-LicenseViewController.png"}},
      {"half written", {{"01-terms.png", kPng}, {"02-login.png", "\x89PN"}}, {"not a PNG: 02-login.png"}},
      {"a part left aside",
       {{"01-terms.png", kPng}, {"02-login.png", kPng}, {"03-main.png.part", kPng}},
       {"not taken by the scenario: 03-main.png.part"}},
  };
  for (const FolderCase& each : cases) {
    SCOPED_TRACE(each.what);
    testing_support::TemporaryDirectory folder;
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the folder is examined.
    for (const auto& [name, bytes] : each.files) std::ofstream(folder.path() / name, std::ios::binary) << bytes;
    EXPECT_EQ(screenshotSetFaults(folder.path(), expected), each.faults);
  }
}

TEST(ScreenshotSetTest, AFolderThatIsNotThereMissesEveryShot) {
  testing_support::TemporaryDirectory folder;
  const std::vector<std::string> faults = screenshotSetFaults(folder.path() / "none", {"01-terms.png"});
  // Stops the test on another count, as the lines below index both entries.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].rfind("cannot list ", 0), 0u) << faults[0];
  EXPECT_EQ(faults[1], "missing 01-terms.png");
}

}  // namespace
