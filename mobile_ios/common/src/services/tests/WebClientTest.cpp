/*
 * Drives a WebClient against a scripted web service double and checks what shows from outside: the
 * requests received, the delegate calls, the state of the client and of the AudioClient, and the
 * log. The fixture points the client's settings at the double and replaces the clock and the main
 * loop, so intervals of minutes pass without waiting. A test usually scripts a reply, calls the
 * client, runs settle() or advance(), and only then looks at the results, since requests end on
 * the loop. Recording delegates turn callbacks into lines of text that are compared as whole
 * lists, so a missing, extra or misplaced call fails the test. Many tests run a table of cases on
 * one client, whose state and request history carry over from case to case.
 */
#include "WebClient.h"

#include "AppSettings.h"
#include "AudioClient.h"
#include "DataDirectory.h"
#include "FakeWebService.h"
#include "Helpers.h"
#include "LogCapture.h"
#include "MainLoopDriver.h"
#include "Paths.h"
#include "RecordingProgressDelegate.h"
#include "TestSupport.h"
#include "UrlConnection.h"
#include "WebServiceTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using namespace std::chrono_literals;
using testing_support::FakeWebService;
using testing_support::kPatience;
using testing_support::LogCapture;
using testing_support::ReceivedRequest;
using Calls = std::vector<std::string>;
using Query = std::vector<std::pair<std::string, std::string>>;

// Writes each callback as one line, its name followed by its arguments, so that one comparison
// covers which calls came, with what values and in what order.
class RecordingLoginDelegate : public WebClientLoginDelegate {
 public:
  void onLogin(const std::string& login, const std::string& password, const std::string& host, int32_t port,
               const std::string& endpoint) override {
    calls.push_back("onLogin " + login + " " + password + " " + host + " " + std::to_string(port) + " " + endpoint);
  }
  void onCheckConnection(bool reachable) override {
    calls.push_back(std::string("onCheckConnection ") + (reachable ? "YES" : "NO"));
  }
  void onMultiPointContacts(const std::vector<std::string>& contacts) override {
    // An empty list would leave the bare name; "ana" and "bob" give "onMultiPointContacts ana
    // bob".
    std::string call = "onMultiPointContacts";
    for (const auto& contact : contacts) call += " " + contact;
    calls.push_back(call);
  }
  // The separator is written even for an empty error, which is why a refusal without a text is
  // expected as "onLoginError " with its trailing blank.
  void onLoginError(const std::string& error) override { calls.push_back("onLoginError " + error); }
  void onLoginFailed(const std::string& cause) override { calls.push_back("onLoginFailed " + cause); }

  Calls calls;
};

// A reply of the service as a JSON text.
std::string json(const nlohmann::json& reply) { return reply.dump(); }

// Holds the surroundings of one client. The settings, the AudioClient instance and the path
// options it touches are shared by the whole process, so what the constructor sets the destructor
// puts back.
class WebClientTest : public ::testing::Test {
 protected:
  // The service and the data directory are members and so already exist when this body asks them
  // for addresses and paths. The addresses are set and the AudioClient instance is created before
  // the client is.
  WebClientTest() {
    platform::readPathOptions({"--ca-file", service.caFile().string()});
    platform::setApplicationSupportDirectory(data.str());
    settings::setWebServiceLoginAddress(service.url("/login.php"));
    // A standing reply for the endpoint, a bare success without a command. Tests that merely count
    // polls or reports rely on it and script replies only where the content matters.
    service.script("/endpoint.php", "", {200, json({{"result", 1}})});
    AudioClient::createInstance();
    client = std::make_unique<WebClient>();
    // The client does not keep the delegates alive; the fixture's shared pointers do, for as long
    // as the test wants them to receive calls.
    client->setLoginDelegate(login);
    client->setProgressDelegate(progress);
  }

  ~WebClientTest() override {
    // Released by hand: as a member, the client would otherwise live until after this body, and so
    // outlive the AudioClient instance destroyed on the next line.
    client.reset();
    AudioClient::destroyInstance();
    settings::resetToDefaults();
    platform::setApplicationSupportDirectory("");
    platform::readPathOptions({"--ca-file="});
  }

  // Runs the loop, without moving the clock, until every request started has ended and been handled.
  void settle() {
    // A failed ASSERT leaves settle() alone and not the test that called it: the failure is
    // recorded, and the test goes on to its own checks.
    ASSERT_TRUE(testing_support::runUntil(
        *loop, *clock, [&] { return client->requestsInFlight() == 0; }, 0s, kPatience));
  }

  // Moves the clock through the span from one pending task to the next, each time only once the requests started
  // have ended: a request's own time-out reads the same clock.
  void advance(testing_support::FakeClock::Duration span) {
    // Fixed before the loop starts, so tasks that schedule their successors, as polling does,
    // cannot stretch the span.
    const auto end = clock->now() + span;
    while (true) {
      settle();
      const auto next = loop->nextDeadline();
      // A task due exactly at the end still runs, since only a later one stops the loop. With
      // polls 2500 ms apart, a span of 10 s stops at 2.5, 5, 7.5 and 10 s and runs four of them.
      if (!next || *next > end) break;
      // The clock has to reach the deadline first; run before that, the loop would find the task
      // not yet due.
      clock->set(*next);
      loop->runUntilIdle();
    }
    // Nothing more is due by now, so the rest of the span can be crossed in one step.
    clock->set(end);
    loop->runUntilIdle();
    settle();
  }

  std::string endpoint() const { return service.url("/endpoint.php"); }

  // The login reply of a phone-number user; the changes are merged in (a null removes a key).
  nlohmann::json loginReply(const nlohmann::json& changes = nlohmann::json::object()) const {
    // A reply that logs in with nothing optional in it: no audio mode, contacts, intervals or
    // upload address. Its login, dr.house, differs from the phone number used by logIn(), so a
    // test can tell which of the two a request carries as user.
    nlohmann::json reply = {{"command", "login"},     {"result", 1},         {"login", "dr.house"},
                            {"password", "s3cret"},   {"server_host", "sessions.example"},
                            {"server_port", 4443},    {"endpoint", endpoint()}};
    reply.merge_patch(changes);
    return reply;
  }

