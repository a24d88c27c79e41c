/*
 * Drives a telephony device whose connects follow scripted outcomes, with a fake clock and main
 * loop supplying the time. A connect returns its connection at once, or null if refused; what
 * becomes of it reaches the delegate later, when the loop runs. The tests therefore connect, run
 * the loop for some fake seconds and compare what the delegate and the device recorded with exact
 * lists.
 */
#include "FakeClock.h"
#include "MainLoopDriver.h"
#include "TelephonySdk.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::TelephonyConnection;
using platform::TelephonyDevice;
using platform::TelephonyScript;
using Outcome = TelephonyScript::Outcome;

class RecordingDelegate : public platform::TelephonyDelegate {
 public:
  void connectionDidConnect(TelephonyConnection& connection) override { record("connected", connection); }
  void connectionDidDisconnect(TelephonyConnection& connection) override { record("disconnected", connection); }
  void connectionDidFail(TelephonyConnection& connection, const platform::TelephonyError& error) override {
    record("failed " + std::to_string(error.code) + " " + error.domain + " " + error.description, connection);
  }

  std::vector<std::string> events;

 private:
  void record(const std::string& event, TelephonyConnection& connection) {
    // The called party tells the events of several calls apart; at() throws if a connect gave no
    // "To".
    events.push_back(event + " " + connection.parameters().at("To"));
  }
};

class TelephonySdkTest : public ::testing::Test {
 protected:
  // Scripts and recorded calls are static, so they are cleared before and after each test to keep
  // one test's leftovers from the next.
  TelephonySdkTest() { TelephonyDevice::clearScriptsAndCalls(); }
  ~TelephonySdkTest() override { TelephonyDevice::clearScriptsAndCalls(); }

  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST(TelephonyCapabilities, ReadFromTheToken) {
  // The order of the fields is free and a missing one means no; "out=10" must not pass for
  // "out=1".
  const struct {
    const char* token;
    bool outgoing;
    bool incoming;
  } cases[] = {{"tok;out=1;in=0", true, false},
               {"tok;out=0;in=1", false, true},
               {"tok;in=1;out=1", true, true},
               {"tok", false, false},
               {"", false, false},
               {"tok;out=10", false, false}};
  for (const auto& test : cases) {
    const auto capabilities = TelephonyDevice::capabilitiesOf(test.token);
    EXPECT_EQ(capabilities.outgoing, test.outgoing) << test.token;
    EXPECT_EQ(capabilities.incoming, test.incoming) << test.token;
  }
}

TEST_F(TelephonySdkTest, ScriptedConnectsTellTheDelegateOnTheMainLoop) {
  TelephonyDevice device("tok;out=1;in=0", delegate);
  EXPECT_TRUE(device.capabilities().outgoing);
  device.updateToken("tok;out=0;in=1");
  EXPECT_FALSE(device.capabilities().outgoing);

  // Each connect below takes the next script: the first is refused, the second connects after 500
  // ms, the third fails after 100 ms, and the fourth connects after 200 ms and hangs up later.
  TelephonyDevice::scriptConnect({Outcome::kRefuse, 0ms, 0ms, {}});
  TelephonyDevice::scriptConnect({Outcome::kConnect, 500ms, 0ms, {}});
  TelephonyDevice::scriptConnect({Outcome::kFail, 100ms, 0ms, {31005, "SignalingErrorDomain", "connection refused"}});
  TelephonyDevice::scriptConnect({Outcome::kConnectThenHangUp, 200ms, 1s, {}});
  EXPECT_EQ(device.connect({{"To", "refused"}}, delegate), nullptr);
  const auto slow = device.connect({{"To", "0612345678"}, {"caller", "%2B33612345678"}}, delegate);
  ASSERT_NE(slow, nullptr);
  EXPECT_EQ(slow->parameters().at("caller"), "%2B33612345678");
  device.connect({{"To", "failing"}}, delegate);
  device.connect({{"To", "room"}}, delegate);
  EXPECT_TRUE(delegate->events.empty());
  testing_support::runFor(*loop, *clock, 5s);
  // Events come by due time, not by order of connecting: the failure at 100 ms, room at 200 ms,
  // the slow call at 500 ms, then the hang-up.
  EXPECT_EQ(delegate->events,
            (std::vector<std::string>{"failed 31005 SignalingErrorDomain connection refused failing", "connected room",
                                      "connected 0612345678", "disconnected room"}));
  device.disconnect(slow);
  // The repeated disconnect is recorded as a call but tells the delegate nothing, hence five
  // events and two "disconnect" entries.
  device.disconnect(slow);
  testing_support::runFor(*loop, *clock, 1s);
  EXPECT_EQ(delegate->events.back(), "disconnected 0612345678");
  EXPECT_EQ(delegate->events.size(), 5u);
  EXPECT_EQ(TelephonyDevice::recordedCalls(),
            (std::vector<std::string>{"create device", "update token", "connect To=refused",
                                      "connect To=0612345678 caller=%2B33612345678", "connect To=failing",
                                      "connect To=room", "disconnect", "disconnect"}));
}

TEST_F(TelephonySdkTest, NothingReachesTheDelegateAfterRelease) {
  TelephonyDevice device("tok;out=1", delegate);
  TelephonyDevice::scriptConnect({Outcome::kConnect, 1s, 0ms, {}});
  device.connect({{"To", "pending"}}, delegate);
  device.connect({{"To", "at once"}}, delegate);
  // The loop has not run since the connects, so nothing has reached the delegate yet, and whatever
  // is still to come must be dropped by the release.
  device.disconnectAll();
  device.release();
  testing_support::runFor(*loop, *clock, 5s);
  EXPECT_TRUE(delegate->events.empty());
  // A count of one means that only the fixture still holds the delegate: the device and its calls
  // have let go.
  EXPECT_EQ(delegate.use_count(), 1);
  EXPECT_EQ(device.connect({{"To", "after release"}}, delegate), nullptr);
}

TEST_F(TelephonySdkTest, DisconnectAllEndsEveryCall) {
  TelephonyDevice device("tok;out=1", delegate);
  // With no script set, a connect succeeds within the second that the loop runs below.
  device.connect({{"To", "first"}}, delegate);
  device.connect({{"To", "second"}}, delegate);
  testing_support::runFor(*loop, *clock, 1s);
  device.disconnectAll();
  testing_support::runFor(*loop, *clock, 1s);
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"connected first", "connected second", "disconnected first",
                                                        "disconnected second"}));
}

}  // namespace
