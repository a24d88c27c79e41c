#include "AudioOutputPin.h"
#include "LogCapture.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "RecordingFilterListener.h"
#include "TestSupport.h"
#include "VideoOutputPin.h"

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using testing_support::FilterEvent;
using testing_support::LogCapture;
using testing_support::RecordingFilterListener;
using testing_support::waitUntil;
using Kind = FilterEvent::Kind;

constexpr size_t kRingSize = 1 << 16;

// Holds every delivery at a gate until the test opens it, so that frames pile up in a pin's queue.
class GatedListener : public RecordingFilterListener {
 public:
  void onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool speech) override {
    pass();
    RecordingFilterListener::onReceiveAudioBuffer(data, length, speech);
  }
  void onReceiveVideoBuffer(uint8_t port, const uint8_t* data, int32_t length, bool keyFrame) override {
    pass();
    RecordingFilterListener::onReceiveVideoBuffer(port, data, length, keyFrame);
  }

  void close() {
    std::lock_guard lock(gateLock);
    isOpen = false;
  }
  void open() {
    {
      std::lock_guard lock(gateLock);
      isOpen = true;
    }
    gateChanged.notify_all();
  }
  bool waitUntilHeld() {
    std::unique_lock lock(gateLock);
    return gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return held > 0; });
  }

 private:
  void pass() {
    std::unique_lock lock(gateLock);
    ++held;
    gateChanged.notify_all();
    gateChanged.wait(lock, [&] { return isOpen; });
  }

  std::mutex gateLock;
  std::condition_variable gateChanged;
  bool isOpen = true;
  int held = 0;
};

// A frame whose payload is its number.
MediaFrame frame(uint32_t number, bool keyFrame = false) {
  MediaFrame made;
  made.number = number;
  made.keyFrame = keyFrame;
  made.payload.resize(4);
  boost::endian::store_little_u32(made.payload.data(), number);
  made.datagramLength = 4 + static_cast<uint32_t>(made.payload.size());
  return made;
}

std::vector<uint32_t> deliveredNumbers(const RecordingFilterListener& listener, Kind kind) {
  std::vector<uint32_t> numbers;
  for (const FilterEvent& event : listener.eventsOf(kind))
    numbers.push_back(boost::endian::load_little_u32(event.bytes.data()));
  return numbers;
}

class OutputPinsTest : public testing::Test {
 protected:
  void SetUp() override { filter.setListener(&listener); }
  void TearDown() override { filter.setListener(nullptr); }

  // Queues the frame and waits until the pin's thread took it, so that the queue never overflows.
  static void queueAndWait(NetworkOutputPin& pin, MediaFrame made) {
    pin.queuePacket(std::move(made));
    ASSERT_TRUE(waitUntil([&] { return pin.queuedCount() == 0; }));
  }

  GatedListener listener;
  NetworkFilter filter{kRingSize, kRingSize};
  CMediaType audioType = testing_support::speexAudioType();
  CMediaType videoType = testing_support::videoType(FORMAT_VIDEOINFO);
};