  // Logs in as the phone-number user with the reply.
  void logIn(const nlohmann::json& reply) {
    // The reply must be in place before the login is sent. It serves one login, so a test that
    // logs in again scripts again, as each call of this helper does. The phone number stays set on
    // the client afterwards and appears as the user of its later reports.
    service.scriptOnce("/login.php", "login", {200, json(reply)});
    client->setPhoneNumber("+33612345678");
    client->loginServer();
    settle();
  }

  // The request of the path and command whose parameter has the value; requests sent together may arrive in any
  // order.
  std::optional<ReceivedRequest> find(const std::string& path, const std::string& command, const std::string& name,
                                      const std::string& value) const {
    // Returns the first match, or nothing. Callers replace nothing by an empty ReceivedRequest, so
    // a request that was not sent shows up as a difference between queries instead of a crash.
    for (const auto& request : received(path, command)) {
      if (request.parameter(name) == value) return request;
    }
    return std::nullopt;
  }

  // The requests of the path and command received, in order.
  std::vector<ReceivedRequest> received(const std::string& path, const std::string& command) const {
    std::vector<ReceivedRequest> found;
    for (const auto& request : service.requests()) {
      // The command alone is not enough: polls with the command "none" go both to the login
      // address and to the endpoint, and the tests count them apart.
      if (request.path == path && request.parameter("cmd") == command) found.push_back(request);
    }
    return found;
  }

  // Members are built in this order and destroyed in the reverse one. The client comes last and
  // stays empty until the constructor's body, when all it works with is in place.
  FakeWebService service;
  testing_support::TemporaryDirectory data;
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  std::shared_ptr<RecordingLoginDelegate> login = std::make_shared<RecordingLoginDelegate>();
  std::shared_ptr<RecordingProgressDelegate> progress = std::make_shared<RecordingProgressDelegate>();
  std::unique_ptr<WebClient> client;
};

