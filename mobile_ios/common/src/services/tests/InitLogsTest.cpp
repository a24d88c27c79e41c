/*
 * Checks what initLogs() does at start-up: the report it writes, the audio sample rate it settles
 * on, its decision whether the network is IPv6-only, and the removal of old log files. The results
 * land in process-wide settings and singletons, so the fixture resets these around each test and
 * gives the logger a data folder of its own. Tests first prepare the hardware rate, the
 * connectivity host or the existing files, then call initLogs() and read the outcome through the
 * getters or the log. The network cases use loopback servers that accept or refuse one address
 * family.
 */
#include "AppSettings.h"
#include "AudioSession.h"
#include "DataDirectory.h"
#include "DeviceInfo.h"
#include "Helpers.h"
#include "LogCapture.h"
#include "Paths.h"
#include "SocketTestSupport.h"
#include "TelephonySdk.h"
#include "TestSupport.h"
#include "ZenLog.h"
#include "ZenSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testing_support::LogCapture;
using testing_support::LoopbackServer;
using testing_support::TemporaryDirectory;

// A TCP port listening on ::1 only, with the same port bound but not listening on 127.0.0.1, so that IPv4 is
// refused there whatever else runs on the machine. Not listening when the machine has no IPv6 loopback.
class IPv6OnlyServer {
 public:
  IPv6OnlyServer() {
    // The system picks the port on ::1, and the same number may be taken on 127.0.0.1. Up to 20
    // ports are tried before giving up with "listening" still false.
    for (int attempt = 0; attempt < 20 && !listening; ++attempt) {
      closeAll();
      ipv6 = ::socket(AF_INET6, SOCK_STREAM, 0);
      // Keeps the socket to IPv6 alone, so that it does not claim the IPv4 side of the port that
      // the second socket binds below.
      const int on = 1;
      ::setsockopt(ipv6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      // The zeroed address leaves the port at 0, which asks the system for a free one;
      // getsockname() then tells which it chose.
      sockaddr_in6 address6{};
      address6.sin6_family = AF_INET6;
      address6.sin6_addr = in6addr_loopback;
      // Without an IPv6 loopback another attempt would not help, so this returns at once; the
      // destructor closes the socket.
      if (::bind(ipv6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0) return;
      socklen_t length = sizeof address6;
      ::getsockname(ipv6, reinterpret_cast<sockaddr*>(&address6), &length);
      port = ntohs(address6.sin6_port);

      ipv4 = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address4{};
      address4.sin_family = AF_INET;
      address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address4.sin_port = htons(port);
      // The port is in use on IPv4: start over with a new one. The next round closes both sockets
      // first.
      if (::bind(ipv4, reinterpret_cast<sockaddr*>(&address4), sizeof address4) != 0) continue;
      listening = ::listen(ipv6, 16) == 0;
    }
  }
  ~IPv6OnlyServer() { closeAll(); }
  // A copy would close the same descriptors a second time.
  IPv6OnlyServer(const IPv6OnlyServer&) = delete;
  IPv6OnlyServer& operator=(const IPv6OnlyServer&) = delete;

  // Must be checked before "port" is used: the port can be set even though the server never came
  // to listen.
  bool listening = false;
  uint16_t port = 0;

 private:
  void closeAll() {
    if (ipv6 >= 0) ::close(ipv6);
    if (ipv4 >= 0) ::close(ipv4);
    // Resetting to -1 lets this run again, in the next attempt or the destructor, without closing
    // a descriptor twice.
    ipv6 = ipv4 = -1;
  }

  int ipv6 = -1;
  int ipv4 = -1;
};

// A data folder of its own, the logger writing to a file there, and the connectivity check on a refused
// loopback port.
class InitLogsTest : public testing::Test {
 protected:
  void SetUp() override {
    ZenLog::destroyInstance();
    platform::setApplicationSupportDirectory(data.str());
    ZenSocket::resetNetworkCompatibility();
    settings::setConnectivityCheck("127.0.0.1", refused.port);
  }

  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the logger is gone before its
    // data folder is.
    ZenLog::destroyInstance();
    ZenLog::setDirectory("");
    platform::setApplicationSupportDirectory("");
    platform::AudioSession::shared().setHardwareRate(platform::AudioSession::kDefaultHardwareRate);
    ZenSocket::resetNetworkCompatibility();
    settings::resetToDefaults();
    unsetenv("NSZombieEnabled");
  }

  // Log files with names that sort by their number.
  void addLogFiles(int count) {
    std::filesystem::create_directories(getLogsFolder());
    for (int number = 1; number <= count; ++number) {
      char name[32];
      // The zero padding makes the order of names match the order of numbers: "02" sorts before
      // "10", while "2" would not.
      std::snprintf(name, sizeof name, "log_2019-01-%02d.log", number);
      testing_support::writeFile(std::filesystem::path(getLogsFolder()) / name, "old");
    }
  }

  static std::vector<std::string> logFileNames() {
    std::vector<std::string> names;
    // No log files come back as an empty optional, which becomes an empty list here.
    for (const auto& path : listLogFiles().value_or(std::vector<std::string>{}))
      names.push_back(std::filesystem::path(path).filename().string());
    return names;
  }

  TemporaryDirectory data;
  LoopbackServer refused{LoopbackServer::RefusingIPv4};
};

// The messages of a log file, without their time stamps.
std::vector<std::string> messagesOf(const std::string& text) {
  std::vector<std::string> messages;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    // A last line without a newline ends with the text; the next start is then past the end and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t stamp = line.find("] ");
    if (line.starts_with("[") && stamp != std::string::npos) messages.push_back(line.substr(stamp + 2));
  }
  return messages;
}

