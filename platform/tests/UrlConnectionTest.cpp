/*
 * Drives URL connections against a local fake web service and checks requests, callback order,
 * error codes, limits, cancelling and uploads. A test scripts the service's replies, then calls
 * run, which starts a connection and turns the main loop until the delegate has seen the end.
 * Callbacks arrive only while the test's thread turns that loop, so tests can also hold them back.
 * RecordingDelegate keeps the events, body and error for the checks. The exit test stands apart
 * from the fixture and runs in a child process.
 */
#include "FakeWebService.h"
#include "MainLoopDriver.h"
#include "Md5.h"
#include "Paths.h"
#include "TestSupport.h"
#include "UrlConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using platform::UrlConnection;
using platform::UrlRequest;
using testing_support::FakeWebService;

// Records what reaches it, and whether each call came on the main thread.
class RecordingDelegate : public platform::UrlConnectionDelegate {
 public:
  void didReceiveResponse(const platform::UrlResponse& received) override {
    record("response " + std::to_string(received.status));
    response = received;
  }
  void didReceiveData(const std::string& data) override {
    // A body may arrive in several pieces, and how it is split is up to the network. Successive
    // pieces count as one event, so "fai" and "lure" give one "data" and the body "failure".
    if (events.empty() || events.back() != "data") record("data");
    body += data;
  }
  void didFinishLoading() override {
    record("finish");
    // run waits for this flag, so both endings, this one and didFail, must set it or the wait
    // would last until it gives up.
    ended = true;
  }
  void didFail(const platform::UrlError& failure) override {
    record("fail " + std::to_string(failure.code));
    error = failure;
    ended = true;
  }

  std::vector<std::string> events;
  platform::UrlResponse response;
  std::string body;
  // Stays empty after a normal end, so tests assert that it is set before they read it.
  std::optional<platform::UrlError> error;
  bool ended = false;
  bool offMainThread = false;

 private:
  void record(const std::string& event) {
    // Once set, the flag stays set: a later call on the right thread cannot hide an earlier one on
    // the wrong thread.
    offMainThread = offMainThread || !platform::mainLoop().isMainThread();
    events.push_back(event);
  }
};

// The timeout here limits the time without progress. The limit on the whole reply is the separate
// deadline field, which this helper does not set.
UrlRequest request(std::string url, std::string method = "GET", platform::HttpHeaders headers = {},
                   std::string body = {}, std::chrono::milliseconds timeout = 10s) {
  return {std::move(url), std::move(method), std::move(headers), std::move(body), timeout};
}

class UrlConnectionTest : public ::testing::Test {
 protected:
  // The option makes connections accept the certificate authority of the fake service. It outlives
  // the fixture, so the destructor empties it again for the tests that follow.
  UrlConnectionTest() { platform::readPathOptions({"--ca-file", service.caFile().string()}); }
  ~UrlConnectionTest() override { platform::readPathOptions({"--ca-file="}); }

  std::shared_ptr<RecordingDelegate> run(UrlRequest request, FakeWebService* target = nullptr) {
    // A bare path is completed with the address of target, or of service when none is given; a
    // full URL passes unchanged, which the closed-port case needs.
    if (request.url.starts_with("/")) request.url = (target ? *target : service).url(request.url);
    auto delegate = std::make_shared<RecordingDelegate>();
    // The returned handle is dropped: a caller needs it to cancel, not to keep the transfer going.
    UrlConnection::start(std::move(request), delegate);
    // ASSERT_TRUE would not compile here, since it returns no value from a function that must
    // return one. On a time-out the delegate is therefore still handed back, unfinished.
    EXPECT_TRUE(runLoopUntil([&] { return delegate->ended; }));
    return delegate;
  }

  bool runLoopUntil(const std::function<bool()>& condition) {
    return testing_support::waitUntil([&] {
      // The condition depends on callbacks queued for this thread, so the loop must run before
      // each check; waiting alone would never make it true.
      loop->runUntilIdle();
      return condition();
    });
  }

  FakeWebService service;
  testing_support::ScopedMainLoop loop;
};

