/*
 * Drives the audio client in telephony mode against a scripted device and a fake web service. A
 * start fetches a token, creates a device, and then either dials before it returns or leaves a
 * conference join to the global queue. Outcomes are therefore read in two ways: a failed dial from
 * what start returns, a failed join by running the main loop until the device is released.
 * Delegate events, device calls, received requests and the log show how far a call got. Requests
 * and sleeps add up over a whole test, so loops compare them with running totals.
 */
#include "AudioClientFixture.h"
#include "DeviceInfo.h"
#include "FakeSleeper.h"
#include "FakeWebService.h"
#include "Paths.h"
#include "TelephonySdk.h"
#include "TwilioDelegate.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::TelephonyDevice;
using platform::TelephonyScript;
using testing_support::ReceivedRequest;
using Event = RecordingAudioDelegate::Event;
using Outcome = TelephonyScript::Outcome;
using Query = std::vector<std::pair<std::string, std::string>>;

// Telephony is on by default, so a case passes false just for a contact whose number the call must
// leave out.
VisioContact contact(const std::string& login, const std::string& number, bool twilio = true) {
  VisioContact made;
  made.login = login;
  made.phonenumber = number;
  made.twilio = twilio;
  return made;
}

bool proximityOn() { return platform::DeviceInfo::current().proximityMonitoringEnabled(); }

// An audio client in telephony mode whose token and conference services are the fake web service, with the
// telephony stand-in scripted and every sleep recorded on the fake clock.
class AudioClientTelephonyTest : public AudioClientFixture {
 protected:
  // The base class has already created the client in conference mode. This body runs after that,
  // with the service member built, and switches the mode and the addresses.
  AudioClientTelephonyTest() {
    platform::readPathOptions({"--ca-file", service.caFile().string()});
    TelephonyDevice::clearScriptsAndCalls();
    platform::DeviceInfo::current().setProximityMonitoringEnabled(false);
    audio->setMode(AudioClient::kModeTwilio);
    audio->setTwilioUrl(service.url("/token"));
    audio->setTwilioConferenceUrl(service.url("/conference"));
    // The caller is handed over percent-encoded and the login raw, yet requests arrive with
    // +33100000000 and dr who&co: the client encodes the login and passes the caller through.
    audio->setTwilioCaller("%2B33100000000");
    audio->setCallerLogin("dr who&co");
  }

  // The base destructor destroys the client too, but it runs after this class's members are gone,
  // which is too late for such a join.
  ~AudioClientTelephonyTest() override {
    // A join still running uses the service and the sleeper.
    AudioClient::destroyInstance();
    TelephonyDevice::clearScriptsAndCalls();
    platform::DeviceInfo::current().setProximityMonitoringEnabled(false);
    platform::readPathOptions({"--ca-file="});
  }

  void scriptToken(const std::string& body, int status = 200) { service.script("/token", "", {status, body}); }
  void scriptConference(const std::string& body, int status = 200) {
    service.script("/conference", "", {status, body});
  }

  std::vector<ReceivedRequest> requestsTo(const std::string& path) const {
    std::vector<ReceivedRequest> found;
    for (const ReceivedRequest& request : service.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // Matches the whole recorded text, which keeps "disconnect" and "disconnect all" apart.
  static size_t callsMade(const std::string& call) {
    const auto calls = TelephonyDevice::recordedCalls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // A recorded connect carries its parameters, as in "connect PhoneNumber=0612345678", so it is
  // counted by its prefix. A refused connect counts as well.
  static size_t connects() {
    const auto calls = TelephonyDevice::recordedCalls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("connect"); }));
  }

  // Runs the main loop until the condition holds, while a join works on the global queue.
  bool runUntil(const std::function<bool()>& condition) {
    return testing_support::runUntil(*loop, *clock, condition);
  }

  // Runs the main loop until the device made by the last start is let go.
  bool runUntilReleased() {
    // Relies on start having created the device before it returned: with no device recorded yet,
    // made would be 0 and the wait would end at once.
    const size_t made = callsMade("create device");
    return runUntil([&] { return callsMade("release") >= made; });
  }

  // Searches the whole history, so it stays true once a first call has stopped and cannot be used
  // to await the end of a second one.
  bool stopped() {
    const auto events = delegate.events();
    return std::find(events.begin(), events.end(), Event{"stopped", true}) != events.end();
  }

