/*
 * Checks two process-wide settings, the data folder and the log sink, each of which the tests put
 * back after changing it.
 */
#include "DataDirectory.h"
#include "PlatformLog.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DataDirectory, FollowsXdgThenHomeUnlessOverridden) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned; the pointer itself then
  // only tells whether the variable was set.
  const std::string xdg = savedXdg ? savedXdg : "";

  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(platform::applicationSupportDirectory(), "/tmp/xdg-data");

  // A relative XDG value is invalid and ignored.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(platform::applicationSupportDirectory(), "/home/someone/.local/share");

  platform::setApplicationSupportDirectory("/tmp/override");
  EXPECT_EQ(platform::applicationSupportDirectory(), "/tmp/override");
  // An empty path drops the override, and lookup goes back to HOME.
  platform::setApplicationSupportDirectory("");
  EXPECT_EQ(platform::applicationSupportDirectory(), "/home/someone/.local/share");

  if (savedXdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST(PlatformLog, SinkCanBeReplacedAndRestored) {
  std::vector<std::string> lines;
  auto previous = platform::setLogSink([&](const std::string& line) { lines.push_back(line); });
  platform::writeLog("hello");
  // Must happen before lines goes out of scope, since the sink holds a reference to it.
  platform::setLogSink(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"hello"}));
}
