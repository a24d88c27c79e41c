/*
 * Drives the logger through its shared static settings and reads back what reached the file, the
 * platform log and the console. The fixture gives every test its own folder and a fresh logger set
 * to write to a file, and collects platform lines in memory. Destroying the logger writes the
 * ending banner, so a test that needs the complete file takes the name and session id first, then
 * destroys the logger and reads.
 */
#include "ZenLog.h"

#include "PlatformLog.h"
#include "TestSupport.h"
#include "ZenHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Strips the "[YYYY-mm-dd HH:MM:SS] " stamp, checking its shape.
std::string unstamped(const std::string& line) {
  static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  // The stamp is 22 characters: 19 for date and time, two brackets and a space. The length check
  // keeps substr from throwing on a shorter line, as the failed expectation above does not stop
  // the test.
  return line.size() >= 22 ? line.substr(22) : line;
}

class ZenLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to put the previous one back before the
    // fixture goes away.
    previousSink = platform::setLogSink([this](const std::string& line) { platformLines.push_back(line); });
    ZenLog::destroyInstance();
    ZenLog::setDirectory(folder.str());
    ZenLog::setRelativeDirectory("app");
    ZenLog::setMask(ZEN_LOG_TO_FILE);
  }

  void TearDown() override {
    ZenLog::destroyInstance();
    // The limit outlives the logger, and the rotation test lowers it to 2.
    ZenLog::setMaxLines(10000);
    // In this order, so that no folder of the data folder is named on the way.
    ZenLog::setRelativeDirectory("");
    ZenLog::setDirectory("");
    ZenLog::setMask(ZEN_LOG_TO_PLATFORM);
    ZenLog::destroyInstance();
    platform::setLogSink(previousSink);
  }

  // The file's lines with their time stamps removed; banners are kept as they are.
  std::vector<std::string> fileLines() {
    std::vector<std::string> result;
    // The logger is still running here, so its lines must already be in the file without waiting
    // for the ending banner.
    for (const std::string& line : linesOf(testing_support::readFile(ZenLog::getInstance()->getFileName())))
      result.push_back(line.rfind("---", 0) == 0 ? line : unstamped(line));
    return result;
  }

  std::string starting() { return "--- Starting session " + ZenLog::getInstance()->getSessionId() + " ---"; }
  // Call this while the logger lives: after destroyInstance, getInstance would supply a new logger
  // with another id.
  std::string ending() { return "--- Ending session " + ZenLog::getInstance()->getSessionId() + " ---"; }

  testing_support::TemporaryDirectory folder;
  std::vector<std::string> platformLines;
  platform::LogSink previousSink;
};

}  // namespace

TEST_F(ZenLogTest, SetMaskKeepsSinkBitsAndEnablesLevels8To64) {
  struct Case {
    uint32_t argument;
    uint32_t mask;
  };
  // Levels 8, 16, 32 and 64 add up to 0x78, which is set in each case: 3 gives 0x7B. Bit 0x80 is
  // dropped, so 0xFF gives 0x7F, while 0x100 stays.
  for (const Case& c : {Case{3, 0x7B}, Case{0xFF, 0x7F}, Case{0, 0x78}, Case{0x100, 0x178}}) {
    ZenLog::setMask(c.argument);
    EXPECT_EQ(ZenLog::getMask(), c.mask) << c.argument;
  }
  // The debug switch sets and clears bit 0x80, here on top of the 0x178 left by the last case.
  ZenLog::setDebug(true);
  EXPECT_EQ(ZenLog::getMask(), 0x1F8u);
  ZenLog::setDebug(false);
  EXPECT_EQ(ZenLog::getMask(), 0x178u);
}

TEST_F(ZenLogTest, InitialMaskSendsInformationToThePlatformLogOnly) {
  ZenLog::setMask(ZEN_LOG_TO_PLATFORM);
  EXPECT_EQ(ZenLog::getMask(), 0x7Au);
  ZENLOG(ZEN_LOG_DEBUG, "hidden %d", 1);
  ZENLOG(ZEN_LOG_INFO, "shown %d", 2);
  EXPECT_EQ(platformLines, (std::vector<std::string>{"shown 2"}));
  // Asking for the name does not create the file.
  EXPECT_FALSE(std::filesystem::exists(ZenLog::getInstance()->getFileName()));
}