  // A started call to one number, connected.
  void startDial() {
    audio->setTwilioContacts({contact("ann", "0612345678")});
    // Must follow the contacts, because setting them puts the session id back to 0.
    audio->setSessionId(42);
    scriptToken("tok;out=1");
    ASSERT_TRUE(audio->start());
    // A fatal failure here leaves just this helper; the calling test goes on.
    ASSERT_TRUE(runUntil([&] { return audio->isStarted(); }));
  }

  testing_support::FakeWebService service;
  // Set before a start, run on the join's thread after each sleep.
  std::function<void()> onSleep;
  // Declared after onSleep, which its callback reads, so that it is destroyed first.
  testing_support::FakeSleeper sleeper{*clock, [this](auto) {
                                         if (onSleep) onSleep();
                                       }};
};

TEST_F(AudioClientTelephonyTest, TheTokenReplyGivesTheTokenAndTheCode) {
  // A reply is a token, optionally followed by a hash sign and a code. "tok;out=1;in=1#123" gives
  // the code 123 and a token that grants both directions. "#9" has an empty token, so the login
  // fails, yet the code 9 is still kept. With a 404 the body is ignored.
  const struct {
    int status;
    std::string body;
    std::vector<std::string> logged;
    std::string code;
  } cases[] = {
      {200, "tok;out=1", {"Outgoing calls allowed", "Unable to receive incoming calls with current capabilities"}, ""},
      {200, "tok;out=1;in=1#123", {"Outgoing calls allowed", "Incoming calls allowed"}, "123"},
      // Three parts: the token as a whole, which grants outgoing calls by its last field.
      {200, "a#b#c;out=1", {"Outgoing calls allowed"}, ""},
      {200, "tok#", {"Unable to make outgoing calls with current capabilities"}, ""},
      {200, "", {"Twilio login error"}, ""},
      {200, "#9", {"Twilio login error"}, "9"},
      {404, "tok;out=1", {"Error: not found", "Twilio login error"}, ""},
  };
  size_t tokenRequests = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.body);
    testing_support::LogCapture capture;
    // Cleared so that a case expecting no code cannot see the 123 left by an earlier one.
    audio->setTwilioCode("");
    scriptToken(test.body, test.status);
    // No call action: the start fails after the token, and the next start fetches one again.
    EXPECT_FALSE(audio->start());
    EXPECT_EQ(requestsTo("/token").size(), ++tokenRequests);
    for (const std::string& line : test.logged) EXPECT_TRUE(capture.contains(line)) << line;
    // The first expected line tells whether a token was obtained. Without one the start ends
    // before it looks at the call action, so the "No action" line must be absent.
    const bool gotToken = test.logged.front() != "Twilio login error" && test.logged.front() != "Error: not found";
    EXPECT_EQ(capture.contains("No action to process"), gotToken);
    EXPECT_EQ(audio->getTwilioCode(), test.code);
    // Both counts run over all cases so far; equal counts mean that a failed start keeps no
    // device, whether or not it got as far as creating one.
    EXPECT_EQ(callsMade("create device"), callsMade("release"));
  }
  EXPECT_EQ(connects(), 0u);
  EXPECT_TRUE(delegate.events().empty());
  EXPECT_FALSE(audio->isStarted());

  // The login is percent-encoded: its "&" does not start another parameter.
  const Query expected = {{"caller", "+33100000000"}, {"askValidationCode", "1"}, {"login", "dr who&co"}};
  EXPECT_EQ(requestsTo("/token").front().query, expected);
}

// The token request blocks the start until the service answers, or until its 10 s time-out has passed on the
// monotonic clock: then the start fails as without a token, and nothing is logged of the request itself.
TEST_F(AudioClientTelephonyTest, ATokenRequestWithoutReplyEndsAtItsTimeOut) {
  scriptToken("tok;out=1");
  service.setStall(true);
  std::atomic<bool> returned{false};
  // The start blocks this thread, so the clock has to be moved from another one.
  std::thread timeKeeper([&] {
    // Time moves once the request has arrived, so the wait is already under way, and goes 1 ms
    // past the limit.
    if (service.waitForRequests(1)) clock->advance(10s + 1ms);
    // Should the time-out never come, the reply is let go: the start then takes the token and the test fails.
    testing_support::waitUntil([&] { return returned.load(); }, 60s);
    service.setStall(false);
  });
  EXPECT_FALSE(audio->start());
  // Ends the time keeper's wait; without it the join below could last the full 60 s.
  returned = true;
  timeKeeper.join();
  EXPECT_TRUE(log.contains("Twilio login error"));
  EXPECT_EQ(log.countStartingWith("Error: "), 0u);
  EXPECT_FALSE(log.contains("No action to process"));
  EXPECT_EQ(callsMade("create device"), 0u);
}

