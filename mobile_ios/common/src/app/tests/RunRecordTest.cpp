#include "FakeClock.h"
#include "FakeVisioClient.h"
#include "FrameHandOver.h"
#include "PixelBuffer.h"
#include "RecordingVisioClient.h"
#include "RunRecord.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kSessionWidth = 320;
constexpr int kSessionHeight = 240;
constexpr size_t kSessionFrameBytes = size_t{kSessionWidth} * kSessionHeight * 3 / 2;

// The records of a run taken as the application hands video and photos to the conference client double, with
// the camera at the in-call screen's capture size.
class RunRecordTest : public ::testing::Test {
 protected:
  RunRecordTest() {
    fake.script([](testing_support::FakeVisioResults& results) { results.videoFrameSize = kSessionFrameBytes; });
  }

  std::vector<json> lines() const {
    std::vector<json> parsed;
    std::istringstream text(testing_support::readFile(file));
    for (std::string line; std::getline(text, line);) parsed.push_back(json::parse(line));
    return parsed;
  }

  // A synthetic camera frame handed over as the in-call screen does: decimated to the session's size.
  void handOverCameraFrame(uint16_t counter) {
    const auto pixels = platform::PixelBuffer::synthetic(640, 480, 704, true, counter);
    ASSERT_TRUE(pixels->lockBaseAddress());
    const Nv12Planes planes{pixels->baseAddressOfPlane(0), 704, pixels->baseAddressOfPlane(1), 704, 640, 480};
    handOver.handOver(client, planes);
    pixels->unlockBaseAddress();
  }

  // What the client took from the application, as a decoder would give it back: 24-bit grey RGB of its luma.
  std::vector<uint8_t> takeHandedFrameAsRgb() {
    const LockableBufferData taken = fake.inputVideo().lock(0, false);
    EXPECT_EQ(taken.length, kSessionFrameBytes);
    std::vector<uint8_t> rgb(size_t{kSessionWidth} * kSessionHeight * 3);
    for (size_t pixel = 0; pixel < rgb.size() / 3 && taken.data; ++pixel) {
      std::memset(&rgb[pixel * 3], taken.data[pixel], 3);
    }
    fake.inputVideo().unlock(taken);
    return rgb;
  }

  // Puts the frame in the client's output at the position, then takes it for display as the reader does.
  void showFrame(int32_t position, const std::vector<uint8_t>& frame) {
    const LockableBufferData region = fake.outputVideo(position).lock(frame.size(), true);
    ASSERT_NE(region.data, nullptr);
    std::memcpy(region.data, frame.data(), frame.size());
    fake.outputVideo(position).unlock(region);
    const LockableBufferData shown = client.lockOutputVideo(position);
    ASSERT_NE(shown.data, nullptr);
    client.unlockOutputVideo(position, shown);
  }

  testing_support::ScopedFakeClock clock{10s};
  testing_support::TemporaryDirectory folder;
  std::filesystem::path file = folder.path() / "run.jsonl";
  testing_support::FakeVisioClient fake;
  RunRecord record{file};
  RecordingVisioClient client{fake, record};
  FrameHandOver handOver;
};