// The phone number wins over the login when both are set, and with neither the parameter is left
// out instead of being sent empty.
TEST_F(WebClientTest, LoginSendsThePhoneNumberElseTheLoginAsUser) {
  const struct {
    const char* name;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> login;
    Query query;
  } cases[] = {
      {"both", "+33612345678", "dr", {{"cmd", "login"}, {"user", "+33612345678"}}},
      {"login only", std::nullopt, "dr", {{"cmd", "login"}, {"user", "dr"}}},
      {"neither", std::nullopt, std::nullopt, {{"cmd", "login"}}},
      // Every value is encoded: a login cannot add parameters of its own.
      {"login with separators", std::nullopt, "a@b.c&user=x", {{"cmd", "login"}, {"user", "a@b.c&user=x"}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The service keeps the requests of the earlier cases, so each case checks that exactly one
    // was added and then looks at the last.
    const size_t before = service.requests().size();
    client->setPhoneNumber(test.phoneNumber);
    client->setLogin(test.login);
    client->loginServer();
    settle();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, "/login.php");
    EXPECT_EQ(requests.back().query, test.query);
  }
}

TEST_F(WebClientTest, LoginReplyReachesTheDelegateAndTheAudioClient) {
  // A mode other than the expected one is set first, so that finding kModeTwilio later shows that
  // the audio_type of 1 was applied.
  AudioClient::getInstance()->setMode(AudioClient::kModeMcu);
  logIn(loginReply({{"multipoint_contacts", {"ana", "bob"}},
                    {"audio_type", 1},
                    {"upload_url", service.url("/upload.php")},
                    {"twilio_url", service.url("/token")},
                    {"twilio_conference_url", service.url("/conference")},
                    {"twilio_phone_number", "+33 1 23"},
                    {"offline_use_whiteboard", true},
                    {"coords_in_image", "yes"}}));
  // The login is told before the contacts. The second login below expects the same pair although
  // its reply names no contacts: those kept from the first are told again.
  EXPECT_EQ(login->calls, (Calls{"onLogin dr.house s3cret sessions.example 4443 " + endpoint(),
                                 "onMultiPointContacts ana bob"}));
  EXPECT_TRUE(progress->calls.empty());
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(client->login(), "dr.house");
  EXPECT_EQ(client->externalEndpoint(), endpoint());
  EXPECT_EQ(client->uploadUrl(), service.url("/upload.php"));
  EXPECT_TRUE(client->offlineUseWhiteboard());
  EXPECT_TRUE(client->coordsInImage());
  const AudioClient& audio = *AudioClient::getInstance();
  EXPECT_EQ(audio.getMode(), AudioClient::kModeTwilio);
  EXPECT_EQ(audio.getTwilioUrl(), service.url("/token"));
  EXPECT_EQ(audio.getTwilioConferenceUrl(), service.url("/conference"));
  // Encoded once, here.
  EXPECT_EQ(audio.getTwilioCaller(), "%2B33%201%2023");

  // A later login without a mode, contacts or telephone addresses: no mode, and the rest stays.
  login->calls.clear();
  logIn(loginReply());
  EXPECT_EQ(login->calls, (Calls{"onLogin dr.house s3cret sessions.example 4443 " + endpoint(),
                                 "onMultiPointContacts ana bob"}));
  EXPECT_EQ(audio.getMode(), AudioClient::kModeNone);
  EXPECT_EQ(audio.getTwilioUrl(), service.url("/token"));
  EXPECT_EQ(client->getMultipointContacts(), (std::vector<std::string>{"ana", "bob"}));
}

// Separates three outcomes. A login reply whose result is 0 or missing is a refusal and goes to
// onLoginError with its text; a reply of another command or with a mistyped field is a failure and
// goes to onLoginFailed with the cause; during a connection check the cases of both kinds shrink
// to "onCheckConnection NO".
TEST_F(WebClientTest, RefusedOrBrokenLoginRepliesAreReported) {
  const struct {
    const char* name;
    bool checking;
    std::string body;
    Calls loginCalls;
    Calls progressCalls;
  } cases[] = {
      {"refused",
       false,
       json({{"command", "login"}, {"result", 0}, {"error", "Bad password"}}),
       {"onLoginError Bad password"},
       {}},
      {"refused while checking",
       true,
       json({{"command", "login"}, {"result", 0}, {"error", "Bad password"}}),
       {"onCheckConnection NO"},
       {}},
      // A reply that is no login reply is no refusal either: the login got no answer.
      {"another command refused",
       false,
       json({{"command", "none"}, {"result", 0}, {"error", "Busy"}}),
       {"onLoginFailed it was answered by a reply of command 'none'"},
       {}},
      {"no result", false, json({{"command", "login"}}), {"onLoginError "}, {}},
      {"mistyped",
       false,
       json(loginReply({{"endpoint", 5}})),
       {"onLoginFailed \"endpoint\" is number, not a text"},
       {}},
      {"mistyped contact",
       false,
       json(loginReply({{"multipoint_contacts", {"ana", 7}}})),
       {"onLoginFailed an element of \"multipoint_contacts\" is number, not a text"},
       {}},
      {"mistyped result",
       false,
       json({{"command", "login"}, {"result", {1}}}),
       {"onLoginFailed \"result\" is array, not a number"},
       {}},
      {"mistyped while checking", true, json(loginReply({{"endpoint", 5}})), {"onCheckConnection NO"}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    login->calls.clear();
    progress->calls.clear();
    // Set in each case, not just in those that check, because the client keeps the state from the
    // case before.
    client->checkConnection(test.checking);
    // Serves as a marker. A login reply that is applied without an audio_type sets kModeNone, as
    // the test before this one shows, so a mode still at kModeMcu means that the reply was not
    // applied.
    AudioClient::getInstance()->setMode(AudioClient::kModeMcu);
    service.scriptOnce("/login.php", "login", {200, test.body});
    client->loginServer();
    settle();
    EXPECT_EQ(login->calls, test.loginCalls);
    EXPECT_EQ(progress->calls, test.progressCalls);
    // Nothing of a refused or broken reply is applied.
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(client->login());
    EXPECT_FALSE(client->externalEndpoint());
    EXPECT_EQ(AudioClient::getInstance()->getMode(), AudioClient::kModeMcu);
  }
}

// The missing endpoint does not undo the rest of the reply: upload address, audio mode, intervals
// and whiteboard setting all take effect, yet the client stays disconnected. This differs from a
// mistyped field, after which nothing is applied.
TEST_F(WebClientTest, LoginWithoutEndpointAppliesTheSettingsThenFails) {
  logIn(loginReply({{"endpoint", nullptr},
                    {"upload_url", service.url("/upload.php")},
                    {"twilio_url", service.url("/token")},
                    {"audio_type", 2},
                    {"interval_endpoint", 2500},
                    {"interval_zentavia", 30000},
                    {"offline_use_whiteboard", true}}));
  EXPECT_EQ(login->calls, Calls{"onLoginFailed Error in parseJson: login failed"});
  EXPECT_TRUE(progress->calls.empty());
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(client->uploadUrl(), service.url("/upload.php"));
  EXPECT_EQ(AudioClient::getInstance()->getTwilioUrl(), service.url("/token"));
  EXPECT_EQ(AudioClient::getInstance()->getMode(), AudioClient::kModeMcu);
  EXPECT_EQ(client->externalInterval(), 2500);
  EXPECT_EQ(client->internalInterval(), 30000);
  EXPECT_TRUE(client->offlineUseWhiteboard());
  // No polling follows a failed login.
  const size_t before = service.requests().size();
  // Two minutes would hold four internal polls at 30000 ms and 48 external ones at 2500 ms, so a
  // chain started in spite of the failure would show up in the count.
  advance(2min);
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(WebClientTest, AReplyIsActedOnOnlyAsTheAnswerToItsRequest) {
  LogCapture log;
  // A login reply in answer to a poll logs nobody in; a poll's reply in answer to a login fails the login.
  service.scriptOnce("/login.php", "login", {200, json({{"command", "none"}, {"result", 1}})});
  client->setLogin("dr");
  client->loginServer();
  settle();
  EXPECT_EQ(login->calls, Calls{"onLoginFailed it was answered by a reply of command 'none'"});
  EXPECT_TRUE(log.contains("Request '" + settings::webServiceLoginAddress() +
                           "?cmd=login' failed: it was answered by a reply of command 'none'"));
  EXPECT_FALSE(client->connected());

  login->calls.clear();
  // The login above failed, and a client that is not connected sends no refresh, so the state is
  // set by hand. This also leaves it without an external endpoint, which the loop below relies on.
  client->setConnected(true);
  // Both replies answer a poll and would change the state if taken at their word: the login reply
  // would set the external endpoint, the logout reply would end the connection. The checks after
  // the loop show that neither happened.
  for (const nlohmann::json& reply : {loginReply(), nlohmann::json{{"command", "logout"}, {"result", 1}}}) {
    service.scriptOnce("/endpoint.php", "none", {200, json(reply)});
    client->refresh(endpoint());
    settle();
  }
  EXPECT_TRUE(login->calls.empty());
  EXPECT_TRUE(client->connected());
  EXPECT_FALSE(client->externalEndpoint());
  EXPECT_TRUE(
      log.contains("Request '" + endpoint() + "?cmd=none' failed: it was answered by a reply of command 'logout'"));

  // The service may give a new upload address with any poll's reply.
  service.scriptOnce("/endpoint.php", "none",
                     {200, json({{"command", "url"}, {"result", 1}, {"upload", service.url("/upload.php")}})});
  client->refresh(endpoint());
  settle();
  EXPECT_EQ(client->uploadUrl(), service.url("/upload.php"));
}

TEST_F(WebClientTest, RepliesThatAreNoJsonAreLoggedAndFailALogin) {
  LogCapture log;
  // Cut off in the middle of an object. The message for such a body quotes its text, while the
  // HTML page further down is described by its length alone.
  service.scriptOnce("/login.php", "login", {200, "{\"command\": \"login\", "});
  client->loginServer();
  settle();
  EXPECT_TRUE(log.contains("Request '" + settings::webServiceLoginAddress() +
                           "?cmd=login' failed: Wrong JSON: {\"command\": \"login\", "));
  EXPECT_EQ(login->calls, Calls{"onLoginFailed Wrong JSON: {\"command\": \"login\", "});
  EXPECT_TRUE(progress->calls.empty());

  // Another request's is only logged.
  client->setConnected(true);
  // 6 characters of opening tag, 4 of text and 7 of closing tag make the 17 bytes named in the
  // log.
  service.scriptOnce("/endpoint.php", "none", {200, "<html>busy</html>"});
  client->refresh(endpoint());
  settle();
  EXPECT_TRUE(log.contains("Request '" + endpoint() + "?cmd=none' failed: a reply of 17 bytes that is no JSON"));
  EXPECT_EQ(login->calls.size(), 1u);
  EXPECT_TRUE(progress->calls.empty());
}

// Whatever keeps a login from its reply fails it, once and in the log, and the client stays logged out.
TEST_F(WebClientTest, LoginThatGetsNoUsableAnswerFails) {
  const std::string loginAddress = service.url("/login.php?cmd=login");
  const struct {
    const char* name;
    // Puts the double into the faulty state for one case, before the login is sent. What it
    // changes beyond the scripted reply is set back inside the loop.
    std::function<void()> breakService;
    // How far the clock moves once the request has arrived.
    std::chrono::seconds wait;
    // A part of the reported text, not the whole: the message may go on with the address or the
    // body.
    std::string cause;
  } cases[] = {
      {"malformed JSON",
       [&] {
         service.script("/login.php", "login", {200, "{\"command\": \"login\", "});
       },
       0s, "Wrong JSON"},
      {"nested too deep",
       [&] {
         service.script("/login.php", "login", {200, "{\"a\": " + std::string(1000, '[') + "}"});
       },
       0s, "Wrong JSON"},
      {"over the size cap",
       [&] {
         // The login reply is far longer than 64 bytes, so a reply that is otherwise good fails by
         // its size.
         platform::UrlConnection::setMaximumBodySize(64);
         service.script("/login.php", "login", {200, json(loginReply())});
       },
       0s, "resource exceeds maximum size"},
      {"wrong type",
       [&] {
         service.script("/login.php", "login", {200, json(loginReply({{"login", 7}}))});
       },
       0s, "\"login\" is number, not a text"},
      {"missing endpoint",
       [&] {
         service.script("/login.php", "login", {200, json(loginReply({{"endpoint", nullptr}}))});
       },
       0s, "login failed"},
      {"redirect loop",
       [&] {
         // The login address redirects to itself, so following it cannot come to an end without a
         // limit on the number of redirects.
         service.script("/login.php", "login", {302, "", {{"Location", loginAddress}}});
       },
       0s, "too many HTTP redirects"},
      {"closed in the middle of the body", [&] { service.setDrop(true); }, 0s, "The network connection was lost."},
      {"error page",
       [&] {
         // The expected cause names the body and not the status: the page fails because it is no
         // JSON.
         service.script("/login.php", "login", {500, "<html>Internal error</html>"});
       },
       0s, "that is no JSON"},
      {"empty reply",
       [&] {
         service.script("/login.php", "login", {200, ""});
       },
       0s, "an empty reply"},
      {"another command's reply",
       [&] {
         service.script("/login.php", "login", {200, json({{"command", "email_batch"}, {"result", 1}})});
       },
       0s, "it was answered by a reply of command 'email_batch'"},
      {"silent", [&] { service.setStall(true); }, 11s, "no data moved within the time-out"},
      {"trickling",
       [&] {
         // Data keeps arriving here, so the expected cause is the deadline for the complete reply
         // and not the time-out for silence, which the case before covers with 11 s.
         service.setTrickle(50ms);
         service.script("/login.php", "login", {200, json(loginReply())});
       },
       61s, "no complete reply within the deadline"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    login->calls.clear();
    const size_t before = service.requests().size();
    test.breakService();
    client->setLogin("dr");
    client->loginServer();
    // The clock may move only after the request has reached the service. Moved earlier, it could
    // end the attempt while still connecting, which is a different failure from a service that
    // accepts and then falls silent.
    ASSERT_TRUE(service.waitForRequests(before + 1));
    // With a wait of 0 s this leaves the clock where it is, and the failure has to come from the
    // reply itself.
    clock->set(clock->now() + test.wait);
    settle();
    // Put back before the ASSERT below, which can leave the test. The size limit is set on the
    // UrlConnection class and not on this client, so a limit of 64 bytes would reach the tests
    // that follow.
    platform::UrlConnection::setMaximumBodySize(16 * 1024 * 1024);
    service.setStall(false);
    service.setDrop(false);
    service.setTrickle(0ms);
    ASSERT_EQ(login->calls.size(), 1u);
    EXPECT_TRUE(login->calls[0].starts_with("onLoginFailed ")) << login->calls[0];
    EXPECT_NE(login->calls[0].find(test.cause), std::string::npos) << login->calls[0];
    const std::string shown = WebClient::loggableAddress(loginAddress);
    // A missing endpoint has a log line of its own, and the other causes use the "Request ...
    // failed" form. The sum being 1 means that a failure is logged in one of the two forms and not
    // in both.
    EXPECT_EQ(log.countStartingWith("Request '" + shown + "' failed") + log.count("Login reply without an endpoint"),
              1u);
    EXPECT_TRUE(progress->calls.empty());
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(client->externalEndpoint());
  }
}

TEST_F(WebClientTest, DelegatesAreHeldWeakly) {
  LogCapture log;
  // The fixture holds the owning pointers, so this destroys the delegates. A client that kept them
  // alive would deliver the login and log no missing delegate.
  login.reset();
  progress.reset();
  logIn(loginReply());
  EXPECT_TRUE(log.contains("No login delegate !"));
  // The reply itself was good, but with nobody to take the login the client does not count as
  // connected.
  EXPECT_FALSE(client->connected());
  // Failures without a delegate go nowhere.
  client->notifyError("lost");
  client->notifyLoginError("refused");
}

// A running check matters only while the client is not connected: then the three kinds of error
// all become "onCheckConnection NO". Otherwise login errors and failures go to the login delegate,
// even when connected, and general errors go to the progress delegate.
TEST_F(WebClientTest, ErrorsGoToTheDelegateOfTheState) {
  const struct {
    const char* name;
    bool connected;
    bool checking;
    Calls loginCalls;
    Calls progressCalls;
  } cases[] = {
      {"idle", false, false, {"onLoginError refused", "onLoginFailed unreachable"}, {"onError lost"}},
      {"connected", true, false, {"onLoginError refused", "onLoginFailed unreachable"}, {"onError lost"}},
      {"connected and checking", true, true, {"onLoginError refused", "onLoginFailed unreachable"}, {"onError lost"}},
      {"checking", false, true, {"onCheckConnection NO", "onCheckConnection NO", "onCheckConnection NO"}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    login->calls.clear();
    progress->calls.clear();
    client->setConnected(test.connected);
    client->checkConnection(test.checking);
    client->notifyLoginError("refused");
    client->notifyError("lost");
    client->notifyLoginFailure("unreachable");
    EXPECT_EQ(login->calls, test.loginCalls);
    EXPECT_EQ(progress->calls, test.progressCalls);
  }
}

TEST_F(WebClientTest, FailedRequestNamesItsAddressWithoutItsParameters) {
  // Nothing listens on this port, so the connection is refused before any reply exists, and the
  // message has to be built from the request's own address.
  settings::setWebServiceLoginAddress("https://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) +
                                      "/login.php");
  client->setLogin("secret-user");
  client->loginServer();
  settle();
  ASSERT_EQ(login->calls.size(), 1u);
  EXPECT_TRUE(login->calls[0].starts_with("onLoginFailed Request '" + settings::webServiceLoginAddress() +
                                          "?cmd=login' failed! Error - Could not connect to the server."))
      << login->calls[0];
  // Searched in the whole message, so the user may not turn up after the expected beginning
  // either.
  EXPECT_EQ(login->calls[0].find("secret-user"), std::string::npos);
}

// Needs no fixture, as the method is static and works on text alone. The command is kept wherever
// it stands, so "user=dr&cmd=coords&lat=1.0" becomes "cmd=coords". Its name must match whole: in
// "xcmd=1&cmd=" the first parameter is dropped and the empty command stays. Without a command the
// question mark goes too.
TEST(WebClientAddressTest, LoggableAddressKeepsOnlyTheCommand) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"https://h/login.php?cmd=login&user=dr", "https://h/login.php?cmd=login"},
      {"https://h/e.php?user=dr&cmd=coords&lat=1.0", "https://h/e.php?cmd=coords"},
      {"https://h/e.php?user=dr", "https://h/e.php"},
      {"https://h/e.php", "https://h/e.php"},
      {"https://h/e.php?", "https://h/e.php"},
      {"https://h/e.php?xcmd=1&cmd=", "https://h/e.php?cmd="},
  };
  for (const auto& test : cases) EXPECT_EQ(WebClient::loggableAddress(test.address), test.shown) << test.address;
}

// The logout goes to the login address, not to the endpoint received at login, and names the user
// by the phone number although the service called that user dr.house.
TEST_F(WebClientTest, LogoutEndsTheLogin) {
  logIn(loginReply());
  client->startGps();
  service.scriptOnce("/login.php", "logout", {200, json({{"command", "logout"}, {"result", 1}})});
  client->logoutServer();
  settle();
  EXPECT_EQ(received("/login.php", "logout").back().parameter("user"), "+33612345678");
  EXPECT_FALSE(client->connected());
  EXPECT_FALSE(client->isGpsRunning());
}

// A login, a logout and a minute of polling must all pass without a request. Counting the log line
// shows that these paths were really taken and stopped at the empty address, which the absence of
// requests alone would not prove.
TEST_F(WebClientTest, EmptyInternalEndpointSendsNothing) {
  LogCapture log;
  settings::setWebServiceLoginAddress("");
  client->loginServer();
  client->logoutServer();
  client->setConnected(true);
  client->checkConnection(true);
  advance(1min);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(log.count("Internal endpoint is empty..."), 3u);
}

// With 30000 ms between polls there is none after 29 s and one at 30 s; the next 60 s add those at
// 60 and 90 s, which makes three. The first does not follow the login at once.
TEST_F(WebClientTest, InternalPollingRunsEveryInternalInterval) {
  client->setLogin("dr");
  service.scriptOnce("/login.php", "login", {200, json(loginReply({{"interval_zentavia", 30000}}))});
  client->loginServer();
  settle();
  advance(29s);
  EXPECT_TRUE(received("/login.php", "none").empty());
  advance(1s);
  ASSERT_EQ(received("/login.php", "none").size(), 1u);
  // The polls name dr.house, the login given by the reply, which has replaced the "dr" the client
  // logged in with.
  EXPECT_EQ(received("/login.php", "none")[0].query, (Query{{"cmd", "none"}, {"user", "dr.house"}}));
  advance(60s);
  EXPECT_EQ(received("/login.php", "none").size(), 3u);
  // No external polling for a user without a phone number.
  EXPECT_TRUE(received("/endpoint.php", "none").empty());
}

// The three logins happen at the same moment of the fake clock. One chain at 2500 ms gives 4 polls
// in 10 s, whereas a chain per login would give 12.
TEST_F(WebClientTest, ExternalPollingRunsForAPhoneNumberUserOnceHoweverOftenLoggedIn) {
  logIn(loginReply({{"interval_endpoint", 2500}}));
  logIn(loginReply({{"interval_endpoint", 2500}}));
  logIn(loginReply({{"interval_endpoint", 2500}}));
  advance(10s);
  const auto polls = received("/endpoint.php", "none");
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_EQ(polls[0].query, (Query{{"cmd", "none"}, {"user", "+33612345678"}}));
  // Logged out: the chain ends.
  client->setConnected(false);
  advance(10s);
  EXPECT_EQ(received("/endpoint.php", "none").size(), 4u);
}

// An interval of 0 would poll without a pause and 1e300 ms is beyond what an integer can hold.
// Each is refused by itself and the interval in force stays, while the login still succeeds.
TEST_F(WebClientTest, IntervalsOutsideWhatPollingCanRunAreRefused) {
  LogCapture log;
  logIn(loginReply({{"interval_endpoint", 0}, {"interval_zentavia", 1e300}}));
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(client->externalInterval(), 5000);
  EXPECT_EQ(client->internalInterval(), 60000);
  EXPECT_TRUE(log.contains("\"interval_endpoint\" of 0 ms refused, 5000 ms kept"));
  // Two polls in 10 s show that the polling really runs at the 5000 ms kept, not just that the
  // getter reports it.
  advance(10s);
  EXPECT_EQ(received("/endpoint.php", "none").size(), 2u);
}

TEST_F(WebClientTest, ConnectionCheckPollsWithoutUserUntilTheServiceAnswers) {
  client->setLogin("dr");
  // The three replies are used up in this order by the polls at 5, 10 and 15 s: a result of 0
  // tells NO, an error page tells nothing, and a result of 1 tells YES.
  service.scriptOnce("/login.php", "none", {200, json({{"command", "none"}, {"result", 0}, {"error", "down"}})});
  service.scriptOnce("/login.php", "none", {503, "<html>unavailable</html>"});
  service.scriptOnce("/login.php", "none", {200, json({{"command", "none"}, {"result", 1}})});
  client->checkConnection(true);
  // The check does not ask at once; its first request waits for the full 5 s.
  advance(4s);
  EXPECT_TRUE(service.requests().empty());
  advance(1s);
  EXPECT_EQ(login->calls, Calls{"onCheckConnection NO"});
  advance(5s);
  // The service's error page is no answer: nothing is told.
  EXPECT_EQ(login->calls, Calls{"onCheckConnection NO"});
  advance(5s);
  EXPECT_EQ(login->calls, (Calls{"onCheckConnection NO", "onCheckConnection YES"}));
  const auto polls = received("/login.php", "none");
  ASSERT_EQ(polls.size(), 3u);
  // A login is set on the client, yet the polls of a check leave the user out.
  for (const auto& poll : polls) EXPECT_EQ(poll.query, (Query{{"cmd", "none"}}));
  EXPECT_TRUE(progress->calls.empty());

  // The main screen ends the check: no more polls.
  client->checkConnection(false);
  advance(1min);
  EXPECT_EQ(received("/login.php", "none").size(), 3u);
}

TEST_F(WebClientTest, ServiceMessagesAreActedOnAndCleared) {
  logIn(loginReply());
  // The permission has to be there before the coords message arrives; without it the start of the
  // location reporting ends in an error.
  client->locationSource().script(platform::AuthorizationStatus::kAuthorizedWhenInUse);
  // One poll brings five messages that differ in what is done with them. Messages 7 and the last
  // have an address to show, 8 starts location reporting, 9 has an address that is not shown, and
  // 10 is of a type that leads to nothing. The last has no id and so cannot be cleared.
  const nlohmann::json messages = {
      {{"id", 7}, {"endpoint", 0}, {"type", "display"}, {"url", "https://example.org/page?a=1"}},
      {{"id", 8}, {"endpoint", 3}, {"type", "coords"}},
      {{"id", 9}, {"endpoint", -1}, {"type", "display"}, {"url", "javascript:alert(1)"}},
      {{"id", 10}, {"type", "unknown"}},
      {{"type", "display"}, {"url", "www.example.org/x"}},
  };
  service.scriptOnce("/endpoint.php", "none", {200, json({{"command", "none"}, {"result", 1}, {"messages", messages}})});
  client->refresh(endpoint());
  settle();
  EXPECT_EQ(progress->calls, (Calls{"onUrl https://example.org/page?a=1", "onUrl www.example.org/x"}));
  // Four and not five: the message without an id is shown but leaves nothing to name in a clear.
  EXPECT_EQ(received("/endpoint.php", "clear").size(), 4u);
  const auto clear = [&](const std::string& message) {
    return find("/endpoint.php", "clear", "message", message).value_or(ReceivedRequest{}).query;
  };
  EXPECT_EQ(clear("7"), (Query{{"cmd", "clear"}, {"message", "7"}, {"user", "+33612345678"}}));
  // The endpoint goes along for message 8, where it is 3. The values 0 and -1 of messages 7 and 9
  // and the absent one of message 10 are left out of the clear.
  EXPECT_EQ(clear("8"), (Query{{"cmd", "clear"}, {"message", "8"}, {"user", "+33612345678"}, {"endpoint", "3"}}));
  EXPECT_EQ(clear("9"), (Query{{"cmd", "clear"}, {"message", "9"}, {"user", "+33612345678"}}));
  EXPECT_EQ(clear("10"), (Query{{"cmd", "clear"}, {"message", "10"}, {"user", "+33612345678"}}));

  // The coords message started location reporting.
  EXPECT_TRUE(client->isGpsRunning());
  // The values reach the query by way of the fix: 48.5 and 2.25 become "lat" and "long" with six
  // decimals, 35 becomes "alt", 10 becomes "a", and the last number is sent unchanged as "time".
  client->locationSource().deliver({48.5, 2.25, 35, 10, 1565000000123});
  settle();
  const auto coords = received("/endpoint.php", "coords");
  ASSERT_EQ(coords.size(), 1u);
  EXPECT_EQ(coords[0].query, (Query{{"cmd", "coords"},
                                    {"lat", "48.500000"},
                                    {"long", "2.250000"},
                                    {"time", "1565000000123"},
                                    {"user", "+33612345678"},
                                    {"alt", "35.000000"},
                                    {"a", "10.000000"}}));
}

// An address passes when its scheme is http or https in upper or lower case, or when it has none,
// which includes the empty one. Other schemes are held back whatever their case, as "JavaScript:"
// shows.
TEST_F(WebClientTest, DisplayMessagesShowOnlyWebAddresses) {
  logIn(loginReply());
  const struct {
    const char* url;
    bool shown;
  } cases[] = {
      {"http://example.org/", true},   {"HTTPS://example.org/", true}, {"example.org/page", true},
      {"", true},                      {"javascript:alert(1)", false}, {"JavaScript:alert(1)", false},
      {"data:text/html,hi", false},    {"file:///etc/passwd", false},  {"tel:+33612345678", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url);
    progress->calls.clear();
    // Clears add up over the cases, so the check is for one more than before.
    const size_t clearsBefore = received("/endpoint.php", "clear").size();
    const nlohmann::json messages = {{{"id", 1}, {"type", "display"}, {"url", test.url}}};
    service.scriptOnce("/endpoint.php", "none",
                       {200, json({{"command", "none"}, {"result", 1}, {"messages", messages}})});
    client->refresh(endpoint());
    settle();
    EXPECT_EQ(progress->calls, test.shown ? Calls{std::string("onUrl ") + test.url} : Calls{});
    // Shown or not, the message is cleared.
    EXPECT_EQ(received("/endpoint.php", "clear").size(), clearsBefore + 1);
  }
}

TEST_F(WebClientTest, MessagesAreReadOnlyWithAnExternalEndpoint) {
  const nlohmann::json messages = {{{"id", 7}, {"type", "display"}, {"url", "https://example.org/"}}};
  service.script("/login.php", "none", {200, json({{"command", "none"}, {"result", 1}, {"messages", messages}})});
  // Connected by hand, so the client may poll but has no external endpoint. The messages in the
  // reply are then neither shown nor cleared, and the poll stays the single request.
  client->setConnected(true);
  client->refresh(service.url("/login.php"));
  settle();
  EXPECT_TRUE(progress->calls.empty());
  EXPECT_EQ(service.requests().size(), 1u);

  // A malformed message list is reported and none of it is acted on.
  logIn(loginReply());
  // The first element is the good message from above, the second a plain text. The list is checked
  // as a whole before it is acted on, so the good one is not shown or cleared either.
  service.scriptOnce("/endpoint.php", "none",
                     {200, json({{"command", "none"}, {"result", 1}, {"messages", {messages[0], "oops"}}})});
  client->refresh(endpoint());
  settle();
  EXPECT_EQ(progress->calls, Calls{"onError a message is string, not an object"});
  EXPECT_TRUE(received("/endpoint.php", "clear").empty());
}

// The level decides about the log alone: both rounds send their position, and only the round that
// captures at debug level finds it in the log.
TEST_F(WebClientTest, CoordinatesAreLoggedAtDebugLevelOnly) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    LogCapture log(debug);
    logIn(loginReply());
    client->locationSource().script(platform::AuthorizationStatus::kAuthorizedWhenInUse);
    client->startGps();
    // The longitude differs between the rounds, so the second position is not a repeat of the
    // first.
    client->locationSource().deliver({48.5, debug ? 3.25 : 2.25, 35, 10, 1565000000123});
    settle();
    EXPECT_EQ(log.countStartingWith("Coords 48.500000"), debug ? 1u : 0u);
    EXPECT_EQ(log.countStartingWith("New coordinates: latitude=48.500000"), debug ? 1u : 0u);
    // Stopped so that the next round begins with a fresh start of the location reporting.
    client->stopGps();
  }
  EXPECT_EQ(received("/endpoint.php", "coords").size(), 2u);
}

