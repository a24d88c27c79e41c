/*
 * Runs HttpRequestHandler against a local web service and checks both the requests that arrive
 * there and the calls its parent gets back. A recording parent turns each callback into a short
 * text, so a test compares a whole ordered history with one vector. The fixture owns the service,
 * a fake clock, the main loop and the handlers; replies reach a handler when the test runs that
 * loop. Some tests call the handler's own callbacks and its time-out step directly, to reach a
 * state without a connection. Cases of one test share the service, so request counts are taken
 * relative to what it has already seen.
 */
#include "HttpRequestHandler.h"

#include "FakeWebService.h"
#include "Helpers.h"
#include "MainLoopDriver.h"
#include "Md5.h"
#include "Paths.h"
#include "TestSupport.h"
#include "WebServiceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing_support::FakeWebService;
using testing_support::kPatience;
using Calls = std::vector<std::string>;

constexpr const char* kUploadAddress = "/upload.php?cmd=upload&user=dr&batch=1565&filename=photo.jpg";

// Records the handler's calls as short texts, and whether each came on the main loop with the handler's address.
class RecordingParent : public HttpRequestParent {
 public:
  // A missing digest is written as "-", so an upload with nothing held reads "updateFile - 0" and
  // stays distinct from one with an empty digest.
  void updateFile(const std::optional<std::string>& digest, std::int32_t size) override {
    record("updateFile " + digest.value_or("-") + " " + std::to_string(size));
  }
  // Keeps only whether a reply came with the call; the content of the reply is not recorded.
  void handle_upload(const platform::JsonReader* reply) override {
    record(reply ? "handle_upload reply" : "handle_upload");
  }
  void requestProcess(const std::string& address, const std::string& body) override { record("body " + body, address); }
  void requestProcess(const std::string& address, const platform::UrlError& error) override {
    record("error " + std::to_string(error.code) + " " + error.domain, address);
  }

  Calls calls;
  // The address the handler was built with. make() sets it before the handler exists, so no
  // callback can be compared with an unset value.
  std::string address;
  // Both flags latch: once a call has come from the wrong thread or with another address, later
  // correct calls do not clear them.
  bool offMainThread = false;
  bool otherAddress = false;

 private:
  // Callbacks that carry no address leave "from" empty and skip the address comparison; the thread
  // is checked for all of them.
  void record(const std::string& call, const std::optional<std::string>& from = std::nullopt) {
    offMainThread = offMainThread || !platform::mainLoop().isMainThread();
    otherAddress = otherAddress || (from && *from != address);
    calls.push_back(call);
  }
};

// Repeats the alphabet, which makes chunks from different offsets differ: with 26 letters, offset
// 0 starts at 'a', 10000 at 'q' (10000 % 26 = 16) and 20000 at 'g' (20000 % 26 = 6). A chunk cut
// at the wrong place therefore fails the body comparison.
std::string fileOf(size_t size) {
  std::string bytes;
  for (size_t at = 0; at < size; ++at) bytes += static_cast<char>('a' + at % 26);
  return bytes;
}

class HttpRequestHandlerTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the service already has its CA file to offer.
  // Without the option the handler would not accept the service's certificate.
  HttpRequestHandlerTest() { platform::readPathOptions({"--ca-file", service.caFile().string()}); }
  ~HttpRequestHandlerTest() override {
    // Nothing may reach a parent of this test after it.
    for (const auto& handler : handlers) handler->cancel();
    // The path options are not part of the fixture, so the CA file is taken back here and does not
    // carry over into the next test.
    platform::readPathOptions({"--ca-file="});
  }

  // A handler of the address (a path of the service, or a whole URL) reporting to the parent.
  std::shared_ptr<HttpRequestHandler> make(const std::string& address, RecordingParent& to, double period = 10.0) {
    // The full URL is stored in the parent first and then given to the handler from there, so
    // record() compares against exactly the string the handler received.
    to.address = address.starts_with("/") ? service.url(address) : address;
    // The fixture keeps a reference to each handler so that its destructor can cancel it, even
    // when a failed assertion has left the test early.
    handlers.push_back(std::make_shared<HttpRequestHandler>(to.address, to, period));
    return handlers.back();
  }
  std::shared_ptr<HttpRequestHandler> make(const std::string& address) { return make(address, parent); }

  // Runs the loop until the handler's request has ended, the clock moving only to the loop's own deadlines.
  bool runUntilEnded(const HttpRequestHandler& handler) {
    // The test for "ended" relies on the order of the state values: the end states must stay
    // numbered above kReceiving, and the states before an end at or below it.
    return testing_support::runUntil(
        *loop, *clock, [&] { return handler.state() > HttpRequestHandler::kReceiving; }, 1h, kPatience);
  }

  // Runs a GET of "/endpoint.php" (scripted "{}") to its end: by then whatever a request cancelled before it
  // could still deliver has come.
  void runAnotherRequest() {
    RecordingParent later;
    const auto after = make("/endpoint.php?cmd=poll", later);
    after->startGet();
    // A failed ASSERT returns from this helper only; the calling test carries on with its own
    // checks.
    ASSERT_TRUE(runUntilEnded(*after));
    // Holds only if the caller has scripted "{}" for the endpoint beforehand.
    EXPECT_EQ(later.calls, Calls{"body {}"});
  }

  // Members are destroyed in reverse order, so the handlers go before the parent, the loop and the
  // service they work with. Keep the handlers last.
  FakeWebService service;
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  RecordingParent parent;
  // Handlers stay here until the test ends, while a parent declared inside a loop is gone after
  // its case. A case must therefore bring its request to an end, or cancel it, before its parent
  // goes out of scope.
  std::vector<std::shared_ptr<HttpRequestHandler>> handlers;
};

