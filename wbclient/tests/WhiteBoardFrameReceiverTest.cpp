/*
 * Builds length-prefixed whiteboard frames and feeds them to a receiver through its own buffer:
 * reserve offers room, commit says how much was filled, and decode reports to a sink whatever has
 * become complete. The length at the start of a frame counts the whole frame, itself included, in
 * little-endian order. Recording sinks turn progress and messages into text, so each case compares
 * one ordered list of events. Covered are split and joined frames, skipped and dropped ones,
 * lengths that stop the stream, and a frame larger than the initial buffer.
 */
#include "CMsgCreate.h"
#include "CMsgObjet.h"
#include "CMsgPing.h"
#include "CMsgServeurEnterSession.h"
#include "CObjetImg.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "WhiteBoardFrameReceiver.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::hexBytes;
using testing_support::hexOf;
using whiteboard::ProgressEvent;
using whiteboard::WhiteBoardFrameReceiver;

// The length is known only after the body has been serialized, so four bytes are skipped first and
// filled in after the rewind. For a ping that gives 4 of length, 4 of id and 4 of sender, hence
// 12, which is the leading 0c in the byte test below.
std::vector<uint8_t> frameOf(CMessage& message) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(64);
  archive.skip(4);
  archive.writeU32(message.getId());
  message.serialize(archive);
  archive.rewind();
  archive.writeU32(static_cast<uint32_t>(archive.getSize()));
  return wb_test::bytesOf(archive);
}

std::vector<uint8_t> operator+(std::vector<uint8_t> left, const std::vector<uint8_t>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Records what the receiver reports: "begin 16", "progress 4/16", "end 16", "message 5 from 3".
class RecordingSink : public WhiteBoardFrameReceiver::Sink {
 public:
  // The kind indexes the word table, so this relies on begin, progress and end having the values
  // 0, 1 and 2. Only progress lines carry the done count; the other two show just the total.
  void onProgress(const ProgressEvent& event) override {
    static const char* const kinds[] = {"begin", "progress", "end"};
    EXPECT_EQ(event.direction, ProgressEvent::kReceiving);
    std::string line = kinds[event.kind];
    if (event.kind == ProgressEvent::kProgress) line += " " + std::to_string(event.done) + "/";
    line += (event.kind == ProgressEvent::kProgress ? "" : " ") + std::to_string(event.total);
    events.push_back(line);
  }
  void onMessage(CMessage& message) override {
    events.push_back("message " + std::to_string(message.getId()) + " from " + std::to_string(message.getSenderId()));
  }
  std::vector<std::string> events;
};

// Hands the bytes to the receiver in pieces of the given sizes (the rest in one), decoding after each as a
// readiness event would.
struct Fed {
  std::vector<std::string> events;
  // The result of the last decode, which is kBadLength as soon as one call reports it.
  WhiteBoardFrameReceiver::Status status;
};

Fed feed(const std::vector<uint8_t>& bytes, std::vector<size_t> pieces, uint32_t maxFrameLength = 1024) {
  WhiteBoardFrameReceiver receiver(maxFrameLength);
  RecordingSink sink;
  Fed fed{{}, WhiteBoardFrameReceiver::Status::kWaiting};
  size_t offset = 0;
  // Appending the full size guarantees that a last piece covers whatever the listed sizes left
  // over; the clipping below cuts it to what remains, which may be 0.
  pieces.push_back(bytes.size());
  for (size_t piece : pieces) {
    piece = std::min(piece, bytes.size() - offset);
    // The receiver may offer less room than the piece needs, so reserve and commit repeat until
    // all of it is in. Decoding waits until then, which makes one piece give at most one progress
    // line per frame, however many copies it took.
    for (size_t done = 0; done < piece;) {
      unsigned char* region;
      uint64_t room;
      receiver.reserve(region, room);
      const size_t count = std::min<size_t>(room, piece - done);
      std::memcpy(region, bytes.data() + offset + done, count);
      receiver.commit(count);
      done += count;
    }
    offset += piece;
    fed.status = receiver.decode(sink);
    if (fed.status != WhiteBoardFrameReceiver::Status::kWaiting) break;
  }
  fed.events = sink.events;
  return fed;
}

TEST(WhiteBoardFrameReceiverTest, SentFramesHaveTheirKnownBytes) {
  CMsgPing ping;
  // Both sender ids are 0 because none was set. In the second frame 9b is id 155 and 02 01 00 00
  // is 258 with its low byte first.
  EXPECT_EQ(hexOf(frameOf(ping)), "0c 00 00 00 05 00 00 00 00 00 00 00");
  CMsgServeurEnterSession enter(258);
  EXPECT_EQ(hexOf(frameOf(enter)), "10 00 00 00 9b 00 00 00 00 00 00 00 02 01 00 00");
}

TEST(WhiteBoardFrameReceiverTest, ReceivingAsATable) {
  CMsgPing ping;
  ping.setSenderId(3);
  CMsgObjet objet(4, 99);
  const std::vector<uint8_t> pingFrame = frameOf(ping);
  const std::vector<uint8_t> objetFrame = frameOf(objet);
  const auto kWaiting = WhiteBoardFrameReceiver::Status::kWaiting;
  const auto kBadLength = WhiteBoardFrameReceiver::Status::kBadLength;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<size_t> pieces;
    WhiteBoardFrameReceiver::Status status;
    // The message comes after the last progress line and before the end line. A dropped frame
    // still gets its begin, progress and end but no message, and the ping behind it proves that
    // exactly its bytes were consumed. In the short body case, 0e announces 14 bytes for message
    // 121, whose full frame takes 24. A length of 0 gives a begin without an end, while a refused
    // length gives no event at all.
    std::vector<std::string> events;
  } cases[] = {
      {"one frame at once", pingFrame, {}, kWaiting, {"begin 12", "progress 12/12", "message 5 from 3", "end 12"}},
      {"a frame in many pieces is decoded once",
       objetFrame,
       {2, 3, 5, 9},
       kWaiting,
       {"begin 24", "progress 5/24", "progress 10/24", "progress 19/24", "progress 24/24", "message 121 from 4",
        "end 24"}},
      {"two frames in one read",
       pingFrame + objetFrame,
       {},
       kWaiting,
       {"begin 12", "progress 12/12", "message 5 from 3", "end 12", "begin 24", "progress 24/24", "message 121 from 4",
        "end 24"}},
      {"a length of 0 is skipped",
       hexBytes("00 00 00 00") + pingFrame,
       {},
       kWaiting,
       {"begin 0", "begin 12", "progress 12/12", "message 5 from 3", "end 12"}},
      {"an unregistered id is consumed and dropped",
       hexBytes("0c 00 00 00 8e 00 00 00 01 02 03 04") + pingFrame,
       {},
       kWaiting,
       {"begin 12", "progress 12/12", "end 12", "begin 12", "progress 12/12", "message 5 from 3", "end 12"}},
      {"a body shorter than its fields is dropped",
       hexBytes("0e 00 00 00 79 00 00 00 01 00 00 00 02 00") + pingFrame,
       {},
       kWaiting,
       {"begin 14", "progress 14/14", "end 14", "begin 12", "progress 12/12", "message 5 from 3", "end 12"}},
      {"a length of 5 stops the stream", hexBytes("05 00 00 00 01") + pingFrame, {}, kBadLength, {}},
      {"a length above the maximum stops the stream before any byte of it",
       hexBytes("01 04 00 00 05 00 00 00"),
       {},
       kBadLength,
       {}},
      {"a frame of the maximum is decoded",
       hexBytes("00 04 00 00 05 00 00 00") + std::vector<uint8_t>(1016, 0),
       {100},
       kWaiting,
       {"begin 1024", "progress 100/1024", "progress 1024/1024", "message 5 from 0", "end 1024"}},
  };
  // Must exist before the loop, since the refused lengths are logged while the cases run. The
  // bytes 01 04 00 00 read as 0x0401, or 1025, one above the default maximum of feed.
  testing_support::LogCapture log;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const Fed fed = feed(testCase.bytes, testCase.pieces);
    EXPECT_EQ(fed.status, testCase.status);
    EXPECT_EQ(fed.events, testCase.events);
  }
  EXPECT_TRUE(log.contains("Whiteboard frame length 5 outside 8 to 1024"));
  EXPECT_TRUE(log.contains("Whiteboard frame length 1025 outside 8 to 1024"));
}

