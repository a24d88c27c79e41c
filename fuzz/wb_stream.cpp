// The bytes of a whiteboard connection as they arrive, cut into pieces at points the input chooses, fed to the
// frame receiver with a decode after each piece as a readiness event would. The receiver must decode each complete
// frame of the stream exactly once, in order, stop at the first length it cannot follow, and never read outside a
// frame.
//
// Input: a series of pieces, each one byte giving its size (0 to 255), then that many stream bytes.
#include "CMessage.h"
#include "CMsgObjet.h"
#include "CMsgPing.h"
#include "CMsgServeurEnterSession.h"
#include "FuzzSupport.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardFrameReceiver.h"
#include "WhiteBoardRegistry.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstring>

namespace {

using fuzz_support::Bytes;
using whiteboard::ProgressEvent;
using whiteboard::WhiteBoardFrameReceiver;

// Small enough that the cap is within the fuzzer's reach.
constexpr uint32_t kMaxFrameLength = 2048;

Bytes frameOf(CMessage& message) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(64);
  archive.skip(4);
  archive.writeU32(message.getId());
  message.serialize(archive);
  archive.rewind();
  archive.writeU32(static_cast<uint32_t>(archive.getSize()));
  return {archive.getData(), archive.getData() + archive.getSize()};
}

// The stream cut into pieces of at most pieceSize bytes, in the input's format.
Bytes inPieces(const Bytes& stream, size_t pieceSize) {
  Bytes input;
  for (size_t offset = 0; offset < stream.size(); offset += pieceSize) {
    const size_t size = std::min(pieceSize, stream.size() - offset);
    input.push_back(static_cast<uint8_t>(size));
    input.insert(input.end(), stream.begin() + offset, stream.begin() + offset + size);
  }
  return input;
}

// The frames a reader following the format would find complete in the stream, and whether it stops at a length
// it cannot follow.
struct Expected {
  size_t frames = 0;
  bool badLength = false;
};

Expected framesIn(const Bytes& stream) {
  Expected expected;
  size_t offset = 0;
  while (stream.size() - offset >= 4) {
    const uint32_t length = boost::endian::load_little_u32(stream.data() + offset);
    if (length == 0) {
      offset += 4;
      continue;
    }
    if (length < WhiteBoardFrameReceiver::kMinFrameLength || length > kMaxFrameLength) {
      expected.badLength = true;
      break;
    }
    if (stream.size() - offset < length) break;
    ++expected.frames;
    offset += length;
  }
  return expected;
}

class CountingSink : public WhiteBoardFrameReceiver::Sink {
 public:
  void onProgress(const ProgressEvent& event) override {
    FUZZ_REQUIRE(event.direction == ProgressEvent::kReceiving);
    FUZZ_REQUIRE(event.total >= 0 && static_cast<uint32_t>(event.total) <= kMaxFrameLength);
    FUZZ_REQUIRE(event.done >= 0 && event.done <= event.total);
    if (event.kind == ProgressEvent::kEnd) ++ends;
  }
  void onMessage(CMessage&) override { ++messages; }

  size_t ends = 0;
  size_t messages = 0;
};

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  initWhiteboardClasses();
  CMsgPing ping;
  CMsgServeurEnterSession enter(258);
  CMsgObjet objet(7, 0x1122334455667788);
  Bytes stream = frameOf(enter);
  for (CMessage* message : {static_cast<CMessage*>(&ping), static_cast<CMessage*>(&objet)}) {
    const Bytes frame = frameOf(*message);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const Bytes emptyFrame = {0, 0, 0, 0};
  Bytes withEmpty = emptyFrame;
  withEmpty.insert(withEmpty.end(), stream.begin(), stream.end());
  return {{"frames_whole", inPieces(stream, 255)},
          {"frames_in_bytes", inPieces(stream, 1)},
          {"frames_in_sevens", inPieces(stream, 7)},
          {"empty_frame_first", inPieces(withEmpty, 5)}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WhiteBoardFrameReceiver receiver(kMaxFrameLength);
  CountingSink sink;
  Bytes stream;
  bool badLength = false;
  for (size_t offset = 0; offset < size && !badLength;) {
    const size_t announced = data[offset++];
    const size_t pieceSize = std::min(announced, size - offset);
    for (size_t done = 0; done < pieceSize;) {
      unsigned char* region;
      uint64_t room;
      receiver.reserve(region, room);
      const size_t count = std::min<size_t>(room, pieceSize - done);
      std::memcpy(region, data + offset + done, count);
      receiver.commit(count);
      done += count;
      FUZZ_REQUIRE(count > 0);
    }
    stream.insert(stream.end(), data + offset, data + offset + pieceSize);
    offset += pieceSize;
    badLength = receiver.decode(sink) == WhiteBoardFrameReceiver::Status::kBadLength;
  }
  const Expected expected = framesIn(stream);
  FUZZ_REQUIRE(sink.ends == expected.frames);
  FUZZ_REQUIRE(badLength == expected.badLength);
  FUZZ_REQUIRE(sink.messages <= sink.ends);
  return 0;
}