TEST_F(HttpRequestHandlerTest, RequestsArriveWithTheirHeadersAndBody) {
  const std::string file = fileOf(25000);
  const struct {
    const char* name;
    std::function<void(HttpRequestHandler&)> start;
    const char* method;
    // An empty optional expects the header to be absent, not merely blank.
    std::optional<std::string> acceptEncoding;
    std::optional<std::string> range;
    std::string body;
  } cases[] = {
      {"get", [](HttpRequestHandler& handler) { handler.startGet(); }, "GET", std::nullopt, std::nullopt, ""},
      {"head", [](HttpRequestHandler& handler) { handler.startHead(); }, "HEAD", "identity", std::nullopt, ""},
      {"first chunk", [&](HttpRequestHandler& handler) { handler.startPut(file.substr(0, 10000), 0, 25000); }, "PUT",
       std::nullopt, "bytes 0-9999/25000", file.substr(0, 10000)},
      {"last chunk", [&](HttpRequestHandler& handler) { handler.startPut(file.substr(20000), 20000, 25000); }, "PUT",
       std::nullopt, "bytes 20000-24999/25000", file.substr(20000)},
      // Nothing left to send of a 20000-byte file: the range ends before it starts.
      {"empty chunk", [](HttpRequestHandler& handler) { handler.startPut("", 20000, 20000); }, "PUT", std::nullopt,
       "bytes 20000-19999/20000", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The service keeps the requests of earlier cases, so one new request is judged against the
    // count taken here.
    const size_t before = service.requests().size();
    const auto handler = make(kUploadAddress);
    test.start(*handler);
    ASSERT_TRUE(runUntilEnded(*handler));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, test.method);
    EXPECT_EQ(request.header("User-Agent"), getUserAgent());
    EXPECT_EQ(request.header("Accept-Encoding"), test.acceptEncoding);
    // The range is inclusive at both ends: 10000 bytes from offset 0 give 0-9999, and the last
    // 5000 bytes from 20000 give 20000-24999, each followed by the size of the whole file.
    EXPECT_EQ(request.header("Content-Range"), test.range);
    EXPECT_EQ(request.body, test.body);
    EXPECT_EQ(request.parameter("filename"), "photo.jpg");
  }
}