TEST(WhiteBoardFrameReceiverTest, FrameLargerThanTheBufferArrivesInReadsAndIsDecodedOnce) {
  // Twice the initial capacity, so the frame cannot fit unless the buffer grows.
  std::vector<uint8_t> contents(2 * WhiteBoardFrameReceiver::kInitialCapacity);
  // The cast wraps at 256: index 37 gives 259, stored as 3. As 7 is odd, the values repeat only
  // every 256 bytes, so a lost or shifted byte shows up in the comparison.
  for (size_t index = 0; index < contents.size(); ++index) contents[index] = static_cast<uint8_t>(index * 7);
  auto* image = new CObjetImg(CByteBuffer(contents.data(), static_cast<uint32_t>(contents.size())), 0);
  CMsgCreate create(0, image);
  // Gives up the test's own reference; the message keeps the image alive for the two
  // serializations that follow.
  image->release();
  // The second copy checks that the receiver goes on correctly after a frame that made it grow.
  const std::vector<uint8_t> frame = frameOf(create) + frameOf(create);

  struct ImageSink : RecordingSink {
    void onMessage(CMessage& message) override {
      auto* received = dynamic_cast<CMsgCreate*>(&message);
      ASSERT_NE(received, nullptr);
      auto* object = dynamic_cast<CObjetImg*>(received->getObject());
      ASSERT_NE(object, nullptr);
      const CByteBuffer bytes = object->getContents();
      // Copies the bytes out of the callback, so that they can be compared after the loop.
      images.emplace_back(bytes.getData(), bytes.getData() + bytes.getLength());
    }
    std::vector<std::vector<uint8_t>> images;
  } sink;
  WhiteBoardFrameReceiver receiver;
  for (size_t offset = 0; offset < frame.size();) {
    unsigned char* region;
    uint64_t room;
    receiver.reserve(region, room);
    // With no room the count would be 0 and the loop would never advance.
    ASSERT_GT(room, 0u);
    const size_t count = std::min<size_t>(room, frame.size() - offset);
    std::memcpy(region, frame.data() + offset, count);
    receiver.commit(count);
    offset += count;
    // Completing a frame also returns kWaiting; that a message arrived shows in the sink alone.
    EXPECT_EQ(receiver.decode(sink), WhiteBoardFrameReceiver::Status::kWaiting);
  }
  ASSERT_EQ(sink.images.size(), 2u);
  EXPECT_EQ(sink.images[0], contents);
  EXPECT_EQ(sink.images[1], contents);
}

}  // namespace
