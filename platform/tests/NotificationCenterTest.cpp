/*
 * Drives a NotificationCenter with observers that write into locals captured by reference, then
 * compares what was recorded. An observer is chosen by name and by sender, and it can be dropped
 * by its token or through its owner. The first three tests run on one thread. The last sets a
 * poster against a remover to show that remove returns only once a running call has ended, with
 * atomics fixing the order of events.
 */
#include "NotificationCenter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform::Notification;
using platform::NotificationCenter;
namespace names = platform::notifications;

TEST(NotificationCenter, DeliversByNameAndSenderWithUserInfo) {
  NotificationCenter center;
  int session = 0;
  int otherSession = 0;
  std::vector<std::string> seen;
  center.observe(this, names::kAudioRouteChange, nullptr, [&](const Notification& notification) {
    seen.push_back("any sender: " +
                   std::to_string(std::any_cast<int>(notification.userInfo.at(names::kAudioRouteChangeReason))));
  });
  center.observe(this, names::kAudioInterruption, &session, [&](const Notification& notification) {
    seen.push_back("session: " +
                   std::to_string(std::any_cast<int>(notification.userInfo.at(names::kAudioInterruptionType))));
  });
  // Two observers, four posts: the route change has no sender filter, so it arrives from
  // otherSession. The interruption is dropped from otherSession but delivered from session, and
  // the keyboard post finds no observer.
  center.post(names::kAudioRouteChange, &otherSession, {{names::kAudioRouteChangeReason, 2}});
  center.post(names::kAudioInterruption, &otherSession, {{names::kAudioInterruptionType, 1}});
  center.post(names::kAudioInterruption, &session, {{names::kAudioInterruptionType, 0}});
  center.post(names::kKeyboardDidShow, &session);
  EXPECT_EQ(seen, (std::vector<std::string>{"any sender: 2", "session: 0"}));
}

TEST(NotificationCenter, RemovesOneObserverOrAllOfAnOwner) {
  NotificationCenter center;
  int screen = 0;
  int calls = 0;
  const auto token =
      center.observe(this, names::kReachabilityChanged, nullptr, [&](const Notification&) { calls += 1; });
  // The steps 1, 10 and 100 make the total show which observers ran: 10 means only this one did.
  center.observe(&screen, names::kReachabilityChanged, nullptr, [&](const Notification&) { calls += 10; });
  center.observe(&screen, names::kKeyboardWillHide, nullptr, [&](const Notification&) { calls += 100; });
  center.remove(token);
  center.post(names::kReachabilityChanged, nullptr);
  EXPECT_EQ(calls, 10);
  center.removeAll(&screen);
  center.post(names::kReachabilityChanged, nullptr);
  center.post(names::kKeyboardWillHide, nullptr);
  EXPECT_EQ(calls, 10);
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhileCalled) {
  NotificationCenter center;
  int calls = 0;
  NotificationCenter::Token token = 0;
  // The observer captures token by reference and reads it when called, by which time observe has
  // returned and assigned it.
  token = center.observe(this, names::kApplicationWillResignActive, nullptr, [&](const Notification&) {
    ++calls;
    center.remove(token);
  });
  center.post(names::kApplicationWillResignActive, nullptr);
  center.post(names::kApplicationWillResignActive, nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RemoveWaitsForACallOnAnotherThreadAndNoCallFollows) {
  NotificationCenter center;
  std::atomic<bool> inCall{false};
  std::atomic<bool> release{false};
  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemove{0};
  const auto token = center.observe(this, names::kBatteryLevelDidChange, nullptr, [&](const Notification&) {
    // Counts a call that starts once remove has returned; the poster keeps posting to give such a
    // call its chance.
    if (removed) ++callsAfterRemove;
    inCall = true;
    testing_support::waitUntil([&] { return release.load(); });
  });
  std::thread poster([&] {
    center.post(names::kBatteryLevelDidChange, nullptr);
    while (!removed) center.post(names::kBatteryLevelDidChange, nullptr);
    // The loop ends only when removed is set, so this post surely comes after the removal.
    center.post(names::kBatteryLevelDidChange, nullptr);
  });
  // The remover starts only once the observer is running, otherwise remove could finish with no
  // call to wait for.
  ASSERT_TRUE(testing_support::waitUntil([&] { return inCall.load(); }));
  std::atomic<bool> removeReturned{false};
  std::thread remover([&] {
    center.remove(token);
    removed = true;
    removeReturned = true;
  });
  // The remover is held by the call in progress until the observer returns.
  EXPECT_FALSE(removeReturned);
  // This must precede both joins, because the observer holds up the poster and, through it, the
  // remover.
  release = true;
  remover.join();
  poster.join();
  EXPECT_EQ(callsAfterRemove, 0);
}

}  // namespace