TEST_F(HttpRequestHandlerTest, ParentHearsOfEachReplyInOrderOnTheLoop) {
  const std::string file = fileOf(25000);
  // The digest of the first chunk alone, which is what the service reports while it holds just
  // those 10000 bytes.
  const std::string digest = platform::md5Hex(file.substr(0, 10000));
  // The spaces in this JSON matter: the parent is expected to get the body character for
  // character, not parsed and written out again.
  service.script("/endpoint.php", "poll", {200, R"({"command": "poll", "result": 1})"});
  service.script("/endpoint.php", "empty", {200, ""});
  // An HTTP error status is still a reply: the body goes to the parent as usual and the request
  // counts as finished, not failed.
  service.script("/endpoint.php", "broken", {500, "failure"});
  // Replies that carry a digest but say nothing of an upload.
  service.script("/endpoint.php", "digest", {200, "{}", {{"Content-MD5", digest}}});
  service.script("/endpoint.php", "missing", {404, "not here", {{"Content-MD5", digest}}});
  // The order of the first three cases matters. The first HEAD finds nothing held, the PUT then
  // leaves a chunk with the service, and the second HEAD reports that chunk's digest and size.
  const struct {
    const char* name;
    std::function<void(HttpRequestHandler&)> start;
    Calls calls;
  } cases[] = {
      {"head of an upload with nothing held",
       [](HttpRequestHandler& handler) { handler.startHead(); },
       {"updateFile - 0", "handle_upload", "body "}},
      {"first chunk",
       [&](HttpRequestHandler& handler) { handler.startPut(file.substr(0, 10000), 0, 25000); },
       {R"(body {"command": "upload", "result": 1})"}},
      {"head of an upload with a chunk held",
       [](HttpRequestHandler& handler) { handler.startHead(); },
       {"updateFile " + digest + " 10000", "handle_upload", "body "}},
      {"get", [](HttpRequestHandler& handler) { handler.startGet(); }, {R"(body {"command": "poll", "result": 1})"}},
      {"empty body", [](HttpRequestHandler& handler) { handler.startGet(); }, {"body "}},
      {"server error", [](HttpRequestHandler& handler) { handler.startGet(); }, {"body failure"}},
      {"get with a digest", [](HttpRequestHandler& handler) { handler.startGet(); }, {"body {}"}},
      // HEAD gets no body: the error page's status alone keeps the upload as it was.
      {"head of a missing page with a digest",
       [](HttpRequestHandler& handler) { handler.startHead(); },
       {"handle_upload", "body "}},
  };
  // Runs parallel to the cases and is read by the same index, so a case added, removed or moved
  // above needs the same change here.
  const std::string addresses[] = {kUploadAddress,
                                   kUploadAddress,
                                   kUploadAddress,
                                   "/endpoint.php?cmd=poll",
                                   "/endpoint.php?cmd=empty",
                                   "/endpoint.php?cmd=broken",
                                   "/endpoint.php?cmd=digest",
                                   "/endpoint.php?cmd=missing"};
  for (size_t at = 0; at < std::size(cases); ++at) {
    const auto& test = cases[at];
    SCOPED_TRACE(test.name);
    RecordingParent recorder;
    const auto handler = make(addresses[at], recorder);
    test.start(*handler);
    ASSERT_TRUE(runUntilEnded(*handler));
    EXPECT_EQ(handler->state(), HttpRequestHandler::kFinished);
    // Comparing the whole vector checks the order as well as the number of calls; for a HEAD,
    // updateFile must come before handle_upload and the body last.
    EXPECT_EQ(recorder.calls, test.calls);
    EXPECT_FALSE(recorder.offMainThread);
    EXPECT_FALSE(recorder.otherAddress);
  }
}

TEST_F(HttpRequestHandlerTest, FailuresAreReportedOnce) {
  // Neither server can pass the check: one certificate comes from a CA other than the one given to
  // the fixture, the other is for a different host. Both end in the same error code.
  FakeWebService otherCa(FakeWebService::Certificate::kOtherCa);
  FakeWebService otherHost(FakeWebService::Certificate::kOtherHost);
  service.script("/endpoint.php", "", {200, R"({"result": 1})"});
  const struct {
    const char* name;
    std::string address;
    std::function<void(bool)> setSwitch;
    int code;
  } cases[] = {
      {"another CA", otherCa.url("/endpoint.php?cmd=poll"), {}, platform::url_errors::kServerCertificateUntrusted},
      {"another host", otherHost.url("/endpoint.php?cmd=poll"), {}, platform::url_errors::kServerCertificateUntrusted},
      {"stall", service.url("/endpoint.php?cmd=poll"), [&](bool on) { service.setStall(on); },
       platform::url_errors::kTimedOut},
      {"dropped reply", service.url("/endpoint.php?cmd=poll"), [&](bool on) { service.setDrop(on); },
       platform::url_errors::kNetworkConnectionLost},
      {"closed port",
       "https://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) + "/endpoint.php?cmd=poll",
       {},
       platform::url_errors::kCannotConnectToHost},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Cases without a switch hold an empty std::function, and calling one throws, hence the test
    // before each use.
    if (test.setSwitch) test.setSwitch(true);
    RecordingParent recorder;
    const auto handler = make(test.address, recorder);
    handler->startGet();
    if (test.code == platform::url_errors::kTimedOut) {
      // The request's own limit: ten seconds without a byte moving, the clock moved past it while the reply is held.
      ASSERT_TRUE(service.waitForRequests(service.requests().size() + 1, kPatience));
      ASSERT_TRUE(testing_support::waitUntil(
          [&] {
            // Each poll moves the clock 11 s, one second past the limit, and then drains the loop,
            // so a time-out that has come due is handled before the state is read.
            clock->advance(11s);
            loop->runUntilIdle();
            return handler->state() > HttpRequestHandler::kReceiving;
          },
          kPatience));
    } else {
      ASSERT_TRUE(runUntilEnded(*handler));
    }
    // Switched off again before the checks, because the next case may use the same service and
    // needs its normal behaviour.
    if (test.setSwitch) test.setSwitch(false);
    EXPECT_EQ(handler->state(), HttpRequestHandler::kFailed);
    EXPECT_EQ(recorder.calls, Calls{"error " + std::to_string(test.code) + " NSURLErrorDomain"});
    EXPECT_FALSE(recorder.offMainThread);
    EXPECT_FALSE(recorder.otherAddress);
    // A failure arriving after the end must change nothing: no second report, and the state stays
    // as the first failure left it.
    handler->didFail({platform::kUrlErrorDomain, platform::url_errors::kUnknown, "late", "late"});
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(handler->state(), HttpRequestHandler::kFailed);
  }
  // An untrusted server never sees a request.
  EXPECT_TRUE(otherCa.requests().empty());
  EXPECT_TRUE(otherHost.requests().empty());
}