TEST_F(AudioClientTelephonyTest, TheChosenContactsGiveTheNumbersAndTheCallAction) {
  // A dial needs the telephony contacts to come down to one valid number, so the same number
  // chosen twice still dials. A telephony contact with an invalid or empty number turns the action
  // into creating a conference, even when one number or none is left to call. Without telephony
  // contacts the action is a join.
  const struct {
    std::string name;
    std::vector<VisioContact> chosen;
    int32_t action;
    std::vector<std::string> numbers;
  } cases[] = {
      {"two numbers",
       {contact("ann", "0612345678"), contact("bob", "+44123456")},
       AudioClient::kCallCreateConference,
       {"0612345678", "+44123456"}},
      {"one number", {contact("ann", "0612345678"), contact("bob", "0712345678", false)}, AudioClient::kCallDial,
       {"0612345678"}},
      {"a number chosen twice", {contact("ann", "0612345678"), contact("ann2", "0612345678")}, AudioClient::kCallDial,
       {"0612345678"}},
      {"a contact without a valid number", {contact("bob", "12")}, AudioClient::kCallCreateConference, {}},
      {"a number and one without", {contact("ann", "0612345678"), contact("bob", "")},
       AudioClient::kCallCreateConference, {"0612345678"}},
      {"no telephony contact", {contact("bob", "0612345678", false)}, AudioClient::kCallJoinConference, {}},
      {"nobody", {}, AudioClient::kCallJoinConference, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Leftovers the contacts must wipe out: 0699999999 appears in no expected list, and the
    // session id 7 must become 0.
    audio->setNumberToCall("0699999999");
    audio->setSessionId(7);
    audio->setTwilioContacts(test.chosen);
    EXPECT_EQ(audio->getCallAction(), test.action);
    EXPECT_EQ(audio->getNumbersToCall(), test.numbers);
    EXPECT_EQ(audio->getSessionId(), 0u);
  }
  EXPECT_TRUE(log.contains("setTwilioContacts, create conference"));
  EXPECT_TRUE(log.contains("setTwilioContacts, dial"));
  EXPECT_TRUE(log.contains("setTwilioContacts, join conference"));
}

TEST_F(AudioClientTelephonyTest, ACreatedConferenceCallsEveryNumberAndAHangUpEndsIt) {
  audio->setTwilioContacts({contact("ann", "0612345678"), contact("bob", "+44123456")});
  audio->setSessionId(42);
  scriptToken("tok;out=1");
  scriptConference("queued");
  EXPECT_TRUE(audio->start());
  // The join's thread sends the participants' request on its own, so being started does not prove
  // that the request has arrived.
  ASSERT_TRUE(runUntil([&] { return audio->isStarted() && !requestsTo("/conference").empty(); }));

  EXPECT_EQ(TelephonyDevice::recordedCalls(),
            (std::vector<std::string>{"create device", "connect ConferenceName=session_42 Login=dr who&co SessionId=42"}));
  // A conference being created is not polled for its status, so the join connects without a wait.
  EXPECT_TRUE(sleeper.sleeps().empty());
  const Query expected = {{"conferenceName", "session_42"}, {"caller", "+33100000000"}, {"login", "dr who&co"},
                          {"sessionId", "42"},          {"participants[]", "0612345678"}, {"participants[]", "+44123456"}};
  ASSERT_EQ(requestsTo("/conference").size(), 1u);
  EXPECT_EQ(requestsTo("/conference").front().query, expected);
  // The request was seen when it reached the service; its reply is logged later and needs a wait
  // of its own.
  ASSERT_TRUE(runUntil([&] { return log.contains("Call conference result: queued"); }));
  EXPECT_TRUE(proximityOn());
  EXPECT_TRUE(log.contains("Connection did connect"));
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));

  // A start while the call runs does nothing.
  EXPECT_TRUE(audio->start());
  EXPECT_EQ(requestsTo("/token").size(), 1u);

  audio->stop();
  EXPECT_TRUE(log.contains("Call disconnect"));
  // The hang-up is logged at once, but the end of the call is reported later, while the main loop
  // runs.
  ASSERT_TRUE(runUntil([&] { return stopped(); }));
  EXPECT_FALSE(audio->isStarted());
  EXPECT_FALSE(proximityOn());
  EXPECT_EQ(callsMade("disconnect"), 1u);
  EXPECT_EQ(callsMade("disconnect all"), 1u);
  EXPECT_EQ(callsMade("release"), 1u);
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}, {"stopped", true}}));

  // The next start places a new call.
  EXPECT_TRUE(audio->start());
  EXPECT_EQ(requestsTo("/token").size(), 2u);
}

