/*
 * Drives a frame reader that says how many bytes it wants next, is given at most that many, and
 * hands out each finished frame whole, length bytes included. The feeding helper plays the part of
 * a socket: it asks, takes, collects the frame on kComplete and stops at kBadLength. The tests
 * cover streams cut at various points, the limits of the length field, and the rule that a read
 * goes neither past the current frame nor over the largest piece.
 */
#include "HexBytes.h"
#include "WhiteBoardPeerFrameReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_support::hexBytes;
using testing_support::hexOf;
using whiteboard::ProgressEvent;
using whiteboard::WhiteBoardPeerFrameReader;
using Status = WhiteBoardPeerFrameReader::Status;

class RecordingPeerSink : public WhiteBoardPeerFrameReader::Sink {
 public:
  void onProgress(const ProgressEvent& event) override {
    static const char* const kinds[] = {"begin", "progress", "end"};
    // Prints the done count for each kind, which shows that begin and end both report 0 done
    // rather than the size reached.
    events.push_back(std::string(kinds[event.kind]) + " " + std::to_string(event.done) + "/" +
                     std::to_string(event.total));
  }
  std::vector<std::string> events;
};

struct PeerFed {
  std::vector<std::string> frames;
  // Stays kWaiting for an empty stream, as the loop then never runs.
  Status last = Status::kWaiting;
  std::vector<std::string> events;
  // The most any read was allowed to take.
  uint32_t largestWanted = 0;
};

// Feeds the stream in reads of the sizes given (the last one repeated), each cut to what the reader wants.
PeerFed feedPeer(const std::vector<uint8_t>& stream, std::vector<size_t> reads, uint32_t maxFrameLength = 64) {
  WhiteBoardPeerFrameReader reader(maxFrameLength);
  RecordingPeerSink sink;
  PeerFed fed;
  size_t offset = 0;
  // One reader serves the whole stream, so the later frames also test that it starts afresh after
  // takeFrame.
  for (size_t index = 0; offset < stream.size(); ++index) {
    const uint32_t wanted = reader.wanted();
    fed.largestWanted = std::max(fed.largestWanted, wanted);
    // The smallest of three limits: the scripted read, what the reader wants and what is left.
    // Scripted reads of 3, 1 and 2 are used as given for a 6-byte frame, while a read of 100 is
    // first cut to the length field.
    const size_t size = std::min({reads[std::min(index, reads.size() - 1)], size_t{wanted}, stream.size() - offset});
    fed.last = reader.take({stream.data() + offset, size}, sink);
    offset += size;
    if (fed.last == Status::kComplete) fed.frames.push_back(hexOf(reader.takeFrame()));
    // Bytes behind a refused length are not offered: no frame boundary is known from there on.
    if (fed.last == Status::kBadLength) break;
  }
  fed.events = sink.events;
  return fed;
}

TEST(WhiteBoardPeerFrameReaderTest, FramesAsATable) {
  // 0x40 is 64, exactly the default cap of feedPeer.
  std::vector<uint8_t> atCap = hexBytes("40 00 00 00");
  atCap.resize(64, 0x33);
  const std::vector<uint8_t> two = hexBytes("09 00 00 00 05 00 00 00 aa | 08 00 00 00 05 00 00 00");
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<size_t> reads;
    std::vector<std::string> frames;
    Status last;
    // Begin comes once the fourth length byte is in, and progress starts with the bytes after it:
    // read one by one, a 6-byte frame reports 5/6 and 6/6 but nothing for the first four. Lengths
    // from 5 to the cap are frames; 4, 0, 65 and 0xffffffff are refused without any event.
    std::vector<std::string> events;
  } cases[] = {
      {"two frames read whole",
       two,
       {100},
       {"09 00 00 00 05 00 00 00 aa", "08 00 00 00 05 00 00 00"},
       Status::kComplete,
       {"begin 0/9", "progress 9/9", "end 0/9", "begin 0/8", "progress 8/8", "end 0/8"}},
      {"a byte at a time",
       hexBytes("06 00 00 00 01 02"),
       {1},
       {"06 00 00 00 01 02"},
       Status::kComplete,
       {"begin 0/6", "progress 5/6", "progress 6/6", "end 0/6"}},
      {"length cut 3 and 1",
       hexBytes("06 00 00 00 01 02"),
       {3, 1, 2},
       {"06 00 00 00 01 02"},
       Status::kComplete,
       {"begin 0/6", "progress 6/6", "end 0/6"}},
      {"length of 4", hexBytes("04 00 00 00 05 00 00 00"), {100}, {}, Status::kBadLength, {}},
      {"length of 0", hexBytes("00 00 00 00"), {100}, {}, Status::kBadLength, {}},
      {"length of 5 is a frame",
       hexBytes("05 00 00 00 01"),
       {100},
       {"05 00 00 00 01"},
       Status::kComplete,
       {"begin 0/5", "progress 5/5", "end 0/5"}},
      {"length at the cap",
       atCap,
       {100},
       {hexOf(atCap)},
       Status::kComplete,
       {"begin 0/64", "progress 64/64", "end 0/64"}},
      {"length above the cap", hexBytes("41 00 00 00"), {100}, {}, Status::kBadLength, {}},
      {"length of 0xffffffff", hexBytes("ff ff ff ff"), {100}, {}, Status::kBadLength, {}},
      {"frame cut short waits",
       hexBytes("08 00 00 00 05 00"),
       {100},
       {},
       Status::kWaiting,
       {"begin 0/8", "progress 6/8"}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const PeerFed fed = feedPeer(testCase.stream, testCase.reads);
    EXPECT_EQ(fed.frames, testCase.frames);
    EXPECT_EQ(fed.last, testCase.last);
    EXPECT_EQ(fed.events, testCase.events);
  }
}

TEST(WhiteBoardPeerFrameReaderTest, ReadsNeverPassTheFrameNorOnePiece) {
  std::vector<uint8_t> large = hexBytes("a0 0f 00 00");  // 4000 bytes
  large.resize(4000, 0x11);
  // If the reader asked for more than the rest of the large frame, the start of this one would be
  // swallowed and the second frame would not match.
  large.insert(large.end(), {0x08, 0, 0, 0, 5, 0, 0, 0});
  // The scripted size exceeds the whole stream, so the reader's own wish is what bounds each read
  // until the end.
  const PeerFed fed = feedPeer(large, {100000}, 8192);
  ASSERT_EQ(fed.frames.size(), 2u);
  EXPECT_EQ(fed.largestWanted, WhiteBoardPeerFrameReader::kMaxPiece);
  EXPECT_EQ(fed.frames[1], "08 00 00 00 05 00 00 00");

  WhiteBoardPeerFrameReader reader(64);
  RecordingPeerSink sink;
  // Five bytes would still lie within this 6-byte frame, but a new reader wants just the four of
  // the length, and taking more than was wanted is a logic error.
  const std::vector<uint8_t> tooMany = hexBytes("06 00 00 00 01");
  EXPECT_THROW(reader.take(tooMany, sink), std::logic_error);
}

}  // namespace