TEST_F(RunRecordTest, FramesHandedOverAndShownCarryTheCameraCounterAtTheSessionScale) {
  // The counter's bits at both ends and alternating.
  const std::vector<uint16_t> counters = {0, 1, 0x8000, 0xA5A5, 0xFFFF};
  for (const uint16_t counter : counters) {
    handOverCameraFrame(counter);
    clock->advance(5ms);
    showFrame(2, takeHandedFrameAsRgb());
    clock->advance(62ms);
  }

  const std::vector<json> records = lines();
  ASSERT_EQ(records.size(), counters.size() * 2);
  for (size_t i = 0; i < counters.size(); ++i) {
    SCOPED_TRACE(counters[i]);
    const long long sentAt = 10'000'000 + static_cast<long long>(i) * 67'000;
    EXPECT_EQ(records[2 * i], (json{{"event", "frame_sent"}, {"counter", counters[i]}, {"time_us", sentAt}}));
    EXPECT_EQ(records[2 * i + 1], (json{{"event", "frame_shown"},
                                        {"position", 2},
                                        {"counter", counters[i]},
                                        {"time_us", sentAt + 5'000}}));
  }
  EXPECT_EQ(record.shownFrames(), counters.size());
  // The client got every frame whole.
  EXPECT_EQ(fake.outputVideo(2).getCount(), 0u);
}

// A position cleared to black before its stream is decoded would read as counter 0 and seem to go back: it is a
// picture whose counter could not be read.
TEST_F(RunRecordTest, ABlackPictureIsRecordedAsUnreadWhileCounterZeroIsRead) {
  handOverCameraFrame(0);
  const std::vector<uint8_t> counterZero = takeHandedFrameAsRgb();
  clock->advance(5ms);
  showFrame(3, std::vector<uint8_t>(counterZero.size(), 0));
  showFrame(3, counterZero);

  const std::vector<json> records = lines();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], (json{{"event", "picture_unread"}, {"position", 3}, {"time_us", 10'005'000}}));
  EXPECT_EQ(records[2]["event"], "frame_shown");
  EXPECT_EQ(records[2]["counter"], 0);
  EXPECT_EQ(record.shownFrames(), 1u);
}

// Where two pictures' counter blocks differ, a codec's blend of them (a B-VOP's) puts a block between the two levels
// or gives it some of each; a B-VOP decoded against the wrong references can give clear blocks that spell another
// frame's counter, and the codec's loss a block of the other level. Read, each would give some counter, which can
// be older than the one before: a picture reads as one only when every block is clearly one level and the
// complement along the bottom agrees. One that does not is recorded as unread.
TEST_F(RunRecordTest, APictureWithAnUnclearOrUncheckedCounterIsRecordedAsUnread) {
  // The camera's 16-pixel blocks at the session's half width.
  constexpr size_t kSide = 8;
  constexpr size_t kRowBytes = size_t{kSessionWidth} * 3;
  constexpr int kZero = 16;
  constexpr int kOne = 235;
  handOverCameraFrame(0x5A5B);
  const std::vector<uint8_t> other = takeHandedFrameAsRgb();
  handOverCameraFrame(0xA5A5);
  const std::vector<uint8_t> clear = takeHandedFrameAsRgb();
  const auto lastBlock = [](std::function<int(size_t x, size_t y)> level) {
    return [level](std::vector<uint8_t>& frame) {
      for (size_t y = 0; y < kSide; ++y) {
        for (size_t x = 0; x < kSide; ++x) std::memset(&frame[y * kRowBytes + (15 * kSide + x) * 3], level(x, y), 3);
      }
    };
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"between the levels", lastBlock([](size_t, size_t) { return 150; })},
      {"half of each level", lastBlock([](size_t x, size_t) { return x < kSide / 2 ? kZero : kOne; })},
      {"one level at its middle only",
       lastBlock([](size_t x, size_t y) { return x == kSide / 2 && y == kSide / 2 ? kOne : kZero; })},
      {"the other level", lastBlock([](size_t, size_t) { return kZero; })},
      {"another frame's counter",
       [&](std::vector<uint8_t>& frame) { std::copy_n(other.begin(), kSide * kRowBytes, frame.begin()); }},
  };
  for (const Case& spoiled : cases) {
    SCOPED_TRACE(spoiled.name);
    std::vector<uint8_t> frame = clear;
    spoiled.spoil(frame);
    showFrame(1, frame);
    EXPECT_EQ(record.shownFrames(), 0u);
  }
  showFrame(1, clear);

  const std::vector<json> records = lines();
  ASSERT_EQ(records.size(), 2 + std::size(cases) + 1);
  for (size_t index = 2; index < 2 + std::size(cases); ++index) {
    EXPECT_EQ(records[index]["event"], "picture_unread");
    EXPECT_EQ(records[index]["position"], 1);
  }
  EXPECT_EQ(records.back()["event"], "frame_shown");
  EXPECT_EQ(records.back()["counter"], 0xA5A5);
  EXPECT_EQ(fake.outputVideo(1).getCount(), 0u);
}

TEST_F(RunRecordTest, AFrameTooShortForItsCounterIsRecordedAsUnread) {
  handOverCameraFrame(7);
  showFrame(0, std::vector<uint8_t>(kSessionWidth * 3 * 4, 0xFF));
  // Before the application has asked for the session's size, no frame can be read.
  RecordingVisioClient unsized(fake, record);
  const std::vector<uint8_t> whole = takeHandedFrameAsRgb();
  const LockableBufferData region = fake.outputVideo(1).lock(whole.size(), true);
  std::memcpy(region.data, whole.data(), whole.size());
  fake.outputVideo(1).unlock(region);
  const LockableBufferData shown = unsized.lockOutputVideo(1);
  ASSERT_NE(shown.data, nullptr);
  unsized.unlockOutputVideo(1, shown);

  const std::vector<json> records = lines();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["event"], "frame_sent");
  EXPECT_EQ(records[1]["event"], "picture_unread");
  EXPECT_EQ(records[1]["position"], 0);
  EXPECT_EQ(records[2]["event"], "picture_unread");
  EXPECT_EQ(records[2]["position"], 1);
  EXPECT_EQ(record.shownFrames(), 0u);
  EXPECT_EQ(fake.outputVideo(0).getCount(), 0u);
  EXPECT_EQ(fake.outputVideo(1).getCount(), 0u);
}