TEST_F(AudioClientTelephonyTest, OneNumberIsDialledWithTheLoginAndTheSession) {
  startDial();
  EXPECT_EQ(TelephonyDevice::recordedCalls(),
            (std::vector<std::string>{"create device", "connect Login=dr who&co PhoneNumber=0612345678 SessionId=42"}));
  EXPECT_TRUE(requestsTo("/conference").empty());
  EXPECT_TRUE(proximityOn());
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));

  // Neither the login nor the session when unknown.
  audio->stop();
  // The first call must have ended, since a start during a running call does nothing.
  ASSERT_TRUE(runUntil([&] { return stopped(); }));
  audio->setCallerLogin("");
  audio->setSessionId(0);
  EXPECT_TRUE(audio->start());
  // Read without running the main loop: a dial connects before start returns. The number is still
  // the first call's, as stopping does not clear it.
  EXPECT_EQ(TelephonyDevice::recordedCalls().back(), "connect PhoneNumber=0612345678");
}

TEST_F(AudioClientTelephonyTest, ADialThatMakesNoConnectionFailsTheStart) {
  const struct {
    std::string name;
    std::string token;
    std::vector<std::string> numbers;
    bool refused;
    std::string logged;
    size_t connects;
  } cases[] = {
      {"outgoing calls not allowed", "tok;in=1", {"0612345678"}, false,
       "Unable to make outgoing calls with current capabilities", 0},
      {"refused connect", "tok;out=1", {"0612345678"}, true, "Unable to connect with Twilio", 1},
      {"no number", "tok;out=1", {}, false, "Phone numbers empty", 0},
  };
  size_t tokenRequests = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Device calls are cleared for each case, so their counts below are per case, while the token
    // requests keep adding up.
    TelephonyDevice::clearScriptsAndCalls();
    testing_support::LogCapture capture;
    // Empties the numbers of the previous case but also selects a join, so the dial action has to
    // be set after it.
    audio->setTwilioContacts({});
    for (const std::string& number : test.numbers) audio->setNumberToCall(number);
    audio->setCallAction(AudioClient::kCallDial);
    scriptToken(test.token);
    if (test.refused) TelephonyDevice::scriptConnect({Outcome::kRefuse, 0ms, 0ms, {}});
    EXPECT_FALSE(audio->start());
    EXPECT_EQ(requestsTo("/token").size(), ++tokenRequests);
    EXPECT_TRUE(capture.contains(test.logged));
    EXPECT_EQ(connects(), test.connects);
    // The device is created before the numbers and capabilities are checked, so it must be
    // released even where no connect was tried.
    EXPECT_EQ(callsMade("release"), 1u);
  }
  EXPECT_TRUE(delegate.events().empty());
}

TEST_F(AudioClientTelephonyTest, AJoinWaitsForTheConferenceToRun) {
  audio->setTwilioContacts({});
  audio->setSessionId(42);
  scriptToken("tok;out=1");
  // One-time replies are used up before the standing one: two status requests get "0", the third
  // gets "1" and lets the join connect.
  service.scriptOnce("/conference", "", {200, "0"});
  service.scriptOnce("/conference", "", {200, "0"});
  scriptConference("1");
  EXPECT_TRUE(audio->start());
  ASSERT_TRUE(runUntil([&] { return audio->isStarted(); }));

  // One 5 s sleep follows each "0"; the "1" is acted on without another.
  EXPECT_EQ(sleeper.sleeps(), (std::vector<testing_support::FakeSleeper::Duration>{5s, 5s}));
  const auto statusRequests = requestsTo("/conference");
  ASSERT_EQ(statusRequests.size(), 3u);
  const Query expected = {
      {"conferenceName", "session_42"}, {"caller", "+33100000000"}, {"login", "dr who&co"}, {"sessionId", "42"}};
  for (const ReceivedRequest& request : statusRequests) EXPECT_EQ(request.query, expected);
  EXPECT_EQ(TelephonyDevice::recordedCalls().back(), "connect ConferenceName=session_42 Login=dr who&co SessionId=42");
  // The address is logged without the caller and the login.
  EXPECT_EQ(log.count("Twilio Conference URL: " + service.url("/conference")), 3u);
  EXPECT_EQ(log.count("Twilio returns: 0"), 2u);
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));
}