TEST_F(UrlConnectionTest, RequestsArriveWithTheirMethodHeadersAndBody) {
  service.script("/endpoint.php", "", {200, R"({"result": 1})"});
  const std::string chunk(10000, 'x');
  const std::string userAgent = "Sanavista/1.7.1490 (iPhone; U; Linux 6.1; host)";
  run(request("/endpoint.php?cmd=poll", "GET", {{"User-Agent", userAgent}}));
  run(request("/upload.php?cmd=upload&user=u&batch=b&filename=f", "HEAD",
              {{"User-Agent", userAgent}, {"Accept-Encoding", "identity"}}));
  run(request("/upload.php?cmd=upload&user=u&batch=b&filename=f", "PUT",
              {{"User-Agent", userAgent}, {"Content-Range", "bytes 0-9999/25000"}}, chunk));
  // run returns only after each request has ended, so the order of arrival is the order of the
  // calls above.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "HEAD");
  EXPECT_EQ(requests[1].header("Accept-Encoding"), "identity");
  EXPECT_EQ(requests[2].method, "PUT");
  // The header was sent as Content-Range; the lookup ignores case, as HTTP header names do.
  EXPECT_EQ(requests[2].header("content-range"), "bytes 0-9999/25000");
  EXPECT_EQ(requests[2].body, chunk);
  // The body went without waiting for a "100 Continue".
  EXPECT_EQ(requests[2].header("Expect"), std::nullopt);
  for (const auto& request : requests) EXPECT_EQ(request.header("User-Agent"), userAgent);
}

TEST_F(UrlConnectionTest, CallbacksComeInOrderOnTheMainLoop) {
  service.script("/login.php", "login", {200, R"({"command": "login", "result": 1})"});
  service.script("/login.php", "empty", {200, ""});
  service.script("/login.php", "broken", {500, "failure"});
  // An empty body brings no data event at all. A status of 500 is still a complete reply, so it
  // ends in finish and not in didFail.
  const struct {
    const char* command;
    std::vector<std::string> events;
    std::string body;
  } cases[] = {
      {"login", {"response 200", "data", "finish"}, R"({"command": "login", "result": 1})"},
      {"empty", {"response 200", "finish"}, ""},
      {"broken", {"response 500", "data", "finish"}, "failure"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.command);
    const auto delegate = run(request(std::string("/login.php?cmd=") + test.command));
    EXPECT_EQ(delegate->events, test.events);
    EXPECT_EQ(delegate->body, test.body);
    EXPECT_FALSE(delegate->offMainThread);
    EXPECT_EQ(delegate->response.header("CONTENT-TYPE"), "application/json");
  }
}

TEST_F(UrlConnectionTest, FailuresCarryTheirCodes) {
  FakeWebService otherCa(FakeWebService::Certificate::kOtherCa);
  FakeWebService otherHost(FakeWebService::Certificate::kOtherHost);
  // Each case names the server to use, an optional switch that makes the service misbehave, and
  // the expected code. A certificate from an unknown authority and one for another host share a
  // code.
  const struct {
    const char* name;
    FakeWebService* target;
    std::function<void(bool)> setSwitch;
    std::string url;
    int code;
  } cases[] = {
      {"untrusted CA", &otherCa, {}, "/login.php", platform::url_errors::kServerCertificateUntrusted},
      {"wrong host", &otherHost, {}, "/login.php", platform::url_errors::kServerCertificateUntrusted},
      {"stall", &service, [&](bool on) { service.setStall(on); }, "/login.php", platform::url_errors::kTimedOut},
      {"drop", &service, [&](bool on) { service.setDrop(on); }, "/login.php",
       platform::url_errors::kNetworkConnectionLost},
      {"closed port",
       nullptr,
       {},
       "https://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) + "/login.php",
       platform::url_errors::kCannotConnectToHost},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Cases without a switch hold an empty std::function, and calling that would throw.
    if (test.setSwitch) test.setSwitch(true);
    // Only the stall waits out its time-out; a short one elsewhere would race a slow handshake.
    const auto timeout = test.code == platform::url_errors::kTimedOut ? 300ms : testing_support::patience();
    const auto delegate = run(request(test.url, "GET", {}, "", timeout), test.target);
    // Switched off before the checks, so the next case meets a service that answers normally.
    if (test.setSwitch) test.setSwitch(false);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->domain, "NSURLErrorDomain");
    EXPECT_EQ(delegate->error->code, test.code);
    EXPECT_FALSE(delegate->error->description.empty());
    EXPECT_FALSE(delegate->error->failureReason.empty());
  }
  // Both connections broke off during the TLS handshake, before an HTTP request was sent.
  EXPECT_TRUE(otherCa.requests().empty());
  EXPECT_TRUE(otherHost.requests().empty());
}