TEST_F(ZenLogTest, FileNameAndBanners) {
  const std::string name = ZenLog::getInstance()->getFileName();
  EXPECT_TRUE(std::regex_match(name, std::regex(folder.str() + R"(/app_\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.log)")))
      << name;
  EXPECT_TRUE(std::regex_match(ZenLog::getInstance()->getSessionId(), std::regex("[0-9a-f]{16}")));

  ZENLOG(ZEN_LOG_ERROR, "first %s", "line");
  const std::string id = ZenLog::getInstance()->getSessionId();
  ZenLog::destroyInstance();
  const auto lines = linesOf(testing_support::readFile(name));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "--- Starting session " + id + " ---");
  EXPECT_EQ(unstamped(lines[1]), "first line");
  EXPECT_EQ(lines[2], "--- Ending session " + id + " ---");

  // A new logger draws a new session id.
  EXPECT_NE(ZenLog::getInstance()->getSessionId(), id);
}

TEST_F(ZenLogTest, CollapsesRepeatsBeforeTheNextMessage) {
  // The first is written and the other two are only counted; the summary comes out when a
  // different message arrives.
  for (int i = 0; i < 3; ++i) ZENLOG(ZEN_LOG_WARNING, "same");
  ZENLOG(ZEN_LOG_WARNING, "other");
  EXPECT_EQ(fileLines(), (std::vector<std::string>{starting(), "same", "Message \"same\" repeated 2 times", "other"}));
}

TEST_F(ZenLogTest, SummarisesPendingRepeatsBeforeTheClosingBanner) {
  // No other message follows, so destroying the logger has to write the summary: four calls make
  // one line and three repeats.
  for (int i = 0; i < 4; ++i) ZENLOG(ZEN_LOG_WARNING, "again");
  const std::string name = ZenLog::getInstance()->getFileName();
  const std::string end = ending();
  ZenLog::destroyInstance();
  const auto lines = linesOf(testing_support::readFile(name));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(unstamped(lines[2]), "Message \"again\" repeated 3 times");
  EXPECT_EQ(lines[3], end);
}

TEST_F(ZenLogTest, RotatesAfterMaxLinesAndForgetsTheLastMessage) {
  ZenLog::setMaxLines(2);
  // The first file takes a, b and c before the logger moves on. The second c is an ordinary line
  // in the new file, not a repeat, because the last message was forgotten.
  for (const char* text : {"a", "b", "c", "c", "d"}) ZENLOG(ZEN_LOG_INFO, "%s", text);
  // Both files can share a name when named in the same second; then the second continues the first.
  std::vector<std::string> all;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  // Banners are cut to 16 characters, which drops the session id.
  for (const std::string& name : names)
    for (const std::string& line : linesOf(testing_support::readFile(name)))
      all.push_back(line.rfind("---", 0) == 0 ? line.substr(0, 16) : unstamped(line));
  EXPECT_EQ(all, (std::vector<std::string>{"--- Starting ses", "a", "b", "c", "--- Ending sessi", "--- Starting ses",
                                           "c", "d"}));
}

TEST_F(ZenLogTest, CutsLongMessagesInTheFileOnly) {
  ZenLog::setMask(ZEN_LOG_TO_FILE | ZEN_LOG_TO_PLATFORM);
  const std::string message(2000, 'm');
  ZENLOG(ZEN_LOG_INFO, "%s", message.c_str());
  // Index 1 skips the starting banner. Of the 2000 characters 1023 remain, and the platform line
  // is cut at the same length.
  EXPECT_EQ(fileLines().at(1), std::string(1023, 'm'));
  ASSERT_EQ(platformLines.size(), 1u);
  EXPECT_EQ(platformLines[0], std::string(1023, 'm'));
}