TEST_F(AudioClientTelephonyTest, AConferenceThatNeverRunsEndsTheJoin) {
  // Anything but a successful "1" counts as not running: the last case answers "1" with status 500
  // and is still refused.
  const struct {
    int status;
    std::string body;
    std::string logged;
  } cases[] = {
      {200, "0", "Twilio returns: 0"},
      {200, "", "Returned empty content"},
      {500, "1", "Error: internal server error"},
  };
  size_t tokenRequests = 0;
  size_t sleeps = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.body);
    TelephonyDevice::clearScriptsAndCalls();
    testing_support::LogCapture capture;
    service.script("/conference", "", {test.status, test.body});
    audio->setTwilioContacts({});
    audio->setSessionId(42);
    scriptToken("tok;out=1");
    const size_t requestsBefore = requestsTo("/conference").size();
    EXPECT_TRUE(audio->start());
    // The start has already returned true, so the release of the device is the sign that the join
    // gave up.
    ASSERT_TRUE(runUntilReleased());
    EXPECT_EQ(requestsTo("/token").size(), ++tokenRequests);
    EXPECT_TRUE(capture.contains("Unable to join conference"));
    EXPECT_EQ(capture.count(test.logged), 5u);
    EXPECT_EQ(requestsTo("/conference").size() - requestsBefore, 5u);
    // A join makes five attempts and sleeps after each, the last included. The sleeper keeps its
    // record, so the cases end with 5, 10 and 15 sleeps.
    sleeps += 5;
    EXPECT_EQ(sleeper.sleeps(), std::vector<testing_support::FakeSleeper::Duration>(sleeps, 5s));
    EXPECT_EQ(connects(), 0u);
  }
  EXPECT_TRUE(delegate.events().empty());
  EXPECT_FALSE(audio->isStarted());
}

TEST_F(AudioClientTelephonyTest, AHangUpDuringTheWaitEndsTheJoinAtTheNextAttempt) {
  audio->setTwilioContacts({});
  audio->setSessionId(42);
  scriptToken("tok;out=1");
  scriptConference("0");
  // Hangs up from the join's own thread during its first sleep, so the join is stopped between two
  // attempts, after one request and one sleep.
  onSleep = [this] { audio->stop(); };
  EXPECT_TRUE(audio->start());
  ASSERT_TRUE(runUntilReleased());
  EXPECT_EQ(requestsTo("/conference").size(), 1u);
  EXPECT_EQ(sleeper.sleeps().size(), 1u);
  // A join ended by a hang-up is not reported as a failed one.
  EXPECT_FALSE(log.contains("Unable to join conference"));
  EXPECT_EQ(connects(), 0u);

  // The next start is not cancelled by the last hang-up.
  onSleep = nullptr;
  scriptConference("1");
  EXPECT_TRUE(audio->start());
  ASSERT_TRUE(runUntil([&] { return audio->isStarted(); }));
  // One request from the cancelled join and one from this start, which found the conference
  // running at once.
  EXPECT_EQ(requestsTo("/conference").size(), 2u);
}