// The location source is left unscripted, so starting leads straight to a denial. The client is
// connected and the text arrives at the progress delegate as a general error.
TEST_F(WebClientTest, LocationFailureIsReported) {
  logIn(loginReply());
  // No fixes and no grant: the position is denied.
  client->startGps();
  settle();
  EXPECT_EQ(progress->calls, Calls{"onError GPS Error - The use of the location is denied."});
  EXPECT_FALSE(client->askingLocationAuth());
}

TEST_F(WebClientTest, DeviceReportsCarryTheirValuesEncoded) {
  // Nobody is logged in yet, so the report is dropped and not kept for later: after the login
  // below just two device requests arrive.
  client->deviceInformationWithKey("battery", "80");
  EXPECT_TRUE(service.requests().empty());

  logIn(loginReply());
  client->deviceInformation({{"battery", "55%"}, {"camera", "front & back"}, {"network", "wifi"}});
  client->deviceInformationWithKey("model", "iPhone 6 (GSM+CDMA)");
  settle();
  EXPECT_EQ(received("/endpoint.php", "device").size(), 2u);
  const auto dictionary = find("/endpoint.php", "device", "network", "wifi").value_or(ReceivedRequest{}).query;
  // Compared as a map because the order of the dictionary's entries in the query is left open. The
  // report of a single key further down is compared as a list, where the order counts.
  EXPECT_EQ((std::map<std::string, std::string>(dictionary.begin(), dictionary.end())),
            (std::map<std::string, std::string>{{"cmd", "device"},
                                                {"user", "+33612345678"},
                                                {"battery", "55%"},
                                                {"camera", "front & back"},
                                                {"network", "wifi"}}));
  EXPECT_EQ(find("/endpoint.php", "device", "model", "iPhone 6 (GSM+CDMA)").value_or(ReceivedRequest{}).query,
            (Query{{"cmd", "device"}, {"user", "+33612345678"}, {"model", "iPhone 6 (GSM+CDMA)"}}));
}