// The upload acts on the service's answer to each chunk: a chunk answered without one fails.
TEST_F(HttpRequestHandlerTest, AChunkAnsweredWithoutABodyFails) {
  service.scriptPut({204, ""});
  const auto handler = make(kUploadAddress);
  // The single chunk covers the whole file of 100 bytes, so the missing body is the only thing
  // unusual about the exchange.
  handler->startPut(fileOf(100), 0, 100);
  ASSERT_TRUE(runUntilEnded(*handler));
  // A GET with an empty body finishes normally and reports "body "; for a PUT the same emptiness
  // is an error, even with a success status such as 204.
  EXPECT_EQ(handler->state(), HttpRequestHandler::kFailed);
  EXPECT_EQ(parent.calls, Calls{"error -1 NSURLErrorDomain"});
}

TEST_F(HttpRequestHandlerTest, HeadStartedOnAWorkerRunsOnTheLoop) {
  const auto handler = make(kUploadAddress);
  std::thread worker([&] { handler->startHead(); });
  // Joining first means the worker has finished with the handler before this thread reads its
  // state.
  worker.join();
  // Only posted: no connection exists yet, so nothing can have been sent.
  EXPECT_EQ(handler->state(), HttpRequestHandler::kCreated);
  EXPECT_TRUE(service.requests().empty());
  // The loop runs here for the first time since the post, on the test's own thread, so the request
  // starts and its callbacks arrive there.
  ASSERT_TRUE(runUntilEnded(*handler));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].method, "HEAD");
  EXPECT_EQ(parent.calls, (Calls{"updateFile - 0", "handle_upload", "body "}));
  EXPECT_FALSE(parent.offMainThread);
}

