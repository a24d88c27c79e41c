/*
 * Checks what DeviceInfo derives from its surroundings: languages from environment variables,
 * battery levels from a folder of power supplies, and facts about the running system. The battery
 * tests build that folder in a temporary directory and hand its path to the device. A fake clock
 * and a scoped main loop then let minutes of monitoring pass without waiting, and level changes
 * arrive through the default notification center. Monitoring has to be on before a level can be
 * read or a change posted.
 */
#include "DeviceInfo.h"
#include "FakeClock.h"
#include "MainLoopDriver.h"
#include "NotificationCenter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DeviceInfo;

TEST(DeviceInfo, PreferredLanguagesFromTheEnvironment) {
  struct Case {
    const char* language;
    const char* all;
    const char* messages;
    const char* lang;
    std::vector<std::string> expected;
  };
  // LANGUAGE wins over LC_ALL, then LC_MESSAGES, then LANG, and an empty LANGUAGE counts as unset.
  // Codeset and modifier are cut and the underscore becomes a hyphen, so "de_DE.UTF-8@euro" gives
  // "de-DE". Empty entries between colons are dropped, and C, POSIX or nothing at all gives "en".
  const Case cases[] = {
      {"fr_CA:de", nullptr, nullptr, "en_US.UTF-8", {"fr-CA", "de"}},
      {"", nullptr, nullptr, "C", {"en"}},
      {nullptr, nullptr, nullptr, nullptr, {"en"}},
      {nullptr, nullptr, nullptr, "POSIX", {"en"}},
      {nullptr, "de_DE.UTF-8@euro", "fr_FR", "it_IT", {"de-DE"}},
      {nullptr, nullptr, "fr_FR.ISO-8859-1", "it_IT", {"fr-FR"}},
      {":es::pt_BR:", nullptr, nullptr, nullptr, {"es", "pt-BR"}},
  };
  // Holds copies, since the pointers from getenv may not survive setenv. An empty optional marks a
  // variable that was unset, which differs from one set to an empty text.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const auto& test : cases) {
    const std::pair<const char*, const char*> variables[] = {
        {"LANGUAGE", test.language}, {"LC_ALL", test.all}, {"LC_MESSAGES", test.messages}, {"LANG", test.lang}};
    for (const auto& [name, value] : variables) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    EXPECT_EQ(DeviceInfo::preferredLanguages(), test.expected) << (test.language ? test.language : "");
  }
  for (const auto& [name, value] : saved) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
}

class BatteryTest : public ::testing::Test {
 protected:
  void addSupply(const std::string& name, const std::string& type, const std::string& capacity) {
    fs::create_directories(supplies.path() / name);
    testing_support::writeFile(supplies.path() / name / "type", type + "\n");
    testing_support::writeFile(supplies.path() / name / "capacity", capacity + "\n");
  }

  testing_support::TemporaryDirectory supplies;
  // Members are destroyed in reverse order, so the loop goes before the fake clock and the clock
  // before the folder.
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
};

TEST_F(BatteryTest, LevelFromTheFirstBatteryWhileMonitored) {
  DeviceInfo device(supplies.path());
  device.setBatteryMonitoringEnabled(true);
  EXPECT_EQ(device.batteryLevel(), -1);
  addSupply("AC", "Mains", "100");
  addSupply("BAT1", "Battery", "80");
  // BAT0 is added after BAT1 and still supplies the level, so the order of creation does not
  // decide. The mains supply's 100 is passed over because of its type.
  addSupply("BAT0", "Battery", "57");
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.57f);
  // A capacity that is no number disqualifies BAT0, and the level falls to BAT1's 80 percent.
  addSupply("BAT0", "Battery", "garbage");
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.80f);
  device.setBatteryMonitoringEnabled(false);
  EXPECT_EQ(device.batteryLevel(), -1);
}

TEST_F(BatteryTest, ChangesArePostedOnTheMainLoop) {
  addSupply("BAT0", "Battery", "57");
  DeviceInfo device(supplies.path());
  std::vector<float> seen;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The callback refers to locals of this test, so the observer is removed at the end, before they
  // go out of scope.
  center.observe(this, platform::notifications::kBatteryLevelDidChange, &device, [&](const platform::Notification&) {
    EXPECT_TRUE(loop->isMainThread());
    seen.push_back(device.batteryLevel());
  });
  device.setBatteryMonitoringEnabled(true);
  testing_support::runFor(*loop, *clock, 5min);
  // Five minutes with the level still at 57 post nothing: a notification needs a change, not just
  // another look.
  EXPECT_TRUE(seen.empty());
  addSupply("BAT0", "Battery", "56");
  testing_support::runFor(*loop, *clock, 5min);
  // One drop from 57 to 56 is posted once, however long the loop runs on afterwards.
  EXPECT_EQ(seen, (std::vector<float>{0.56f}));
  device.setBatteryMonitoringEnabled(false);
  // Switching monitoring off must leave no timer in the loop.
  EXPECT_EQ(loop->nextDeadline(), std::nullopt);
  center.removeAll(this);
}

TEST(DeviceInfo, SystemFactsAndRecordedSettings) {
  EXPECT_FALSE(DeviceInfo::hostName().empty());
  EXPECT_EQ(DeviceInfo::systemName(), "Linux");
  EXPECT_FALSE(DeviceInfo::systemVersion().empty());
  EXPECT_FALSE(DeviceInfo::machine().empty());
  EXPECT_TRUE(DeviceInfo::multitaskingSupported());
  DeviceInfo device;
  EXPECT_EQ(device.idiom(), platform::DeviceIdiom::kPhone);
  device.setIdiom(platform::DeviceIdiom::kTablet);
  EXPECT_EQ(device.idiom(), platform::DeviceIdiom::kTablet);
  EXPECT_FALSE(device.proximityMonitoringEnabled());
  device.setProximityMonitoringEnabled(true);
  EXPECT_TRUE(device.proximityMonitoringEnabled());
}

}  // namespace