// The result is a piece of query to append, so it starts with "&" or is empty. One address uses
// the key "emails[]" and several repeat the key "email". Without an address nothing is written,
// not even the server or the code. Values are encoded, so "AB CD&" becomes "AB%20CD%26", while the
// brackets of the key are left as they are.
TEST_F(WebClientTest, EmailParameter) {
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> emails;
    std::optional<std::string> server;
    std::optional<std::string> code;
    int32_t codeType;
    std::string parameter;
  } cases[] = {
      {"none", std::nullopt, "brevalo", "X1", 1, ""},
      {"empty", std::vector<std::string>{}, "brevalo", "X1", 1, ""},
      {"one", std::vector<std::string>{"a@b.fr"}, std::nullopt, std::nullopt, -1, "&emails[]=a%40b.fr"},
      {"two", std::vector<std::string>{"a@b.fr", "c@e.fr"}, std::nullopt, std::nullopt, -1,
       "&email=a%40b.fr&email=c%40e.fr"},
      // The count includes the invalid address: the key stays the one of several.
      {"one invalid of two", std::vector<std::string>{"nobody", "c@e.fr"}, std::nullopt, std::nullopt, -1,
       "&email=c%40e.fr"},
      {"server", std::vector<std::string>{"a@b.fr"}, "brevalo", "", 0, "&emails[]=a%40b.fr&server=brevalo"},
      {"code", std::vector<std::string>{"a@b.fr"}, "", "AB CD&", 0, "&emails[]=a%40b.fr&code=AB%20CD%26"},
      {"nocode", std::vector<std::string>{"a@b.fr"}, std::nullopt, std::nullopt, 2,
       "&emails[]=a%40b.fr&nocode=2"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The four values are set in each case, absent ones included, so none is left over from the
    // case before.
    client->setEmails(test.emails);
    client->setEmailServer(test.server);
    client->setEmailCode(test.code);
    client->setEmailCodeType(test.codeType);
    EXPECT_EQ(client->emailParameter(), test.parameter);
  }
}

