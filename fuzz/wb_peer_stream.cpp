// A hosted peer's stream as its reading takes it: the first byte gives the number k of read sizes (k mod 16), the
// next k bytes the sizes (1 to 256), used in turn; the rest is the stream. Each read takes the smaller of its size,
// what the reader wants and what is left, as a socket read bounded by the reader would.
//
// The reader must never want a byte beyond the frame in progress: every complete frame is exactly the stream's
// bytes from the frame's start over the length the stream gives there, and the frames follow each other with
// nothing between them. A length of 4 or less or above the cap ends the stream, which then must name such a
// length. Each complete frame is decoded as a peer decodes it.
#include "CMsgPing.h"
#include "CMsgSendDiaporama.h"
#include "CMsgWbAttach.h"
#include "FuzzSupport.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardPeerFrameReader.h"
#include "WhiteBoardRegistry.h"
#include "WhiteboardSocketClient.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using fuzz_support::Bytes;
using whiteboard::WhiteBoardPeerFrameReader;

constexpr uint32_t kMaxFrameLength = 64 * 1024;

class NoProgress : public WhiteBoardPeerFrameReader::Sink {
 public:
  void onProgress(const whiteboard::ProgressEvent& event) override {
    FUZZ_REQUIRE(event.total > 4 && static_cast<uint32_t>(event.total) <= kMaxFrameLength);
  }
};

Bytes frameOf(CMessage& message) {
  const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(message);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

Bytes withReads(std::initializer_list<uint8_t> reads, std::initializer_list<Bytes> frames) {
  Bytes bytes{static_cast<uint8_t>(reads.size())};
  bytes.insert(bytes.end(), reads.begin(), reads.end());
  for (const Bytes& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  CMsgPing ping;
  CMsgWbAttach attach(77, "Board");
  CMsgSendDiaporama slides(0, 5, {1, 2, 3}, std::vector<uint8_t>(3000, 0xAB));
  const Bytes pingFrame = frameOf(ping);
  const Bytes attachFrame = frameOf(attach);
  const Bytes slidesFrame = frameOf(slides);
  return {
      {"whole_reads", withReads({}, {pingFrame, attachFrame, slidesFrame})},
      {"byte_reads", withReads({1}, {pingFrame, attachFrame})},
      {"mixed_reads", withReads({3, 1, 7, 200}, {slidesFrame, pingFrame, attachFrame})},
      {"length_of_4", withReads({2}, {pingFrame, {4, 0, 0, 0, 5, 0, 0, 0}})},
      {"length_above_cap", withReads({}, {pingFrame, {1, 0, 1, 0}})},
      {"length_of_5", withReads({}, {{5, 0, 0, 0, 1}, pingFrame})},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = (initWhiteboardClasses(), true);
  (void)initialised;
  if (size == 0) return 0;
  const size_t readCount = data[0] % 16;
  if (size < 1 + readCount) return 0;
  std::vector<size_t> reads;
  for (size_t index = 0; index < readCount; ++index) reads.push_back(size_t{data[1 + index]} + 1);
  if (reads.empty()) reads.push_back(SIZE_MAX);
  const uint8_t* stream = data + 1 + readCount;
  const size_t streamSize = size - 1 - readCount;

  WhiteBoardPeerFrameReader reader(kMaxFrameLength);
  NoProgress sink;
  size_t offset = 0;
  size_t frameStart = 0;
  for (size_t turn = 0; offset < streamSize; ++turn) {
    const size_t wanted = reader.wanted();
    FUZZ_REQUIRE(wanted > 0 && wanted <= WhiteBoardPeerFrameReader::kMaxPiece);
    const size_t piece = std::min({reads[turn % reads.size()], wanted, streamSize - offset});
    // A copy of exactly the bytes read, so that the sanitizer sees any read past them.
    const std::unique_ptr<uint8_t[]> read(new uint8_t[piece]);
    std::memcpy(read.get(), stream + offset, piece);
    const auto status = reader.take({read.get(), piece}, sink);
    offset += piece;
    if (status == WhiteBoardPeerFrameReader::Status::kBadLength) {
      FUZZ_REQUIRE(offset - frameStart == 4);
      const uint32_t length = boost::endian::load_little_u32(stream + frameStart);
      FUZZ_REQUIRE(length <= 4 || length > kMaxFrameLength);
      return 0;
    }
    if (status == WhiteBoardPeerFrameReader::Status::kComplete) {
      Bytes frame = reader.takeFrame();
      FUZZ_REQUIRE(frame.size() == offset - frameStart);
      FUZZ_REQUIRE(std::memcmp(frame.data(), stream + frameStart, frame.size()) == 0);
      FUZZ_REQUIRE(boost::endian::load_little_u32(frame.data()) == frame.size());
      MessageMemoryArchive archive = MessageMemoryArchive::forReading(std::move(frame));
      archive.skip(4);
      std::unique_ptr<Serializable> message;
      readById(archive, message);
      FUZZ_REQUIRE(archive.getPosition() <= archive.getSize());
      frameStart = offset;
    }
  }
  return 0;
}