TEST_F(UrlConnectionTest, ATricklingReplyEndsAtTheDeadline) {
  service.script("/login.php", "login", {200, std::string(1000, 'x')});
  service.setTrickle(20ms);
  UrlRequest slow = request("/login.php?cmd=login");
  // The timeout stays at the helper's 10 s and each new byte restarts it, so the limit on the
  // whole reply has to end this run.
  slow.deadline = 300ms;
  const auto delegate = run(std::move(slow));
  service.setTrickle(0ms);
  ASSERT_TRUE(delegate->error);
  EXPECT_EQ(delegate->error->code, platform::url_errors::kTimedOut);
  // Bytes kept coming: the 10 s without any was never reached.
  EXPECT_EQ(delegate->error->failureReason, "no complete reply within the deadline");
}

TEST_F(UrlConnectionTest, OversizedBodyFails) {
  service.script("/endpoint.php", "", {200, std::string(100, 'x')});
  // One byte less than the 100 that the service sends.
  UrlConnection::setMaximumBodySize(99);
  const auto delegate = run(request("/endpoint.php?cmd=poll"));
  // The limit belongs to the class, not to one connection. It is raised before the assertion
  // because a failed ASSERT_TRUE leaves the test at once and would keep 99 bytes in force for
  // later tests.
  UrlConnection::setMaximumBodySize(16 * 1024 * 1024);
  ASSERT_TRUE(delegate->error);
  EXPECT_EQ(delegate->error->code, platform::url_errors::kDataLengthExceedsMaximum);
}

TEST_F(UrlConnectionTest, NothingReachesTheDelegateAfterCancel) {
  service.script("/endpoint.php", "", {200, R"({"result": 1})"});
  // A reply that arrives late.
  service.setStall(true);
  auto late = std::make_shared<RecordingDelegate>();
  auto stalled = UrlConnection::start(request(service.url("/endpoint.php?cmd=late")), late);
  // Waiting until the service has the request makes sure that the cancel meets a transfer under
  // way, not one still to be started.
  ASSERT_TRUE(service.waitForRequests(1));
  stalled->cancel();
  // Only now may the service answer, so its reply comes after the cancel.
  service.setStall(false);
  // Callbacks already posted when the cancel comes.
  auto posted = std::make_shared<RecordingDelegate>();
  auto connection = UrlConnection::start(request(service.url("/endpoint.php?cmd=posted")), posted);
  // Unlike runLoopUntil, this wait does not turn the loop: a deadline shows that a callback is
  // queued, and it stays queued until the cancel below.
  ASSERT_TRUE(testing_support::waitUntil([&] { return loop->nextDeadline().has_value(); }));
  connection->cancel();
  // A request started after both runs to its end, with every callback of theirs queued before its own.
  const auto after = run(request("/endpoint.php?cmd=after"));
  EXPECT_EQ(after->events, (std::vector<std::string>{"response 200", "data", "finish"}));
  EXPECT_TRUE(late->events.empty());
  EXPECT_TRUE(posted->events.empty());
}

// A connection cancelled after its end is gone at once, and the next one is often made at its address: the cancel
// must not reach that one.
TEST_F(UrlConnectionTest, ACancelAfterTheEndLeavesTheNextConnectionAlone) {
  service.script("/endpoint.php", "", {200, R"({"result": 1})"});
  // Whether a new connection gets the old address is up to the allocator, so many rounds make a
  // repeat likely.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto first = std::make_shared<RecordingDelegate>();
    auto ended = UrlConnection::start(request(service.url("/endpoint.php?cmd=first")), first);
    ASSERT_TRUE(runLoopUntil([&] { return first->ended; }));
    // The end has been delivered, so there is nothing left to stop. Dropping the handle next lets
    // the following connection take the freed memory.
    ended->cancel();
    ended.reset();
    const auto next = run(request("/endpoint.php?cmd=next"));
    ASSERT_EQ(next->events, (std::vector<std::string>{"response 200", "data", "finish"}));
  }
}

TEST_F(UrlConnectionTest, SynchronousGet) {
  service.script("/token", "", {200, "tok;out=1;in=0"});
  service.script("/conference", "", {404, "no conference"});
  // httpGet blocks and returns the outcome as a value, so no delegate or turn of the loop by the
  // test is involved.
  const auto token = platform::httpGet(service.url("/token"), testing_support::patience());
  EXPECT_EQ(token.status, 200);
  EXPECT_EQ(token.body, "tok;out=1;in=0");
  EXPECT_FALSE(token.error);
  const auto missing = platform::httpGet(service.url("/conference?name=x"), testing_support::patience());
  // A 404 is an answer with a status; error is kept for requests that got no answer, as with the
  // closed port below.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(platform::httpStatusText(missing.status), "not found");
  const auto unreachable =
      platform::httpGet("https://127.0.0.1:" + std::to_string(testing_support::closedLoopbackPort()) + "/token",
                        testing_support::patience());
  ASSERT_TRUE(unreachable.error);
  EXPECT_EQ(unreachable.error->code, platform::url_errors::kCannotConnectToHost);
}