TEST_F(WebClientTest, VideoLinkEmailCarriesTheLoginAndAddresses) {
  // Sent before the login, this must come to nothing; the single request counted below belongs to
  // the second call.
  client->sendVideoLinkEmail();
  logIn(loginReply());
  client->setEmails(std::vector<std::string>{"a@b.fr", "c@e.fr"});
  client->sendVideoLinkEmail();
  settle();
  const auto sent = received("/endpoint.php", "email_rtmp_link");
  ASSERT_EQ(sent.size(), 1u);
  // Here the user is dr.house, the login from the reply, although a phone number is set and the
  // polls and reports to the same endpoint carry that number.
  EXPECT_EQ(sent[0].query,
            (Query{{"cmd", "email_rtmp_link"}, {"user", "dr.house"}, {"email", "a@b.fr"}, {"email", "c@e.fr"}}));
}

TEST_F(WebClientTest, OnlyADownloadIsKeptAsTestWav) {
  const std::filesystem::path file = std::filesystem::path(getMobileFolder()) / "test.wav";
  // The length is given because the text contains zero bytes: taken as a C string it would end
  // after "RIFF", at 4 bytes instead of 12.
  const std::string wave = std::string("RIFF\0\0\0\0WAVE", 12);
  service.script("/sound.wav", "", {200, wave});
  // One byte more than 4 MiB: 4 * 1024 * 1024 + 1 = 4194305, the number the log names.
  service.script("/big.wav", "", {200, std::string(4 * 1024 * 1024 + 1, 'x')});
  LogCapture log;

  client->downloadFile(service.url("/big.wav"));
  settle();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(log.contains("Download of '" + service.url("/big.wav") + "' is too large: 4194305 bytes dropped"));

  client->downloadFile(service.url("/sound.wav"));
  settle();
  EXPECT_EQ(testing_support::readFile(file), wave);

  // Any other request's body that is no JSON is dropped.
  std::filesystem::remove(file);
  client->setConnected(true);
  service.script("/endpoint.php", "none", {200, "RIFF"});
  client->refresh(endpoint());
  settle();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(log.contains("Request '" + endpoint() + "?cmd=none' failed: a reply of 4 bytes that is no JSON"));
  EXPECT_TRUE(progress->calls.empty());
}