TEST_F(ZenLogTest, EverySinkGetsTheWholeArgumentList) {
  ZenLog::setMask(ZEN_LOG_TO_FILE | ZEN_LOG_TO_PLATFORM | ZEN_LOG_TO_CONSOLE);
  testing::internal::CaptureStdout();
  // Formatting uses up a va_list, so each sink needs its own; strings mixed with a number would
  // expose a sink that starts from a used one.
  ZENLOG(ZEN_LOG_INFO, "%s=%d %s", "value", 42, "end");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fileLines().at(1), "value=42 end");
  EXPECT_EQ(platformLines, (std::vector<std::string>{"value=42 end"}));
  EXPECT_NE(console.find("value=42 end\n"), std::string::npos) << console;
}

TEST_F(ZenLogTest, PrunesToTheNewestTenBeforeOpening) {
  for (int second = 10; second < 22; ++second) {
    std::ofstream(folder.path() / ("app_2020-01-01_00.00." + std::to_string(second) + ".log")) << "old\n";
  }
  ZENLOG(ZEN_LOG_INFO, "new");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Twelve old files, seconds 10 to 21, shrink to the ten from 12 on, and the new file makes
  // eleven.
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), "app_2020-01-01_00.00.12.log");
  EXPECT_EQ(names.back(), std::filesystem::path(ZenLog::getInstance()->getFileName()).filename());
}

TEST_F(ZenLogTest, TenEntriesInAllAreNotPruned) {
  for (int second = 10; second < 18; ++second)
    std::ofstream(folder.path() / ("app_2020-01-01_00.00." + std::to_string(second) + ".log")) << "old\n";
  // With "." and ".." the folder holds exactly 10 entries.
  ZENLOG(ZEN_LOG_INFO, "new");
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++count;
  // Eight old files plus the new one.
  EXPECT_EQ(count, 9u);
}

// A folder is made, with its missing parents, as soon as it is named, before any line; the file goes into the
// folder last named.
TEST_F(ZenLogTest, TheFolderIsMadeWhenNamed) {
  const std::filesystem::path logs = folder.path() / "later" / "logs";
  ZenLog::setDirectory(logs.string());
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_TRUE(std::filesystem::is_empty(logs));
  const std::filesystem::path other = folder.path() / "other";
  ZenLog::setDirectory(other.string());
  EXPECT_TRUE(std::filesystem::is_directory(other));
  ZenLog::setMask(ZEN_LOG_TO_FILE);
  ZENLOG(ZEN_LOG_ERROR, "first");
  EXPECT_EQ(std::filesystem::path(ZenLog::getInstance()->getFileName()).parent_path(), other);
  EXPECT_TRUE(std::filesystem::exists(ZenLog::getInstance()->getFileName()));
  EXPECT_TRUE(std::filesystem::is_empty(logs));

  // One that cannot be made is reported at once.
  const std::filesystem::path aFile = folder.path() / "a-file";
  testing_support::writeFile(aFile, "");
  ZenLog::setDirectory((aFile / "logs").string());
  // The report reaches the platform log although the mask now names only the file.
  const std::string reported = "Unable to create directory " + (aFile / "logs").string() + "/ (Not a directory)";
  EXPECT_TRUE(std::any_of(platformLines.begin(), platformLines.end(),
                          [&](const std::string& line) { return line.find(reported) != std::string::npos; }))
      << testing::PrintToString(platformLines);
}

TEST_F(ZenLogTest, UnopenableFileSwitchesTheFileSinkOff) {
  ZenLog::setDirectory(folder.str() + "/blocked");
  // Naming the folder has already created it, so a plain file must take its place for the opening
  // to fail.
  std::filesystem::remove_all(folder.path() / "blocked");
  std::ofstream(folder.path() / "blocked") << "a file where the folder should be";
  ZENLOG(ZEN_LOG_ERROR, "lost");
  EXPECT_EQ(ZenLog::getMask() & ZEN_LOG_TO_FILE, 0u);
  ASSERT_FALSE(platformLines.empty());
  EXPECT_EQ(platformLines.back().rfind("Unable to create file ", 0), 0u) << platformLines.back();
}

TEST_F(ZenLogTest, DefaultFileIsInTheCurrentFolder) {
  ZenLog::setDirectory("");
  ZenLog::setRelativeDirectory("");
  // With neither folder set, the name starts with log_ and has no path before it.
  EXPECT_TRUE(std::regex_match(ZenLog::getInstance()->getFileName(),
                               std::regex(R"(log_\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.log)")));
}
