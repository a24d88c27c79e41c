/*
 * Checks how the command line's options are read, refused and put in force. The parsing tests pass
 * argument lists, without the program's name, to AppOptions::parse and look at the fields or at
 * the error's text. The applying tests go on to apply() and look for its effects where they land:
 * the settings, the fake conference client and the audio device control. Those outlast a single
 * test, so a fixture sets them up and puts them back.
 */
#include "AppOptions.h"
#include "AppSettings.h"
#include "AudioDeviceControl.h"
#include "FakeVisioClient.h"
#include "IVisioClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using platform::NetworkStatus;

// Mixes the two forms, a value as the next argument and a value after an equals sign, in one line,
// so reading one form must not upset the option that follows.
TEST(AppOptionsTest, ReadsEachOptionInBothForms) {
  const AppOptions options = AppOptions::parse({
      "--web-service",
      "https://127.0.0.1:8443/login.php",
      "--check-host=[::1]:8080",
      "--media-port",
      "0",
      "--stun-port=12000",
      "--whiteboard-port",
      "65535",
      "--network=mobile",
      "--tone",
      "440.5",
      "--record-audio=/tmp/played.wav",
      "--screenshots",
      "/tmp/shots",
  });
  EXPECT_EQ(options.webServiceLoginAddress, "https://127.0.0.1:8443/login.php");
  // The brackets keep the address's own colons apart from the one before the port: [::1]:8080
  // gives the host ::1 and the port 8080.
  EXPECT_EQ(options.connectivityCheck, (AppOptions::HostAndPort{"::1", 8080}));
  // Zero is a given value here, not an absent one: the field holds 0 instead of being empty.
  EXPECT_EQ(options.localMediaPort, 0);
  EXPECT_EQ(options.stunPort, 12000);
  EXPECT_EQ(options.whiteboardPort, 65535);
  EXPECT_EQ(options.network, NetworkStatus::kReachableViaWWAN);
  // 440.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(options.toneHertz, 440.5);
  EXPECT_EQ(options.recordAudio, "/tmp/played.wav");
  EXPECT_EQ(options.screenshots, "/tmp/shots");
}

TEST(AppOptionsTest, NothingGivenKeepsEveryDefault) {
  const AppOptions options = AppOptions::parse({});
  // The fields are optionals, so this asks whether each was given, not what it holds: a port of 0
  // would count as given.
  EXPECT_FALSE(options.webServiceLoginAddress || options.connectivityCheck || options.localMediaPort ||
               options.stunPort || options.whiteboardPort || options.network || options.toneHertz ||
               options.recordAudio || options.screenshots);
}

// The name system is accepted but leaves the status empty, just as if the option were not given;
// main then makes its Reachability without a fixed status.
TEST(AppOptionsTest, NetworkStatusesByName) {
  const struct {
    const char* value;
    std::optional<NetworkStatus> status;
  } cases[] = {
      {"wifi", NetworkStatus::kReachableViaWiFi},
      {"mobile", NetworkStatus::kReachableViaWWAN},
      {"none", NetworkStatus::kNotReachable},
      {"system", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.value);
    EXPECT_EQ(AppOptions::parse({"--network", test.value}).network, test.status);
  }
}

// Passing over an option means passing over its value too: left in place, /tmp/data would be
// refused as an unexpected argument. The network option comes last to show that reading went on
// correctly to the end.
TEST(AppOptionsTest, ThePlatformsFolderOptionsArePassedOver) {
  const AppOptions options = AppOptions::parse({"--data-root", "/tmp/data", "--resources=/tmp/resources", "--ca-file",
                                                "/tmp/ca.pem", "--config-root", "/tmp/config", "--network", "none"});
  EXPECT_EQ(options.network, NetworkStatus::kNotReachable);
}

// The cases sit at the edges of what is accepted. A port to connect to starts at 1 while a local
// one may be 0; a number must fill its whole value, so "12 " and 440Hz are refused; nan needs its
// own case because it compares false with both bounds. An option's name is not taken as the value
// of the one before it, as --data-root followed by --network shows.
TEST(AppOptionsTest, RefusesWhatItCannotUseWithAClearError) {
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--colour", "red"}, "unknown option --colour"},
      {{"stray"}, "unexpected argument stray"},
      {{"--tone"}, "--tone needs a value (HZ)"},
      {{"--web-service", "http://127.0.0.1/login.php"}, "not an https address"},
      {{"--web-service=https://"}, "not an https address"},
      {{"--check-host", "localhost"}, "not HOST:PORT"},
      {{"--check-host", ":80"}, "not HOST:PORT"},
      {{"--check-host", "localhost:0"}, "not a whole number from 1 to 65535"},
      {{"--check-host", "localhost:http"}, "not a whole number from 1 to 65535"},
      {{"--media-port", "65536"}, "not a whole number from 0 to 65535"},
      {{"--stun-port", "-1"}, "not a whole number from 0 to 65535"},
      {{"--whiteboard-port", "12 "}, "not a whole number from 0 to 65535"},
      {{"--whiteboard-port="}, "not a whole number from 0 to 65535"},
      {{"--network", "cable"}, "not one of wifi, mobile, none, system"},
      {{"--tone", "0"}, "not a frequency above 0 and up to 20000 Hz"},
      {{"--tone", "20001"}, "not a frequency above 0 and up to 20000 Hz"},
      {{"--tone", "nan"}, "not a frequency above 0 and up to 20000 Hz"},
      {{"--tone", "440Hz"}, "not a frequency above 0 and up to 20000 Hz"},
      {{"--record-audio="}, "no file named"},
      {{"--screenshots", ""}, "no folder named"},
      {{"--data-root"}, "--data-root needs a value (DIR)"},
      {{"--data-root", "--network", "wifi"}, "--data-root needs a value (DIR)"},
      {{"--ca-file="}, "no file named"},
      {{"--config-root", ""}, "no folder named"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments.front());
    try {
      AppOptions::parse(test.arguments);
      // Reached only when parse throws nothing, which would otherwise pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const AppOptionsError& error) {
      // Looks for the expected words anywhere in the message, so the text around them may change
      // without breaking the case.
      EXPECT_NE(std::string(error.what()).find(test.error), std::string::npos) << error.what();
    }
  }
}