TEST_F(RunRecordTest, APhotoSentIsRecordedWithItsSizeAndDigestAndARefusedOneIsNot) {
  const std::string photo = "abc";
  const auto* bytes = reinterpret_cast<const uint8_t*>(photo.data());
  EXPECT_EQ(client.sendImage(bytes, 3, 9), 1);
  fake.script([](testing_support::FakeVisioResults& results) { results.sendImage = 0; });
  EXPECT_EQ(client.sendImage(bytes, 3, 9), 0);

  EXPECT_EQ(lines(), (std::vector<json>{
                         {{"event", "photo_sent"}, {"size", 3}, {"md5", "900150983cd24fb0d6963f7d28e17f72"}}}));
  // Both went to the client.
  EXPECT_EQ(fake.sentImages().size(), 2u);
}

TEST_F(RunRecordTest, PhotosReceivedFilesUploadedAndBatchesEmailedAreRecordedAsTheServicesTellThem) {
  const std::string photo = "abc";
  ReceivedPhotoObserver& photos = record;
  photos.photoReceived(std::span(reinterpret_cast<const uint8_t*>(photo.data()), photo.size()));
  FileUpload file;
  file.batch = "1700000000000";
  file.fileName = "1700000000100.jpg";
  file.length = 48213;
  file.localDigest = "0123456789abcdef0123456789abcdef";
  UploadObserver& uploads = record;
  uploads.fileUploaded(file);
  // A name that is not UTF-8 is still a line, its bad byte replaced.
  file.fileName = "bad\xff.log";
  uploads.fileUploaded(file);
  uploads.batchEmailed("1700000000000");

  EXPECT_EQ(lines(), (std::vector<json>{
                         {{"event", "photo_received"}, {"size", 3}, {"md5", "900150983cd24fb0d6963f7d28e17f72"}},
                         {{"event", "file_uploaded"},
                          {"batch", "1700000000000"},
                          {"file", "1700000000100.jpg"},
                          {"size", 48213},
                          {"md5", "0123456789abcdef0123456789abcdef"}},
                         {{"event", "file_uploaded"},
                          {"batch", "1700000000000"},
                          {"file", "bad\xEF\xBF\xBD.log"},
                          {"size", 48213},
                          {"md5", "0123456789abcdef0123456789abcdef"}},
                         {{"event", "batch_emailed"}, {"batch", "1700000000000"}}}));
}

TEST(RunRecordFileTest, AFileThatCannotBeMadeIsRefused) {
  testing_support::TemporaryDirectory folder;
  EXPECT_THROW(RunRecord(folder.path() / "missing" / "run.jsonl"), std::runtime_error);
}

}  // namespace