TEST_F(UrlConnectionTest, ResumableUploadOfThreeChunks) {
  std::string file;
  // The letters repeat every 26 bytes, which does not divide 10000: the chunks at 0, 10000 and
  // 20000 start with a, q and g. A chunk in the wrong place therefore changes the file and its
  // MD5.
  for (int at = 0; at < 25000; ++at) file += static_cast<char>('a' + at % 26);
  const std::string address = "/upload.php?cmd=upload&batch=1565&filename=photo.jpg&user=dr&md5=x";
  auto put = [&](size_t offset, size_t length) {
    // Both ends of a byte range are inclusive, hence the - 1: put(0, 10000) sends "bytes
    // 0-9999/25000".
    const std::string range = "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
                              std::to_string(file.size());
    return run(request(address, "PUT", {{"Content-Range", range}}, file.substr(offset, length)));
  };
  EXPECT_EQ(put(0, 10000)->body, R"({"command": "upload", "result": 1})");
  // HEAD tells a client where to resume: the length and MD5 of what the service holds so far.
  // identity rules out compression, which would make the length that of the packed form.
  const auto head = run(request(address, "HEAD", {{"Accept-Encoding", "identity"}}));
  EXPECT_EQ(head->response.header("Content-Length"), "10000");
  EXPECT_EQ(head->response.header("Content-MD5"), platform::md5Hex(file.substr(0, 10000)));
  // The service holds 10000 bytes, so a chunk starting at 5000 does not follow on and is refused
  // with result 0. The next put, at 10000, carries on as if it had not been sent.
  EXPECT_EQ(put(5000, 10000)->body, R"({"command": "upload", "result": 0})");
  EXPECT_EQ(put(10000, 10000)->response.header("Content-MD5"), std::nullopt);
  // 20000 + 5000 reaches the total of 25000, so this reply adds the MD5 of the whole file.
  EXPECT_EQ(put(20000, 5000)->body, R"({"command": "upload", "result": 1, "md5": ")" + platform::md5Hex(file) + "\"}");
  EXPECT_EQ(service.upload("dr", "1565", "photo.jpg"), file);
}

TEST_F(UrlConnectionTest, ServiceDecodesQueriesInOrder) {
  // The query must be split at & before it is decoded: %26 becomes an & inside the email value,
  // and decoding first would cut x off as a parameter of its own.
  run(request("/endpoint.php?cmd=contacts&email=a%40b.c%26x&participants[]=3&participants[]=1&participants%5B%5D=2"));
  ASSERT_EQ(service.requests().size(), 1u);
  // A list of pairs, since a map would merge the three participants[] entries and lose their
  // order.
  const std::vector<std::pair<std::string, std::string>> expected = {{"cmd", "contacts"},
                                                                     {"email", "a@b.c&x"},
                                                                     {"participants[]", "3"},
                                                                     {"participants[]", "1"},
                                                                     {"participants[]", "2"}};
  EXPECT_EQ(service.requests()[0].query, expected);
}

// A process that exits with a transfer open joins the network thread first, so that nothing runs on it once the
// clock and the main loop it uses are gone.
TEST(UrlConnectionExitDeathTest, ExitWithATransferOpenIsClean) {
  // This style runs the test binary afresh for the child instead of carrying on from a bare fork,
  // which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child waits in accept until the client has connected, so the transfer is open when it
  // leaves. It must leave through std::exit, which runs static destructors and exit handlers; a
  // crash or a hang there would keep the expected code 0 from appearing.
  EXPECT_EXIT(
      {
        // A server that takes the connection and never answers: the transfer stays open.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
          // Failed preparations leave with 3 or 4, so they cannot pass for the expected 0. _Exit
          // skips the clean-up that this test is about.
          std::_Exit(3);
        }
        UrlConnection::start(request("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/login.php"),
                             std::make_shared<RecordingDelegate>());
        if (::accept(listener, nullptr, nullptr) < 0) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
