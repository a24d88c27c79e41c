#include "QZSystemTestSupport.h"

#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <unistd.h>

using namespace qz_test;
using namespace std::chrono_literals;

namespace {

// How a call ended, and when (real time).
struct CallEnd {
  std::string result;
  std::chrono::steady_clock::time_point at;
};

std::string closedText() { return ZenSocketException(ZENECLOSED).what(); }

class QZSystemStopTest : public QZSystemFixture {
 protected:
  // A call of the code with a time-out of 10 s; the reply's echo, "(none)", or the socket error's text.
  CallEnd endOf(uint8_t code) {
    ZenMessage frame = callFrame(code);
    try {
      const std::unique_ptr<ZenMessage> reply = system->SendCall(frame, 10);
      return {reply ? "reply " + std::to_string(reply->getCode()[1]) : "(none)", std::chrono::steady_clock::now()};
    } catch (const ZenSocketException& error) {
      return {error.what(), std::chrono::steady_clock::now()};
    }
  }

  static void report(const char* what, std::chrono::steady_clock::duration taken) {
    std::printf("%s %lld us after Stop began\n", what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(taken).count()));
  }
};

}  // namespace

// The reply deadline is on a clock that never moves: only the stop can end the wait.
TEST_F(QZSystemStopTest, StopWakesACallWaitingOnAnotherThread) {
  testing_support::ScopedFakeClock& clock = useFakeClock();
  server.setHandler(12, [](const FakeCall&) { return FakeReply::none(); });
  connect(server);
  std::atomic<pid_t> caller{0};
  auto pending = std::async(std::launch::async, [&] {
    caller = gettid();
    return endOf(12);
  });
  ASSERT_TRUE(server.waitForCall(12, 1, testing_support::patience()));
  ASSERT_TRUE(waitUntil([&] { return caller != 0 && testing_support::threadSleeps(caller); }));
  const std::chrono::steady_clock::time_point stopBegan = std::chrono::steady_clock::now();
  system->Stop();
  const bool returned = pending.wait_for(testing_support::patience()) == std::future_status::ready;
  if (!returned) clock->advance(1h);  // ends the failed wait, so that the test ends
  ASSERT_TRUE(returned);
  const CallEnd end = pending.get();
  EXPECT_EQ(end.result, closedText());
  report("The waiting call returned", end.at - stopBegan);

  // A call after the stop fails at once; a new start serves calls again.
  EXPECT_EQ(endOf(12).result, closedText());
  server.setHandler(12, [](const FakeCall&) { return FakeReply::ok(); });
  connect(server);
  EXPECT_EQ(endOf(12).result, "reply 12");
}

// A listener's call on the session thread: Stop, which joins that thread, ends the wait.
TEST_F(QZSystemStopTest, StopWakesACallWaitingOnTheSessionThread) {
  testing_support::ScopedFakeClock& clock = useFakeClock();
  server.setHandler(9, [](const FakeCall&) { return FakeReply::none(); });
  std::promise<CallEnd> ended;
  EventRecorder listener;
  listener.action = [&](unsigned char, void*) { ended.set_value(endOf(9)); };
  system->addListener(7, &listener);
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1, testing_support::patience()));
  ASSERT_TRUE(server.pushNotification(7, *makeList(ZenInt4(1))));
  ASSERT_TRUE(server.waitForCall(9, 1, testing_support::patience()));
  const std::chrono::steady_clock::time_point stopBegan = std::chrono::steady_clock::now();
  auto stopping = std::async(std::launch::async, [&] { system->Stop(); });
  const bool stopped = stopping.wait_for(testing_support::patience()) == std::future_status::ready;
  if (!stopped) clock->advance(1h);
  ASSERT_TRUE(stopped);
  const CallEnd end = ended.get_future().get();
  EXPECT_EQ(end.result, closedText());
  report("The session thread's call returned", end.at - stopBegan);
  system->removeListener(7, &listener);
}