TEST_F(OutputPinsTest, VideoKeyFrameRule) {
  struct Step {
    uint32_t number;
    bool keyFrame = false;
    bool resync = false;
  };
  struct Case {
    const char* name;
    int32_t temporalCompression;
    std::vector<Step> steps;
    std::vector<uint32_t> delivered;
  };
  const Case cases[] = {
      {"gaps within the tolerance, then one beyond it until the next key frame",
       1,
       {{10, true}, {11}, {12}, {16}, {23}, {24}, {30, true}},
       {10, 11, 12, 16, 30}},
      {"nothing before the first key frame", 1, {{5}, {6}, {7, true}, {8}}, {7, 8}},
      {"a distance of 6 is within the tolerance, 7 is not", 1, {{0, true}, {6}, {13}}, {0, 6}},
      {"numbers wrap", 1, {{65534, true}, {2}}, {65534, 2}},
      {"a late packet within the tolerance", 1, {{10, true}, {14}, {12}}, {10, 14, 12}},
      {"after a resync, nothing until the next key frame",
       1,
       {{10, true}, {11}, {0, false, true}, {12}, {13, true}, {14}},
       {10, 11, 13, 14}},
      {"no temporal compression", 0, {{5}, {100}, {3}}, {5, 100, 3}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    listener.clear();
    videoType.temporalCompression = test.temporalCompression;
    VideoOutputPin pin(&filter, 0, &videoType);
    ASSERT_EQ(pin.Activate(), S_OK);
    for (const Step& step : test.steps) {
      if (step.resync) {
        pin.resync();
      } else {
        queueAndWait(pin, frame(step.number, step.keyFrame));
      }
    }
    EXPECT_TRUE(listener.waitForCount(Kind::VideoBuffer, test.delivered.size()));
    EXPECT_EQ(pin.Deactivate(), S_FALSE);
    EXPECT_EQ(deliveredNumbers(listener, Kind::VideoBuffer), test.delivered);
  }
}

TEST_F(OutputPinsTest, AudioBacklogBeyondTwoFramesIsThrownAway) {
  LogCapture log;
  AudioOutputPin pin(&filter, &audioType);
  ASSERT_EQ(pin.Activate(), S_OK);
  listener.close();
  pin.queuePacket(frame(1));
  ASSERT_TRUE(listener.waitUntilHeld());
  for (uint32_t number : {2, 3, 4, 5}) pin.queuePacket(frame(number));
  EXPECT_EQ(pin.queuedCount(), 1u);
  listener.open();

  ASSERT_TRUE(listener.waitForCount(Kind::AudioBuffer, 2));
  pin.Deactivate();
  EXPECT_EQ(deliveredNumbers(listener, Kind::AudioBuffer), (std::vector<uint32_t>{1, 5}));
  EXPECT_TRUE(log.contains("3 audio packets in queue"));
  // Every received audio frame counts as speech.
  for (const FilterEvent& event : listener.eventsOf(Kind::AudioBuffer)) EXPECT_TRUE(event.flag);
}

TEST_F(OutputPinsTest, VideoBacklogBeyondSixFramesIsThrownAwaySilently) {
  LogCapture log;
  VideoOutputPin pin(&filter, 0, &videoType);
  ASSERT_EQ(pin.Activate(), S_OK);
  listener.close();
  pin.queuePacket(frame(1, true));
  ASSERT_TRUE(listener.waitUntilHeld());
  for (uint32_t number = 2; number <= 8; ++number) pin.queuePacket(frame(number));
  EXPECT_EQ(pin.queuedCount(), 7u);
  // The eighth waiting frame empties the queue, then passes the key-frame rule on its own.
  pin.queuePacket(frame(9));
  EXPECT_EQ(pin.queuedCount(), 1u);
  listener.open();

  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 2));
  pin.Deactivate();
  EXPECT_EQ(deliveredNumbers(listener, Kind::VideoBuffer), (std::vector<uint32_t>{1, 9}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(OutputPinsTest, DeactivateWakesAWaitingPinAndEmptiesItsQueue) {
  VideoOutputPin pin(&filter, 2, &videoType);
  ASSERT_TRUE(pin.hasSample());
  ASSERT_EQ(pin.Activate(), S_OK);
  queueAndWait(pin, frame(1, true));
  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 1));
  EXPECT_EQ(listener.eventsOf(Kind::VideoBuffer)[0].port, 2);

  EXPECT_EQ(pin.Deactivate(), S_FALSE);
  EXPECT_EQ(pin.queuedCount(), 0u);
  // A stopped pin takes nothing.
  pin.queuePacket(frame(2, true));
  EXPECT_EQ(pin.queuedCount(), 0u);
}

TEST_F(OutputPinsTest, PinBuiltWithoutListenerReportsNothingAndDiscardsWhatArrives) {
  filter.setListener(nullptr);
  AudioOutputPin audio(&filter, &audioType);
  VideoOutputPin video(&filter, 0, &videoType);
  EXPECT_FALSE(audio.hasSample());
  EXPECT_FALSE(video.hasSample());
  ASSERT_EQ(audio.Activate(), S_OK);
  ASSERT_EQ(video.Activate(), S_OK);
  queueAndWait(audio, frame(1));
  queueAndWait(video, frame(1, true));

  EXPECT_EQ(audio.Deactivate(), S_FALSE);
  EXPECT_EQ(video.Deactivate(), S_FALSE);
  EXPECT_TRUE(listener.events().empty());
}

}  // namespace