TEST(AppOptionsTest, HelpIsAskedAnywhereOnTheLine) {
  EXPECT_FALSE(AppOptions::parse({"--network", "wifi"}).helpAsked);
  EXPECT_TRUE(AppOptions::parse({"--network", "wifi", "--help"}).helpAsked);
}

// The list is kept by hand and includes the folder options that parse passes over: a new option is
// checked here only once it is added.
TEST(AppOptionsTest, UsageNamesEveryOption) {
  const std::string usage = AppOptions::usage();
  for (const char* name : {"--web-service", "--check-host", "--media-port", "--stun-port", "--whiteboard-port",
                           "--network", "--tone", "--record-audio", "--screenshots", "--scenario", "--record", "--name",
                           "--data-root", "--config-root", "--resources", "--ca-file", "--help"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// Surrounds each applying test with a fake client and a reset audio control. The client is set
// before apply() runs, as the ports go to the client, and is withdrawn in the destructor's body,
// while the fake still exists. The settings are put back too, so that an address given in one test
// does not reach the next.
class AppOptionsApplyTest : public ::testing::Test {
 protected:
  AppOptionsApplyTest() {
    setVisioClient(&visio);
    platform::AudioDeviceControl::reset();
  }
  ~AppOptionsApplyTest() override {
    setVisioClient(nullptr);
    platform::AudioDeviceControl::reset();
    settings::resetToDefaults();
  }

  testing_support::FakeVisioClient visio;
  testing_support::TemporaryDirectory folder;
};

TEST_F(AppOptionsApplyTest, PutsTheAddressesPortsAndAudioInForce) {
  const std::string recording = (folder.path() / "played.wav").string();
  AppOptions::parse({"--web-service", "https://127.0.0.1:8443/login.php", "--check-host", "127.0.0.1:9000",
                     "--media-port", "0", "--stun-port", "1", "--whiteboard-port", "2", "--tone", "1000",
                     "--record-audio", recording})
      .apply();

  EXPECT_EQ(settings::webServiceLoginAddress(), "https://127.0.0.1:8443/login.php");
  EXPECT_EQ(settings::connectivityCheckHost(), "127.0.0.1");
  EXPECT_EQ(settings::connectivityCheckPort(), 9000);
  // The whole list is compared, so the ports must arrive in this order and with no other call to
  // the client.
  EXPECT_EQ(visio.calls(), (std::vector<testing_support::FakeVisioCall>{
                               {"setLocalMediaPort", {"0"}}, {"setStunPort", {"1"}}, {"setWhiteboardPort", {"2"}}}));
  // A 1000 Hz sine at 8000 Hz: a period of 8 samples, so samples 4 apart are opposite and not silent.
  std::array<int16_t, 8> samples{};
  platform::AudioDeviceControl::inputSource().fill(0, 8000, samples);
  // Silence would satisfy the comparison of opposites below, so at least one sample has to be
  // above zero.
  EXPECT_NE(*std::max_element(samples.begin(), samples.end()), 0);
  // Four samples are half a period, which turns the sign: sample 1 at 45 degrees is the opposite
  // of sample 5 at 225. The tolerance of 1 allows for rounding to whole numbers.
  for (size_t at = 0; at < 4; ++at) EXPECT_NEAR(samples[at], -samples[at + 4], 1) << at;

  auto& sink = platform::AudioDeviceControl::recording();
  ASSERT_TRUE(sink.begin(8000));
  const std::array<int16_t, 4> played{1, 2, 3, 4};
  sink.record(0, played);
  // The recording is ended before the file is measured, so that its size is the finished one.
  sink.end();
  // The four samples take 8 bytes; a larger file shows that they were written along with something
  // more, such as a header.
  EXPECT_GT(std::filesystem::file_size(recording), played.size() * sizeof(int16_t));
}

TEST_F(AppOptionsApplyTest, WithoutOptionsNothingChanges) {
  AppOptions::parse({}).apply();
  EXPECT_TRUE(visio.calls().empty());
  // Starts from the known defaults, so that the address read next is the default one and the
  // second apply() can be compared with it.
  settings::resetToDefaults();
  const std::string defaultAddress = settings::webServiceLoginAddress();
  AppOptions::parse({}).apply();
  EXPECT_EQ(settings::webServiceLoginAddress(), defaultAddress);
  std::array<int16_t, 8> samples{};
  platform::AudioDeviceControl::inputSource().fill(0, 8000, samples);
  // With no tone given, the input source the fixture reset yields silence.
  EXPECT_EQ(samples, (std::array<int16_t, 8>{}));
}

}  // namespace
