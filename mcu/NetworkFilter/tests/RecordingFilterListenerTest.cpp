/*
 * Checks that the recording listener copies a frame during the callback and that a wait for it
 * times out without a frame and succeeds once another thread delivers one.
 */
#include "RecordingFilterListener.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using testing_support::RecordingFilterListener;
using Kind = testing_support::FilterEvent::Kind;

TEST(RecordingFilterListenerTest, CopiesFramesAndWakesAWaiter) {
  RecordingFilterListener listener;
  EXPECT_FALSE(listener.waitForCount(Kind::VideoBuffer, 1, std::chrono::milliseconds(1)));

  std::thread pin([&] {
    std::vector<uint8_t> frame = {1, 2, 3};
    listener.onReceiveVideoBuffer(2, frame.data(), static_cast<int32_t>(frame.size()), true);
    frame.assign(frame.size(), 0);  // the next frame overwrites the pin's buffer
  });
  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 1));
  pin.join();

  // The thread has been joined, so its buffer is already zeroed; finding 1, 2, 3 proves a copy.
  const auto frames = listener.eventsOf(Kind::VideoBuffer);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].port, 2);
  EXPECT_TRUE(frames[0].flag);
  EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