TEST_F(HttpRequestHandlerTest, RestartRepeatsTheRequest) {
  service.script("/endpoint.php", "", {200, "{}"});
  const std::string chunk = fileOf(10000);
  const struct {
    const char* name;
    std::string address;
    std::function<void(HttpRequestHandler&)> start;
  } cases[] = {
      {"get", "/endpoint.php?cmd=poll", [](HttpRequestHandler& handler) { handler.startGet(); }},
      {"head", kUploadAddress, [](HttpRequestHandler& handler) { handler.startHead(); }},
      {"put", kUploadAddress, [&](HttpRequestHandler& handler) { handler.startPut(chunk, 5000, 30000); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Also the index of this case's first request; the repeated one follows directly after it.
    const size_t before = service.requests().size();
    const auto handler = make(test.address);
    test.start(*handler);
    ASSERT_TRUE(runUntilEnded(*handler));
    // Restarting is allowed after the request has finished. The state goes back to kStarted within
    // the call, before the loop runs again.
    handler->restart();
    EXPECT_EQ(handler->state(), HttpRequestHandler::kStarted);
    ASSERT_TRUE(runUntilEnded(*handler));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const auto& first = requests[before];
    const auto& again = requests[before + 1];
    EXPECT_EQ(again.method, first.method);
    EXPECT_EQ(again.path, first.path);
    EXPECT_EQ(again.query, first.query);
    EXPECT_EQ(again.header("Content-Range"), first.header("Content-Range"));
    // For the PUT this means that the handler still has the chunk after its first request has
    // ended.
    EXPECT_EQ(again.body, first.body);
  }
  // The PUT is the last case, so the latest request is its repetition: 10000 bytes from offset
  // 5000 end at 5000 + 10000 - 1 = 14999. Another case added after it would break this check.
  EXPECT_EQ(service.requests().back().header("Content-Range"), "bytes 5000-14999/30000");
  EXPECT_EQ(service.requests().back().body, chunk);
}

TEST_F(HttpRequestHandlerTest, NothingReachesTheParentAfterCancel) {
  service.script("/endpoint.php", "", {200, "{}"});
  const struct {
    const char* name;
    bool held;
  } cases[] = {{"reply held by the service", true}, {"reply already on its way", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    service.setStall(test.held);
    RecordingParent cancelled;
    const auto handler = make("/endpoint.php?cmd=poll", cancelled);
    handler->startGet();
    if (test.held) {
      // Waits until the service has the request, so the cancel falls between the request's arrival
      // and its reply.
      ASSERT_TRUE(service.waitForRequests(service.requests().size() + 1, kPatience));
    } else {
      // The loop is deliberately not run here. A deadline shows that work is queued for it, and
      // the cancel has to take effect before that work is delivered.
      ASSERT_TRUE(testing_support::waitUntil([&] { return loop->nextDeadline().has_value(); }, kPatience));
    }
    handler->cancel();
    EXPECT_EQ(handler->state(), HttpRequestHandler::kCancelled);
    // Lifted before the next request, which would otherwise be held too and never end.
    service.setStall(false);
    runAnotherRequest();
    EXPECT_TRUE(cancelled.calls.empty());
    EXPECT_EQ(handler->state(), HttpRequestHandler::kCancelled);
  }
}

// The time-out step in the states before a response: each call restarts the request, the sixth gives up. The
// service answers, but the loop does not run in between, so no response reaches the handler first.
TEST_F(HttpRequestHandlerTest, StepRestartsFiveTimesBeforeAResponseThenGivesUp) {
  service.script("/endpoint.php", "", {200, "{}"});
  const struct {
    const char* name;
    bool started;
  } cases[] = {{"created", false}, {"started", true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RecordingParent recorder;
    const auto handler = make("/endpoint.php?cmd=poll", recorder);
    // The running total of requests the service should have seen. From an empty service, "created"
    // raises it from 0 to 5, and runAnotherRequest() brings the real count to 6. "started" goes on
    // from 6, to 7 with its own GET and to 12 after five restarts.
    size_t expected = service.requests().size();
    if (test.started) {
      handler->startGet();
      ASSERT_TRUE(service.waitForRequests(++expected, kPatience));
    }
    for (int restart = 0; restart < 5; ++restart) {
      handler->timeout();
      EXPECT_EQ(handler->state(), HttpRequestHandler::kStarted);
      // Each request must have arrived before the next step cancels it; otherwise it might never
      // reach the service and the count would fall short.
      ASSERT_TRUE(service.waitForRequests(++expected, kPatience));
    }
    handler->timeout();
    EXPECT_EQ(handler->state(), HttpRequestHandler::kTimedOut);
    // The report is made inside the sixth call itself, since the loop has not run since then.
    EXPECT_EQ(recorder.calls, Calls{"error -1001 NSURLErrorDomain"});
    // Every request it sent was cancelled: nothing more comes, and no other request is sent.
    runAnotherRequest();
    EXPECT_EQ(recorder.calls.size(), 1u);
    // The one extra request is the GET sent by runAnotherRequest().
    EXPECT_EQ(service.requests().size(), expected + 1);
    EXPECT_FALSE(recorder.offMainThread);
  }
}

// After a response the step waits two idle periods of the handler, arriving data starting the count again.
TEST_F(HttpRequestHandlerTest, StepGivesUpAfterTwoIdlePeriodsOfAResponse) {
  // Times count from the first step, with steps following every 10 s. Without data, the steps at
  // 10 s and 20 s use up the two periods. Data at 5 s is noticed by the step at 10 s, which starts
  // the count again and gives 30 s; data at 15 s is noticed at 20 s and gives 40 s.
  const struct {
    const char* name;
    std::optional<std::chrono::milliseconds> dataAt;
    std::chrono::milliseconds givesUpAt;
  } cases[] = {
      {"no data", std::nullopt, 20s},
      {"data in the first period", 5000ms, 30s},
      {"data in the second period", 15000ms, 40s},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RecordingParent recorder;
    const auto handler = make("/endpoint.php?cmd=poll", recorder);
    // A response as the connection delivers it.
    handler->didReceiveResponse({200, {}});
    ASSERT_EQ(handler->state(), HttpRequestHandler::kReceiving);
    const auto start = clock->now();
    handler->timeout();
    if (test.dataAt) {
      testing_support::runFor(*loop, *clock, *test.dataAt);
      handler->didReceiveData("x");
    }
    // The limit of one minute lies beyond the longest expected wait of 40 s, so a handler that
    // never gives up fails here.
    ASSERT_TRUE(testing_support::runUntil(
        *loop, *clock, [&] { return !recorder.calls.empty(); }, 1min));
    EXPECT_EQ(clock->now() - start, test.givesUpAt);
    EXPECT_EQ(handler->state(), HttpRequestHandler::kTimedOut);
    EXPECT_EQ(recorder.calls, Calls{"error -1001 NSURLErrorDomain"});
    // Giving up must not leave another step scheduled.
    EXPECT_FALSE(loop->nextDeadline());
  }
}

TEST_F(HttpRequestHandlerTest, AResponseCancelsAPendingStep) {
  const auto handler = make("/endpoint.php?cmd=poll");
  handler->didReceiveResponse({200, {}});
  handler->timeout();
  // Makes sure that a step is really pending; otherwise the check after the second response would
  // prove nothing.
  ASSERT_TRUE(loop->nextDeadline());
  handler->didReceiveResponse({200, {}});
  EXPECT_FALSE(loop->nextDeadline());
  // A minute is well past the two ten-second periods after which a surviving step would have given
  // up.
  testing_support::runFor(*loop, *clock, 1min);
  EXPECT_EQ(handler->state(), HttpRequestHandler::kReceiving);
  EXPECT_TRUE(parent.calls.empty());
}

// Once a request has ended, the step neither restarts it nor reports anything.
TEST_F(HttpRequestHandlerTest, StepDoesNothingOnceTheRequestEnded) {
  service.script("/endpoint.php", "", {200, "{}"});
  const struct {
    const char* name;
    std::string address;
    // An ASSERT inside one of these functions leaves only that function, so the state is asserted
    // again after the call.
    std::function<void(HttpRequestHandler&)> end;
    std::int32_t state;
  } cases[] = {
      {"finished", "/endpoint.php?cmd=poll",
       [this](HttpRequestHandler& handler) {
         handler.startGet();
         ASSERT_TRUE(runUntilEnded(handler));
       },
       HttpRequestHandler::kFinished},
      {"failed",
       "https://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) + "/endpoint.php?cmd=poll",
       [this](HttpRequestHandler& handler) {
         handler.startGet();
         ASSERT_TRUE(runUntilEnded(handler));
       },
       HttpRequestHandler::kFailed},
      {"cancelled", "/endpoint.php?cmd=poll", [](HttpRequestHandler& handler) { handler.cancel(); },
       HttpRequestHandler::kCancelled},
      {"timed out", "/endpoint.php?cmd=poll",
       [](HttpRequestHandler& handler) {
         handler.didReceiveResponse({200, {}});
         // Called by hand, the steps need no clock: the first begins the wait, and the second and
         // third stand for the two idle periods.
         for (int step = 0; step < 3; ++step) handler.timeout();
       },
       HttpRequestHandler::kTimedOut},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RecordingParent recorder;
    const auto handler = make(test.address, recorder);
    test.end(*handler);
    ASSERT_EQ(handler->state(), test.state);
    // What was reported before differs by case: one body, one error, or nothing after a cancel.
    // The copy lets all of them be checked for "nothing added".
    const Calls calls = recorder.calls;
    const size_t requests = service.requests().size();
    // Seven steps are more than the five restarts and the final one that a live request would
    // take, so neither a restart nor a late report could stay hidden.
    for (int step = 0; step < 7; ++step) handler->timeout();
    testing_support::runFor(*loop, *clock, 1min);
    EXPECT_EQ(handler->state(), test.state);
    EXPECT_EQ(recorder.calls, calls);
    EXPECT_EQ(service.requests().size(), requests);
  }
}

}  // namespace