TEST_F(AudioClientTelephonyTest, AJoinThatCannotConnectLetsTheNextStartTryAgain) {
  const struct {
    std::string name;
    int32_t action;
    uint32_t sessionId;
    std::string token;
    bool refused;
    std::string logged;
  } cases[] = {
      {"no session", AudioClient::kCallJoinConference, 0, "tok;out=1", false, "No session ID defined"},
      {"no outgoing calls", AudioClient::kCallJoinConference, 42, "tok;in=1", false, "Unable to make an outgoing call"},
      {"refused connect", AudioClient::kCallCreateConference, 42, "tok;out=1", true, "Unable to connect with Twilio"},
  };
  size_t tokenRequests = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TelephonyDevice::clearScriptsAndCalls();
    testing_support::LogCapture capture;
    audio->setTwilioContacts({contact("ann", "0612345678"), contact("bob", "+44123456")});
    // Overrides the action the two contacts selected; like the session id, it has to be set after
    // them.
    audio->setCallAction(test.action);
    audio->setSessionId(test.sessionId);
    scriptToken(test.token);
    scriptConference("1");
    if (test.refused) TelephonyDevice::scriptConnect({Outcome::kRefuse, 0ms, 0ms, {}});
    // True even without a session id or an allowed outgoing call: a join meets these obstacles
    // after start has returned.
    EXPECT_TRUE(audio->start());
    ASSERT_TRUE(runUntilReleased());
    EXPECT_TRUE(capture.contains(test.logged));
    // A new token request shows that the client did not take the previous, failed join for a call
    // still running.
    EXPECT_EQ(requestsTo("/token").size(), ++tokenRequests);
  }
  // Neither a status nor a call request: the refused conference was to be created.
  EXPECT_TRUE(requestsTo("/conference").empty());
  EXPECT_TRUE(delegate.events().empty());
}

TEST_F(AudioClientTelephonyTest, AConnectionThatFailsAtOnceStillEndsTheCall) {
  audio->setTwilioContacts({});
  audio->setSessionId(42);
  scriptToken("tok;out=1");
  scriptConference("1");
  TelephonyDevice::scriptConnect({Outcome::kFail, 0ms, 0ms, {31005, "TelephonyDomain", "Connection error"}});
  EXPECT_TRUE(audio->start());
  ASSERT_TRUE(runUntil([&] { return stopped(); }));
  EXPECT_TRUE(log.contains("Connection did fail with error code 31005, domain TelephonyDomain (Connection error)"));
  EXPECT_EQ(callsMade("release"), 1u);
  EXPECT_FALSE(audio->isStarted());
  EXPECT_FALSE(proximityOn());
  // The connection failed before it was up, so the delegate hears of a stop without a start.
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"stopped", true}}));
}

TEST_F(AudioClientTelephonyTest, TheFarEndHangingUpEndsTheCall) {
  // No session id follows: a dial does without one, whereas a join would end there.
  audio->setTwilioContacts({contact("ann", "0612345678")});
  scriptToken("tok;out=1");
  TelephonyDevice::scriptConnect({Outcome::kConnectThenHangUp, 100ms, 2s, {}});
  EXPECT_TRUE(audio->start());
  ASSERT_TRUE(runUntil([&] { return stopped(); }));
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}, {"stopped", true}}));
  EXPECT_FALSE(proximityOn());
  EXPECT_EQ(callsMade("release"), 1u);
}

TEST_F(AudioClientTelephonyTest, CallbacksOfAnotherConnectionChangeNothing) {
  startDial();
  TwilioDelegate sdkDelegate(*audio);
  // Made here and not by the device, so it cannot be the client's connection, even though the
  // delegate reports it to the same client.
  platform::TelephonyConnection stranger(platform::TelephonyParameters{{"PhoneNumber", "0700000000"}});
  sdkDelegate.connectionDidDisconnect(stranger);
  sdkDelegate.connectionDidFail(stranger, {1, "TelephonyDomain", "lost"});
  // Gives work queued by the callbacks time to run; otherwise the checks below could pass before
  // it took effect.
  testing_support::runFor(*loop, *clock, 1s);
  EXPECT_TRUE(audio->isStarted());
  EXPECT_TRUE(proximityOn());
  EXPECT_EQ(callsMade("release"), 0u);
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));
}

TEST_F(AudioClientTelephonyTest, DestroyedDuringACallNothingReachesIt) {
  startDial();
  // From here on audio points to a destroyed client, so the checks read just the device's calls
  // and the delegate.
  AudioClient::destroyInstance();
  testing_support::runFor(*loop, *clock, 1s);
  EXPECT_EQ(callsMade("disconnect"), 1u);
  EXPECT_EQ(callsMade("release"), 1u);
  // The connection and the device are let go, but the delegate is not told of a stop.
  EXPECT_EQ(delegate.events(), (std::vector<Event>{{"started", true}}));
}

}  // namespace
