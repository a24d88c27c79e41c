/*
 * Checks an audio session from three sides: the answer to a permission request, the setters with
 * their injected failures, and the notifications it posts. A test feeds in what the user or the
 * hardware would supply, then reads the outcome back through the getters. The permission answer
 * arrives on another thread, so that test polls atomics, while the notification test reads its
 * list with no wait and so relies on delivery being over when a post returns.
 */
#include "AudioSession.h"
#include "NotificationCenter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform::AudioSession;
using platform::RecordPermission;

// The user's answer counts only from the undetermined state. The last two rows therefore give the
// opposite answer: a user who says no leaves an already granted permission granted, and a yes
// leaves a denied one denied.
TEST(AudioSession, PermissionRequestsAreAnsweredOnAnotherThread) {
  const struct {
    const char* name;
    RecordPermission before;
    bool userAnswer;
    bool granted;
    RecordPermission after;
  } cases[] = {
      {"undetermined, granted", RecordPermission::kUndetermined, true, true, RecordPermission::kGranted},
      {"undetermined, denied", RecordPermission::kUndetermined, false, false, RecordPermission::kDenied},
      {"already granted", RecordPermission::kGranted, false, true, RecordPermission::kGranted},
      {"already denied", RecordPermission::kDenied, true, false, RecordPermission::kDenied},
  };
  EXPECT_EQ(static_cast<uint32_t>(RecordPermission::kGranted), 0x67726e74u);  // 'grnt'
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    AudioSession session;
    session.setRecordPermission(test.before);
    session.setPermissionAnswer(test.userAnswer);
    // -1 stands for no answer yet; the callback's bool turns it into 0 or 1.
    std::atomic<int> answer{-1};
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    session.requestRecordPermission([&](bool granted) {
      // Stored before the answer, since the test thread reads this flag as soon as the answer
      // stops being -1.
      otherThread = std::this_thread::get_id() != caller;
      answer = granted;
    });
    ASSERT_TRUE(testing_support::waitUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer == 1, test.granted);
    EXPECT_TRUE(otherThread);
    EXPECT_EQ(session.recordPermission(), test.after);
  }
}

TEST(AudioSession, SettersSucceedUntilTheirStepIsFailed) {
  AudioSession session;
  EXPECT_EQ(session.sampleRate(), 48000);
  EXPECT_EQ(session.preferredSampleRate(), std::nullopt);
  EXPECT_EQ(session.ioBufferDuration(), 0.02);
  // The preferred rate is a wish: after 16000 is asked for, sampleRate() still reports the
  // hardware's 44100.
  session.setHardwareRate(44100);
  EXPECT_TRUE(session.setCategory(AudioSession::kCategoryPlayAndRecord));
  EXPECT_TRUE(session.setPreferredSampleRate(16000));
  EXPECT_TRUE(session.setPreferredIoBufferDuration(0.01));
  EXPECT_TRUE(session.setActive(true));
  EXPECT_TRUE(session.overrideOutputToSpeaker(true));
  EXPECT_EQ(session.category(), "PlayAndRecord");
  EXPECT_EQ(session.sampleRate(), 44100);
  EXPECT_EQ(session.preferredSampleRate(), 16000);
  EXPECT_EQ(session.ioBufferDuration(), 0.01);
  EXPECT_TRUE(session.isActive());
  EXPECT_TRUE(session.outputToSpeaker());

  using Step = AudioSession::Step;
  const struct {
    Step step;
    std::function<bool(std::string*)> call;
  } steps[] = {
      {Step::kCategory, [&](std::string* error) { return session.setCategory("Playback", error); }},
      {Step::kSampleRate, [&](std::string* error) { return session.setPreferredSampleRate(8000, error); }},
      {Step::kIoBufferDuration, [&](std::string* error) { return session.setPreferredIoBufferDuration(1, error); }},
      {Step::kActivation, [&](std::string* error) { return session.setActive(false, error); }},
      {Step::kOutputOverride, [&](std::string* error) { return session.overrideOutputToSpeaker(false, error); }},
  };
  for (const auto& test : steps) {
    session.failStep(test.step, "The operation couldn't be completed");
    std::string error;
    EXPECT_FALSE(test.call(&error));
    EXPECT_EQ(error, "The operation couldn't be completed");
    session.failStep(test.step, "");
  }
  // The failed calls asked for other values, such as a duration of 1 or an inactive session, so
  // finding the earlier ones here shows that a refused setter left them alone.
  EXPECT_EQ(session.category(), "PlayAndRecord");
  EXPECT_EQ(session.ioBufferDuration(), 0.01);
  EXPECT_TRUE(session.isActive());
  EXPECT_TRUE(session.outputToSpeaker());
}

TEST(AudioSession, ControlPostsRouteChangesAndInterruptions) {
  AudioSession session;
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<std::string> seen;
  namespace names = platform::notifications;
  center.observe(this, names::kAudioRouteChange, nullptr, [&](const platform::Notification& notification) {
    seen.push_back("route " +
                   std::to_string(std::any_cast<int>(notification.userInfo.at(names::kAudioRouteChangeReason))));
  });
  center.observe(this, names::kAudioInterruption, &session, [&](const platform::Notification& notification) {
    seen.push_back("interruption " +
                   std::to_string(std::any_cast<int>(notification.userInfo.at(names::kAudioInterruptionType))));
  });
  session.postRouteChange(2);
  session.postInterruption(1);
  session.postInterruption(0);
  // The callbacks hold a reference to the local list and the center outlives this test, so they
  // have to be removed before the list goes.
  center.removeAll(this);
  EXPECT_EQ(seen, (std::vector<std::string>{"route 2", "interruption 1", "interruption 0"}));
}

}  // namespace