TEST_F(InitLogsTest, WritesTheStartUpReportInOrderIntoTheLogsFolder) {
  LogCapture capture;
  ZenLog::setMask(ZEN_LOG_TO_FILE);
  // Both families reach it: the check logs no error of its own.
  LoopbackServer reached(LoopbackServer::ListeningDualStack);
  settings::setConnectivityCheck("127.0.0.1", reached.port);
  platform::AudioSession::shared().setHardwareRate(44100);
  setenv("NSZombieEnabled", "YES", 1);

  EXPECT_TRUE(initLogs());

  const auto newest = getNewestLogFile();
  ASSERT_TRUE(newest);
  EXPECT_EQ(std::filesystem::path(*newest).parent_path(), std::filesystem::path(data.path() / "Mobile" / "logs"));
  const auto text = getNewestLogText();
  ASSERT_TRUE(text);

  using platform::DeviceInfo;
  const std::string machine = DeviceInfo::machine();
  // Identifiers that getDeviceModelName() does not know come back unchanged, so on such a build
  // machine the identifier itself is expected.
  const std::string model = machine == "x86_64" ? "Simulator (x86_64)" : machine;
  // The whole report is compared, so an additional, missing or reordered message fails the test.
  // The battery level is a fraction, turned into a percentage and cut to a whole number.
  const std::vector<std::string> expected = {
      "Writting logs in " + getLogsFolder(),
      "Loading ARM64 library",
      "64bits system: yes",
      "Package: " + platform::bundleIdentifier() + " 1.7.1490 (2019-07-18 12:54:37)",
      "Twilio: " + platform::TelephonyDevice::version(),
      "Device: " + DeviceInfo::hostName() + " (" + model + ")",
      "OS: " + DeviceInfo::systemName() + " " + DeviceInfo::systemVersion(),
      "Battery level: " + std::to_string(static_cast<int>(DeviceInfo::current().batteryLevel() * 100)) + "%",
      "Hardware sample rate: 44100 Hz forcing it to 44100 Hz",
      "Warning: NSZombieEnabled/NSAutoreleaseFreedObjectCheckEnabled enabled!",
  };
  EXPECT_EQ(messagesOf(*text), expected);
  EXPECT_EQ(getAudioSampleRate(), 44100u);
}