TEST_F(WebClientTest, LoggedOutClientSendsNoReport) {
  // A phone number is set, so the reports have a user to name; what holds them back is that the
  // client is not connected.
  client->setPhoneNumber("+33612345678");
  client->refresh(endpoint());
  client->clear(7, 0);
  client->sendCoordinates({48.5, 2.25, 35, 10, 1});
  client->deviceInformation({{"battery", "80"}});
  // Long enough for ten polls at the default internal interval of 60000 ms, so a chain running
  // without a login would be noticed.
  advance(10min);
  EXPECT_TRUE(service.requests().empty());
}

// The service's double answers a login for the account its "user" names, decoded: the session server of that
// account, the service's endpoint and upload address, audio through the conference and offline use of the
// whiteboard; a user of no account is refused.
TEST_F(WebClientTest, TheServiceAnswersEachUsersLoginForItsAccount) {
  // The first text is what a login must send as user; the others come back in the reply as login,
  // password, host and port. The password contains a blank and must arrive unchanged.
  service.addAccount({"user@clinic.test", "user", "pw user", "127.0.0.1", 4001});
  service.addAccount({"+33612345678", "peer", "pw-peer", "127.0.0.1", 4002});
  const struct {
    const char* name;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> login;
    Calls expected;
  } cases[] = {
      {"login with a sign to encode", std::nullopt, "user@clinic.test",
       {"onLogin user pw user 127.0.0.1 4001 " + endpoint()}},
      {"phone number", "+33612345678", std::nullopt, {"onLogin peer pw-peer 127.0.0.1 4002 " + endpoint()}},
      {"a user of no account", std::nullopt, "user", {"onLoginError Unknown user"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    login->calls.clear();
    // A refused login changes neither the mode nor the whiteboard setting. Both are set back here,
    // as the last case would otherwise find the values of the accepted login before it.
    AudioClient::getInstance()->setMode(AudioClient::kModeNone);
    client->setOfflineUseWhiteboard(false);
    client->setPhoneNumber(test.phoneNumber);
    client->setLogin(test.login);
    client->loginServer();
    settle();
    EXPECT_EQ(login->calls, test.expected);
    // The blank at the end matters: without it "onLoginError Unknown user" would count as an
    // accepted login too.
    const bool accepted = test.expected.front().starts_with("onLogin ");
    EXPECT_EQ(client->offlineUseWhiteboard(), accepted);
    EXPECT_EQ(AudioClient::getInstance()->getMode(), accepted ? AudioClient::kModeMcu : AudioClient::kModeNone);
    // The upload address is not set back between the cases, so after a refusal it would still be
    // the one of an earlier login and say nothing.
    if (accepted) {
      EXPECT_EQ(client->uploadUrl(), service.url("/upload.php"));
    }
  }
}

}  // namespace
