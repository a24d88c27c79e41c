#include "FakeClock.h"
#include "FakeSleeper.h"
#include "FakeVisioClient.h"
#include "IVisioClient.h"
#include "TestSupport.h"
#include "VideoReceiveThread.h"
#include "VisioCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::FakeVisioClient;

// Holds the reader in its sleep after each pass until the test lets the next pass run; released, it lets every
// pass through. A gate never opened lets the reader go after a bound, so a failing test cannot hang.
class PassGate {
 public:
  void arrive() {
    std::unique_lock<std::mutex> guard(lock);
    ++arrived;
    changed.notify_all();
    const int pass = arrived;
    changed.wait_for(guard, 30s, [&] { return released || allowed >= pass; });
  }
  // True once the reader has ended that many passes.
  bool waitPasses(int passes) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, 10s, [&] { return arrived >= passes; });
  }
  void allowNext() {
    std::lock_guard<std::mutex> guard(lock);
    ++allowed;
    changed.notify_all();
  }
  void release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;
  int allowed = 0;
  bool released = false;
};

struct Received {
  int32_t pos;
  std::vector<uint8_t> bytes;

  bool operator==(const Received&) const = default;
};

// Records what the reader hands on, and whether the position was already marked active when it was told.
class RecordingDisplay : public RemoteVideoDisplay {
 public:
  void receiveVideoBuffer(const uint8_t* bytes, size_t size, int pos) override {
    std::lock_guard<std::mutex> guard(lock);
    frames.push_back({pos, std::vector<uint8_t>(bytes, bytes + size)});
  }
  void updateVideoPreviews() override {
    std::lock_guard<std::mutex> guard(lock);
    ++previewUpdates;
  }
  void updateAllImages() override {
    std::lock_guard<std::mutex> guard(lock);
    ++imageUpdates;
  }

  std::vector<Received> takeFrames() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(frames, {});
  }
  int previews() {
    std::lock_guard<std::mutex> guard(lock);
    return previewUpdates;
  }
  int images() {
    std::lock_guard<std::mutex> guard(lock);
    return imageUpdates;
  }

 private:
  std::mutex lock;
  std::vector<Received> frames;
  int previewUpdates = 0;
  int imageUpdates = 0;
};

class VideoReceiveThreadTest : public ::testing::Test {
 protected:
  VideoReceiveThreadTest() { setVisioClient(&fake); }
  ~VideoReceiveThreadTest() override {
    // The reader may sit in the gate: let it through before it is joined.
    gate.release();
    reader.reset();
    setVisioClient(nullptr);
  }

  void pushFrame(int32_t pos, std::vector<uint8_t> bytes) {
    const LockableBufferData region = fake.outputVideo(pos).lock(bytes.size(), true);
    ASSERT_NE(region.data, nullptr);
    std::copy(bytes.begin(), bytes.end(), region.data);
    fake.outputVideo(pos).unlock(region);
  }

  void startReader() {
    reader = std::make_unique<VideoReceiveThread>(display);
    ASSERT_TRUE(reader->startReading());
  }

  // Lets the reader run one more pass and waits for its end.
  void runPass() {
    gate.allowNext();
    ASSERT_TRUE(gate.waitPasses(++passes));
  }

  FakeVisioClient fake;
  VisioCodec codec;
  testing_support::FakeClock clock;
  PassGate gate;
  testing_support::FakeSleeper sleeper{clock, [this](auto) { gate.arrive(); }};
  RecordingDisplay display;
  std::unique_ptr<VideoReceiveThread> reader;
  int passes = 1;
};

TEST_F(VideoReceiveThreadTest, APassTakesOneFrameOfEachPositionAndMarksNewPositionsActive) {
  pushFrame(0, {1, 2, 3});
  pushFrame(2, {7, 8, 9, 10, 11, 12});
  pushFrame(2, {13});
  pushFrame(3, {4});
  startReader();
  ASSERT_TRUE(gate.waitPasses(1));

  EXPECT_EQ(display.takeFrames(), (std::vector<Received>{{0, {1, 2, 3}}, {2, {7, 8, 9, 10, 11, 12}}, {3, {4}}}));
  EXPECT_EQ(display.images(), 1);
  EXPECT_EQ(display.previews(), 3);
  for (int32_t pos = 1; pos <= 4; ++pos) EXPECT_EQ(codec.isActive(pos), pos != 2) << pos;
  // Each frame was released before the display saw it, and the second one of position 2 waits.
  EXPECT_EQ(fake.outputVideo(0).getCount(), 0u);
  EXPECT_EQ(fake.outputVideo(2).getCount(), 1u);
  EXPECT_FALSE(fake.outputVideo(2).isLocked());

  // The next pass reuses the grown buffer of position 2 for a shorter frame: only its own bytes go on. A position
  // already active is not announced again.
  runPass();
  EXPECT_EQ(display.takeFrames(), (std::vector<Received>{{2, {13}}}));
  EXPECT_EQ(display.images(), 2);
  EXPECT_EQ(display.previews(), 3);

  // A pass without frames tells the display nothing.
  runPass();
  EXPECT_TRUE(display.takeFrames().empty());
  EXPECT_EQ(display.images(), 2);
  EXPECT_EQ(sleeper.sleeps(), std::vector<testing_support::FakeSleeper::Duration>(3, 10ms));
}

TEST_F(VideoReceiveThreadTest, AStoppedReaderEndsAfterItsPassAndLeavesNoThread) {
  startReader();
  ASSERT_TRUE(gate.waitPasses(1));
  EXPECT_EQ(testing_support::threadsNamed("VideoReceiveThread"), 1u);

  reader->stop();
  pushFrame(1, {5});
  gate.allowNext();
  ASSERT_TRUE(testing_support::waitUntil([&] { return !reader->isRunning(); }));
  // The stop came during the sleep: no further pass looked at the buffers.
  EXPECT_TRUE(display.takeFrames().empty());

  // Started again, it reads; destroyed, it stops and is joined.
  ASSERT_TRUE(reader->startReading());
  ASSERT_TRUE(gate.waitPasses(2));
  EXPECT_EQ(display.takeFrames(), (std::vector<Received>{{1, {5}}}));
  gate.release();
  reader.reset();
  EXPECT_TRUE(testing_support::waitForThreadsNamed("VideoReceiveThread", 0));
}

TEST_F(VideoReceiveThreadTest, AStopRightAfterTheStartEndsTheReader) {
  gate.release();
  for (int round = 0; round < 20; ++round) {
    startReader();
    reader->stop();
    ASSERT_TRUE(testing_support::waitUntil([&] { return !reader->isRunning(); }));
    reader.reset();
  }
  EXPECT_TRUE(testing_support::waitForThreadsNamed("VideoReceiveThread", 0));
}

}  // namespace