TEST(DeviceModelTest, MachineIdentifiersNameTheirModel) {
  EXPECT_EQ(getDeviceModelName("x86_64"), "Simulator (x86_64)");
  EXPECT_EQ(getDeviceModelName("iPhone10,6"), "iPhone X");
  EXPECT_EQ(getDeviceModelName("iPad7,1"), "iPad Pro (12.9-inch, 2nd generation)");
  EXPECT_EQ(getDeviceModelName("Watch1,2"), "Apple Watch");
  EXPECT_EQ(getDeviceModelName("aarch64"), "aarch64");
  EXPECT_EQ(getDeviceModelName(""), "");
}

TEST_F(InitLogsTest, A16000HzHardwareRateIsUsedAs48000) {
  struct Case {
    double hardware;
    uint32_t used;
  };
  // 16000 alone is replaced. 8000 is lower still and stays as it is, so the rule is not a minimum
  // rate.
  for (const Case& c : {Case{16000, 48000}, Case{44100, 44100}, Case{48000, 48000}, Case{8000, 8000}}) {
    LogCapture capture;
    platform::AudioSession::shared().setHardwareRate(c.hardware);
    initLogs();
    EXPECT_EQ(getAudioSampleRate(), c.used) << c.hardware;
    const std::string line = "Hardware sample rate: " + std::to_string(static_cast<uint32_t>(c.hardware)) +
                             " Hz forcing it to " + std::to_string(c.used) + " Hz";
    EXPECT_TRUE(capture.contains(line)) << line;
  }
}

TEST_F(InitLogsTest, TheNetworkIsIPv6OnlyWhenOnlyIPv6ReachesTheHost) {
  LogCapture capture;
  LoopbackServer ipv4(LoopbackServer::ListeningIPv4);
  settings::setConnectivityCheck("127.0.0.1", ipv4.port);
  // Set to the opposite of the expected answer, so the check passes only if initLogs() really
  // writes the result.
  setIPv6OnlyNetwork(true);
  initLogs();
  EXPECT_FALSE(isIPv6OnlyNetwork());

  IPv6OnlyServer ipv6;
  if (!ipv6.listening) GTEST_SKIP() << "no IPv6 loopback on this machine";
  settings::setConnectivityCheck("::1", ipv6.port);
  initLogs();
  EXPECT_TRUE(isIPv6OnlyNetwork());

  // Neither family reaches the host: not IPv6-only.
  settings::setConnectivityCheck("127.0.0.1", refused.port);
  // The flag is still true from the step before, so this also shows that a later check clears it.
  initLogs();
  EXPECT_FALSE(isIPv6OnlyNetwork());
}

TEST_F(InitLogsTest, KeepsTheTenNewestLogFiles) {
  LogCapture capture;
  addLogFiles(12);
  initLogs();
  std::vector<std::string> expected;
  // Of twelve files, numbers 1 and 2 go and 3 to 12 stay. The comparison also requires the list to
  // come back with the oldest first.
  for (int number = 3; number <= 12; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "log_2019-01-%02d.log", number);
    expected.push_back(name);
  }
  EXPECT_EQ(logFileNames(), expected);
}

TEST_F(InitLogsTest, TenLogFilesAreLeftAlone) {
  LogCapture capture;
  // Exactly at the limit: the first file must survive, where an eleventh file would have pushed it
  // out.
  addLogFiles(10);
  initLogs();
  EXPECT_EQ(logFileNames().size(), 10u);
  EXPECT_EQ(logFileNames().front(), "log_2019-01-01.log");
}

TEST_F(InitLogsTest, NoLogFilesIsNone) {
  EXPECT_FALSE(listLogFiles());
  EXPECT_FALSE(getNewestLogFile());
  EXPECT_FALSE(getNewestLogText());
  std::filesystem::create_directories(getLogsFolder());
  // An existing but empty folder gives the same answer as a missing one: no value, rather than an
  // empty list.
  EXPECT_FALSE(listLogFiles());
}

}  // namespace
