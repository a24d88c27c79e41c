/*
 * Checks the fake filter itself, so that tests built on it can rely on its script, its record of
 * calls and its delivery thread. Events arrive on another thread, so the tests call waitIdle
 * before they look at what the listener has received.
 */
#include "FakeNetworkFilter.h"
#include "RecordingFilterListener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FilterEvent;
using Kind = FilterEvent::Kind;

// Also notes the threads it is called on.
class ThreadNotingListener : public testing_support::RecordingFilterListener {
 public:
  // Notes the thread, then lets the base class record the event. Audio callbacks are not
  // overridden, so they leave no trace in threads().
  void onUserStatus(const std::string& name, bool present) override {
    note();
    RecordingFilterListener::onUserStatus(name, present);
  }
  void onReceiveVideoBuffer(uint8_t port, const uint8_t* data, int32_t length, bool keyFrame) override {
    note();
    RecordingFilterListener::onReceiveVideoBuffer(port, data, length, keyFrame);
  }
  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }

 private:
  void note() {
    // Callbacks insert from the filter's thread while the test reads the set from its own.
    std::lock_guard<std::mutex> guard(lock);
    seen.insert(std::this_thread::get_id());
  }
  std::mutex lock;
  std::set<std::thread::id> seen;
};

TEST(FakeNetworkFilterTest, AnswersFromItsScriptAndRecordsCallsInOrder) {
  FakeNetworkFilter filter;
  filter.setStartListeningResult(false);
  filter.setConnectResult(false);
  filter.setWaitConnectionResults({false, true});
  EXPECT_FALSE(filter.StartListening());
  EXPECT_FALSE(filter.Connect());
  // The failed Connect left the filter unconnected, and the successful one below turns the answer
  // around.
  EXPECT_FALSE(filter.IsConnected());
  EXPECT_FALSE(filter.WaitConnection());
  EXPECT_TRUE(filter.WaitConnection());
  EXPECT_TRUE(filter.WaitConnection());  // the script used up
  filter.setConnectResult(true);
  EXPECT_TRUE(filter.Connect());
  EXPECT_TRUE(filter.IsConnected());
  CMediaType* const audio = filter.GetAudioInputMediaType();
  // Both calls must give the same object, while audio and video have separate ones.
  EXPECT_EQ(filter.GetAudioInputMediaType(), audio);
  EXPECT_NE(filter.GetVideoInputMediaType(), audio);
  EXPECT_EQ(filter.callNames(),
            (std::vector<std::string>{"StartListening", "Connect", "IsConnected", "WaitConnection", "WaitConnection",
                                      "WaitConnection", "Connect", "IsConnected", "GetAudioInputMediaType",
                                      "GetAudioInputMediaType", "GetVideoInputMediaType"}));
}

TEST(FakeNetworkFilterTest, ListenerHearsOnTheFakesThreadAndLoopbackCopiesTheFrames) {
  FakeNetworkFilter filter;
  ThreadNotingListener listener;
  filter.SetListener(&listener);
  filter.setLoopback(true, 2);
  filter.reportUserStatus("bob", true);
  const std::vector<uint8_t> frame = {1, 2, 3, 4, 5};
  filter.SendVideo(frame.data(), static_cast<uint32_t>(frame.size()), true);
  // Only the first two of the five bytes are sent, which shows that the length is respected and
  // not the size of the vector.
  filter.SendAudio(frame.data(), 2, false);
  ASSERT_TRUE(filter.waitIdle());

  const std::vector<FilterEvent> events = listener.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Kind::UserStatus);
  EXPECT_EQ(events[0].name, "bob");
  EXPECT_EQ(events[1].kind, Kind::VideoBuffer);
  EXPECT_EQ(events[1].port, 2);
  EXPECT_TRUE(events[1].flag);
  EXPECT_EQ(events[1].bytes, frame);
  EXPECT_EQ(events[2].kind, Kind::AudioBuffer);
  EXPECT_EQ(events[2].bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(events[2].flag);
  const std::set<std::thread::id> threads = listener.threads();
  // Two noted callbacks but a single thread id: the user status and the video frame came from the
  // same thread, and the next check shows it is not the test's.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  // Index 1 because SetListener is call 0; setLoopback and reportUserStatus steer the fake and are
  // not recorded.
  EXPECT_EQ(filter.calls()[1].bytes, frame);

  // Cleared: nothing more reaches it.
  filter.SetListener(nullptr);
  filter.reportUserStatus("bob", false);
  filter.SendVideo(frame.data(), static_cast<uint32_t>(frame.size()), false);
  // Loopback is still on, so two deliveries were queued. Without this wait the count below could
  // pass merely because they had not run yet.
  ASSERT_TRUE(filter.waitIdle());
  EXPECT_EQ(listener.events().size(), 3u);
}

}  // namespace
