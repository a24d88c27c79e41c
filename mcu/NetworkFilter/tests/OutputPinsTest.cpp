/*
 * Drives the audio and video output pins of a filter without any network: tests build a pin on the
 * fixture's filter, activate it, queue hand-made frames and compare what the listener recorded.
 * Delivery runs on the pin's own thread, so a test first waits for the listener's count, then
 * deactivates the pin, then compares the numbers carried in the payloads. Where a backlog is
 * needed, a gate in the listener holds that thread inside a delivery while the test fills the
 * queue. The remaining tests call the pins directly for buffer negotiation, media types and sample
 * sizes.
 */
#include "AudioOutputPin.h"
#include "FakeClock.h"
#include "FilterTestSupport.h"
#include "LogCapture.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "RecordingFilterListener.h"
#include "TestSupport.h"
#include "VideoOutputPin.h"

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FilterEvent;
using testing_support::LogCapture;
using testing_support::RecordingFilterListener;
using testing_support::waitUntil;
using Kind = FilterEvent::Kind;

// Used for both sizes the filter is built with. The tests put frames straight into the pins, so
// none of them depends on this value.
constexpr size_t kPinRingSize = 1 << 16;

// Holds every delivery at a gate until the test opens it, so that frames pile up in a pin's queue.
class GatedListener : public RecordingFilterListener {
 public:
  // The gate comes before the recording, so a held frame is not yet among the listener's events.
  // Other callbacks are not gated, and a pin can report its stream while the gate is closed.
  void onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool speech) override {
    pass();
    RecordingFilterListener::onReceiveAudioBuffer(data, length, speech);
  }
  void onReceiveVideoBuffer(uint8_t port, const uint8_t* data, int32_t length, bool keyFrame) override {
    pass();
    RecordingFilterListener::onReceiveVideoBuffer(port, data, length, keyFrame);
  }

  // Must be called before the frame to be held is queued, since a delivery that has already passed
  // the gate is not stopped.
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
  // Returns true once a delivery has reached the gate, false when patience runs out. With the gate
  // closed beforehand, true means that the pin's thread is stuck in the listener and its frame has
  // left the queue.
  bool waitUntilHeld() {
    std::unique_lock lock(gateLock);
    return gateChanged.wait_for(lock, testing_support::patience(), [&] { return held > 0; });
  }

 private:
  // Counts the arrival before blocking, so that waitUntilHeld can see it. One condition variable
  // serves both the test's wait and this one, each with its own predicate.
  void pass() {
    std::unique_lock lock(gateLock);
    ++held;
    gateChanged.notify_all();
    gateChanged.wait(lock, [&] { return isOpen; });
  }

  std::mutex gateLock;
  std::condition_variable gateChanged;
  bool isOpen = true;
  // Never goes down and also counts deliveries that found the gate open. It therefore marks just
  // the first arrival, and a test that needs the gate again takes a new listener.
  int held = 0;
};

// A frame whose payload is its number.
MediaFrame frame(uint32_t number, bool keyFrame = false) {
  MediaFrame made;
  made.number = number;
  made.keyFrame = keyFrame;
  made.payload.resize(4);
  boost::endian::store_little_u32(made.payload.data(), number);
  // The datagram length is the payload plus 4, so 8 for these frames.
  made.datagramLength = 4 + static_cast<uint32_t>(made.payload.size());
  return made;
}

// Reads the number back from the first four bytes of each recorded frame, in delivery order.
// Frames must carry at least four bytes, as those made by frame() do.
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
    // An empty queue means the frame was taken, perhaps discarded, and not that its delivery has
    // ended; callers still wait for the listener's count. A failed assertion leaves just this
    // helper, and the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return pin.queuedCount() == 0; }));
  }

  // Declared before the filter, so that it is destroyed after the filter that points to it.
  GatedListener listener;
  NetworkFilter filter{kPinRingSize, kPinRingSize};
  CMediaType audioType = testing_support::speexAudioType();
  CMediaType videoType = testing_support::videoType(FORMAT_VIDEOINFO);
};

// With temporal compression, delivery starts at a key frame and stops at a gap until the next one.
// In the first case 12 to 16 is a distance of 4 and passes, 16 to 23 is 7 and closes the stream,
// 24 is dropped although it follows 23, and 30 reopens it as a key frame. Numbers are compared
// modulo 65536, so 65534 to 2 is a distance of 4.
TEST_F(OutputPinsTest, VideoKeyFrameRule) {
  struct Step {
    uint32_t number;
    bool keyFrame = false;
    // A step with this set calls resync() and queues nothing; its number is not used.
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
    // Set before the pin is built from this type.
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
    // Waiting first lets the last frame get through; comparing after Deactivate then also catches
    // a frame that should have been dropped.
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
  // Frame 1 must have left the queue before the others come. Were it still waiting, 1, 2 and 3
  // would fill the queue and frame 4 would empty it instead of 5.
  ASSERT_TRUE(listener.waitUntilHeld());
  for (uint32_t number : {2, 3, 4, 5}) pin.queuePacket(frame(number));
  // Frames 2, 3 and 4 wait; 5 finds three waiting, throws them away and stays as the newest.
  EXPECT_EQ(pin.queuedCount(), 1u);
  listener.open();

  ASSERT_TRUE(listener.waitForCount(Kind::AudioBuffer, 2));
  pin.Deactivate();
  EXPECT_EQ(deliveredNumbers(listener, Kind::AudioBuffer), (std::vector<uint32_t>{1, 5}));
  EXPECT_TRUE(log.contains("3 audio packets in queue"));
  // Every received audio frame counts as speech.
  for (const FilterEvent& event : listener.eventsOf(Kind::AudioBuffer)) EXPECT_TRUE(event.flag);
}

// A sender that keeps the audio queue full trips the rule every third packet: its line comes first at once, then
// as a summary an interval later with how many more emptyings came, and the rest when the pin goes.
TEST_F(OutputPinsTest, AnAudioBacklogThatKeepsComingIsLoggedAsSummaries) {
  // The log and the clock are declared outside the block because the pin writes its last summary
  // when it is destroyed at the block's end.
  LogCapture log;
  testing_support::ScopedFakeClock clock;
  {
    AudioOutputPin pin(&filter, &audioType);
    ASSERT_EQ(pin.Activate(), S_OK);
    listener.close();
    pin.queuePacket(frame(1));
    ASSERT_TRUE(listener.waitUntilHeld());
    // Packets 2 to 4 fill the queue; 5 empties it of three, and so on every third packet.
    for (uint32_t number = 2; number <= 31; ++number) pin.queuePacket(frame(number));
    // Up to packet 31 the queue is emptied nine times, at 5, 8, 11 and so on to 29. The first
    // emptying is logged and the other eight are counted, as the fake clock has not moved.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"3 audio packets in queue"});
    clock->advance(ZenDropCounter::kInterval);
    for (uint32_t number = 32; number <= 34; ++number) pin.queuePacket(frame(number));
    // Packet 32 finds 29, 30 and 31 waiting and empties the queue after the interval has passed.
    // Its own emptying is the line, and the eight counted before it are the "more".
    EXPECT_EQ(log.lines().back(), "3 audio packets in queue (and 8 more since the last report)");
    for (uint32_t number = 35; number <= 40; ++number) pin.queuePacket(frame(number));
    // Packets 35 and 38 empty the queue again, but within the new interval, so no line is added
    // yet.
    EXPECT_EQ(log.lines().size(), 2u);
    listener.open();
    pin.Deactivate();
  }
  // The two emptyings still unreported make one line: one is the line itself, the other the "1
  // more".
  EXPECT_EQ(log.lines().back(), "3 audio packets in queue (and 1 more since the last report)");
  EXPECT_EQ(log.lines().size(), 3u);
}

// The eighth waiting frame empties the queue, silently. With temporal compression the frames thrown away are a loss
// gap: the frames after them refer to pictures never decoded, and nothing but a key frame is kept.
TEST_F(OutputPinsTest, VideoBacklogBeyondSixFramesIsThrownAwaySilently) {
  struct Case {
    const char* name;
    int32_t temporalCompression;
    bool eighthIsKey;
    bool eighthKept;
    std::vector<uint32_t> delivered;
  };
  const Case cases[] = {
      {"a delta frame after the backlog waits for the next key frame", 1, false, false, {1, 11}},
      {"a key frame after the backlog goes on", 1, true, true, {1, 9, 10, 11}},
      {"without temporal compression every frame goes on", 0, false, true, {1, 9, 10, 11}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    // A new listener for each case, because the count behind waitUntilHeld would still be above
    // zero from the case before. It is set before the pin is built, since a pin built without a
    // listener has no sample.
    GatedListener caseListener;
    filter.setListener(&caseListener);
    videoType.temporalCompression = test.temporalCompression;
    VideoOutputPin pin(&filter, 0, &videoType);
    ASSERT_EQ(pin.Activate(), S_OK);
    caseListener.close();
    pin.queuePacket(frame(1, true));
    ASSERT_TRUE(caseListener.waitUntilHeld());
    for (uint32_t number = 2; number <= 8; ++number) pin.queuePacket(frame(number));
    // Frame 1 is held in the listener, so 2 to 8 are the seven waiting frames and 9 is the eighth.
    EXPECT_EQ(pin.queuedCount(), 7u);
    pin.queuePacket(frame(9, test.eighthIsKey));
    // The seven older frames go in each case. Frame 9 stays if it is a key frame or there is no
    // temporal compression; otherwise it is dropped too and the queue is left empty.
    EXPECT_EQ(pin.queuedCount(), test.eighthKept ? 1u : 0u);
    caseListener.open();
    // Frame 10 is a delta frame and shares the fate of 9: delivered if 9 was kept, dropped if not.
    // Key frame 11 arrives either way.
    queueAndWait(pin, frame(10));
    queueAndWait(pin, frame(11, true));

    ASSERT_TRUE(caseListener.waitForCount(Kind::VideoBuffer, test.delivered.size()));
    pin.Deactivate();
    EXPECT_EQ(deliveredNumbers(caseListener, Kind::VideoBuffer), test.delivered);
    EXPECT_TRUE(log.lines().empty());
    // The case's listener ends with this iteration, so the filter must point back to the
    // fixture's.
    filter.setListener(&listener);
  }
}

// The receive thread holds wake-ups back while it hands on a batch: no frame is left waiting for a wake-up that
// never comes, and a pin whose queue fills is woken before the batch ends.
TEST_F(OutputPinsTest, HeldWakeUpsLeaveNoFrameBehind) {
  struct Case {
    const char* name;
    bool audio;
    uint32_t frames;
    bool wakeAtTheEnd;
  };
  const Case cases[] = {
      {"one video frame, woken at the end of the batch", false, 1, true},
      {"audio frames up to the queue bound wake the pin at once", true, AudioOutputPin::kMaxQueued, false},
      {"video frames up to the queue bound wake the pin at once", false, VideoOutputPin::kMaxQueued, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatedListener caseListener;
    filter.setListener(&caseListener);
    std::unique_ptr<NetworkOutputPin> pin;
    if (c.audio) {
      pin = std::make_unique<AudioOutputPin>(&filter, &audioType);
    } else {
      pin = std::make_unique<VideoOutputPin>(&filter, 0, &videoType);
    }
    ASSERT_EQ(pin->Activate(), S_OK);
    // A first frame, delivered, brings the pin's thread to its wait.
    queueAndWait(*pin, frame(1, true));
    const Kind kind = c.audio ? Kind::AudioBuffer : Kind::VideoBuffer;
    // Without this wait the pin's thread could find the new frames on its way to sleep, and the
    // case would pass with no wake-up at all.
    ASSERT_TRUE(caseListener.waitForCount(kind, 1));

    // The second argument false queues without waking the pin. In the cases that fill the queue
    // nothing else wakes it, so delivery proves that the frame reaching the bound did.
    for (uint32_t number = 2; number < 2 + c.frames; ++number) pin->queuePacket(frame(number), false);
    if (c.wakeAtTheEnd) pin->wakeIfQueued();
    // Must come before Deactivate, which wakes the pin itself and empties the queue.
    ASSERT_TRUE(caseListener.waitForCount(kind, 1 + c.frames));
    pin->Deactivate();
    std::vector<uint32_t> expected;
    for (uint32_t number = 1; number < 2 + c.frames; ++number) expected.push_back(number);
    EXPECT_EQ(deliveredNumbers(caseListener, kind), expected);
    filter.setListener(&listener);
  }
}

TEST_F(OutputPinsTest, DeactivateWakesAWaitingPinAndEmptiesItsQueue) {
  VideoOutputPin pin(&filter, 2, &videoType);
  ASSERT_TRUE(pin.hasSample());
  ASSERT_EQ(pin.Activate(), S_OK);
  queueAndWait(pin, frame(1, true));
  ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, 1));
  // The port is the number given to the pin's constructor.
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
  // These waits end only if the pin's thread empties the queue, which shows that frames are taken
  // even with nobody to receive them.
  queueAndWait(audio, frame(1));
  queueAndWait(video, frame(1, true));

  EXPECT_EQ(audio.Deactivate(), S_FALSE);
  EXPECT_EQ(video.Deactivate(), S_FALSE);
  EXPECT_TRUE(listener.events().empty());
}

// The other side's declaration sizes the video pin's one buffer, never beyond the longest frame the packet
// manager can hand up: a 4096 x 4096 image takes no more memory than any large one.
TEST_F(OutputPinsTest, VideoSampleIsTheDeclaredImageUpToTheLongestFrame) {
  struct Case {
    int32_t side;
    uint32_t sampleSize;
  };
  // Three bytes per pixel: side 16 gives 768 and side 320 gives 307200, both below the limit of
  // 384000. Side 358 gives 384492, the first square beyond it, and is cut to the limit.
  for (const Case& test : {Case{16, 16 * 16 * 3}, Case{320, 320 * 320 * 3}, Case{358, VideoOutputPin::kMaxFrameLength},
                           Case{4096, VideoOutputPin::kMaxFrameLength}}) {
    SCOPED_TRACE(test.side);
    // Building a pin reports a video stream, so the events of the previous case must go before one
    // is expected here.
    listener.clear();
    CMediaType declared =
        testing_support::videoType(FORMAT_VIDEOINFO, testing_support::videoBitmapHeader(test.side, test.side));
    VideoOutputPin pin(&filter, 0, &declared);
    EXPECT_EQ(pin.sampleSize(), test.sampleSize);
    // The listener still hears the image the other side declared.
    ASSERT_EQ(listener.eventsOf(Kind::VideoStream).size(), 1u);
    EXPECT_EQ(listener.eventsOf(Kind::VideoStream)[0].bitmap->imageSize,
              static_cast<uint32_t>(test.side * test.side * 3));
  }
  EXPECT_EQ(VideoOutputPin::kMaxFrameLength, 384000u);
}

// Frames up to the sample's size are delivered whole; a longer one is skipped with its sizes logged.
TEST_F(OutputPinsTest, VideoFramesUpToTheSampleAreDelivered) {
  struct Case {
    int32_t side;
    uint32_t datagramLength;
    bool delivered;
  };
  const Case cases[] = {
      {4096, VideoOutputPin::kMaxFrameLength, true},
      {16, 16 * 16 * 3, true},
      {16, 16 * 16 * 3 + 1, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.datagramLength);
    listener.clear();
    LogCapture log;
    CMediaType declared =
        testing_support::videoType(FORMAT_VIDEOINFO, testing_support::videoBitmapHeader(test.side, test.side));
    VideoOutputPin pin(&filter, 0, &declared);
    ASSERT_EQ(pin.Activate(), S_OK);
    MediaFrame made = frame(1, true);
    // Keeps the two lengths in step as frame() does: a datagram of 768 has 764 bytes of payload
    // and just fits the 16 x 16 sample, while 769 is one too many.
    made.payload = testing_support::payloadBytes(test.datagramLength - 4, 3);
    made.datagramLength = test.datagramLength;
    queueAndWait(pin, made);
    // A skipped frame costs only itself: frame 2 is no key frame and still arrives after it.
    queueAndWait(pin, frame(2));
    ASSERT_TRUE(listener.waitForCount(Kind::VideoBuffer, test.delivered ? 2 : 1));
    pin.Deactivate();

    const std::vector<FilterEvent> delivered = listener.eventsOf(Kind::VideoBuffer);
    ASSERT_EQ(delivered.size(), test.delivered ? 2u : 1u);
    if (test.delivered) {
      EXPECT_EQ(delivered[0].bytes, made.payload);
    }
    EXPECT_EQ(boost::endian::load_little_u32(delivered.back().bytes.data()), 2u);
    EXPECT_EQ(log.contains("Unable to fill video output buffer, video size " + std::to_string(test.datagramLength) +
                           " and buffer size 768"),
              !test.delivered);
  }
}

// Grants what it is set to grant and records what it was asked, and whether the filter lock was held then.
class RecordingAllocator : public IBufferAllocator {
 public:
  RecordingAllocator(std::mutex& filterLock, int32_t grantedSize) : filterLock(filterLock), grantedSize(grantedSize) {}

  ResultCode SetProperties(const AllocatorProperties& requested, AllocatorProperties* granted) override {
    asked = requested;
    // The attempt needs a thread of its own, because calling try_lock on a std::mutex the calling
    // thread already owns is undefined. A lock that was obtained is given back at once, and the
    // join makes the result ready before the call returns.
    std::thread([&] {
      if (filterLock.try_lock()) {
        filterLock.unlock();
      } else {
        lockHeld = true;
      }
    }).join();
    *granted = requested;
    granted->bufferSize = grantedSize;
    return S_OK;
  }

  // Refers to the filter's own mutex, which must outlive the allocator.
  std::mutex& filterLock;
  int32_t grantedSize;
  AllocatorProperties asked;
  bool lockHeld = false;
};

// The pin asks for its medium's buffers under the filter lock and then checks what was granted: as
// much or more is accepted, while one byte less, such as 8191 for 8192, fails and is logged.
TEST_F(OutputPinsTest, DecideBufferSizeAsksForTheMediumsBuffers) {
  struct Case {
    const char* name;
    bool video;
    int32_t granted;
    ResultCode result;
  };
  const Case cases[] = {
      {"audio, granted", false, 8192, S_OK},
      {"audio, more granted", false, 16384, S_OK},
      {"audio, less granted", false, 8191, E_FAIL},
      {"video, granted", true, 384000, S_OK},
      {"video, less granted", true, 383999, E_FAIL},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    AudioOutputPin audio(&filter, &audioType);
    VideoOutputPin video(&filter, 0, &videoType);
    NetworkOutputPin& pin = test.video ? static_cast<NetworkOutputPin&>(video) : audio;
    RecordingAllocator allocator(*filter.getFilterLock(), test.granted);
    // The nines show which fields the pin sets: audio replaces the count and size and leaves
    // alignment and prefix at 9, video replaces all four.
    AllocatorProperties properties{.bufferCount = 9, .bufferSize = 9, .alignment = 9, .prefix = 9};

    EXPECT_EQ(pin.DecideBufferSize(&allocator, &properties), test.result);
    const AllocatorProperties expected = test.video ? AllocatorProperties{5, 384000, 1, 0}
                                                    : AllocatorProperties{2, 8192, 9, 9};
    EXPECT_EQ(allocator.asked.bufferCount, expected.bufferCount);
    EXPECT_EQ(allocator.asked.bufferSize, expected.bufferSize);
    EXPECT_EQ(allocator.asked.alignment, expected.alignment);
    EXPECT_EQ(allocator.asked.prefix, expected.prefix);
    EXPECT_TRUE(allocator.lockHeld);
    const std::string tooSmall = test.video ? "cbBuffer too small for video" : "cbBuffer too small for audio";
    EXPECT_EQ(log.contains(tooSmall), test.result == E_FAIL);
  }
  AudioOutputPin audio(&filter, &audioType);
  AllocatorProperties properties;
  EXPECT_EQ(audio.DecideBufferSize(nullptr, &properties), E_FAIL);
}

// A foreign type is answered with S_FALSE, which is also a success code under COM rules, so the
// results are compared exactly and not merely tested for success.
TEST_F(OutputPinsTest, EachPinAcceptsItsOwnMajorTypeOnly) {
  AudioOutputPin audio(&filter, &audioType);
  VideoOutputPin video(&filter, 0, &videoType);
  struct Case {
    const char* name;
    Guid majorType;
    ResultCode audio;
    ResultCode video;
  };
  const Case cases[] = {
      {"audio", MAJOR_AUDIO, S_OK, S_FALSE},
      {"video", MAJOR_VIDEO, S_FALSE, S_OK},
      {"a subtype", SUBTYPE_SPEEX, S_FALSE, S_FALSE},
      {"nothing", Guid{}, S_FALSE, S_FALSE},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(audio.checkMajorType(test.majorType), test.audio);
    EXPECT_EQ(video.checkMajorType(test.majorType), test.video);
  }
}

// A pin offers one type, at position 0. Other positions, negative ones included, and a pin built
// without a type answer that there are no more items; a null destination is a failure.
TEST_F(OutputPinsTest, GetMediaTypeGivesTheStreamsTypeAtPositionZeroOnly) {
  AudioOutputPin audio(&filter, &audioType);
  VideoOutputPin video(&filter, 0, &videoType);
  VideoOutputPin undeclared(&filter, 1, nullptr);
  CMediaType copy;
  ASSERT_EQ(audio.GetMediaType(0, &copy), S_OK);
  EXPECT_EQ(copy, audioType);
  ASSERT_EQ(video.GetMediaType(0, &copy), S_OK);
  EXPECT_EQ(copy, videoType);

  for (int32_t position : {1, -1}) {
    SCOPED_TRACE(position);
    CMediaType untouched;
    EXPECT_EQ(video.GetMediaType(position, &untouched), VFW_S_NO_MORE_ITEMS);
    // A refused position must leave the caller's type as it was.
    EXPECT_EQ(untouched, CMediaType{});
  }
  EXPECT_EQ(undeclared.GetMediaType(0, &copy), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(audio.GetMediaType(0, nullptr), E_FAIL);
}

}  // namespace
