// Received MPEG-4 Part 2 packets: any bytes go into XviD decoders of a 320 x 240 session writing formats 12 and 2.
// xvidcore is not instrumented, so each output is followed by guard bytes that no decode may touch. The same bytes
// are split into NAL units, whose units must tile the buffer after its first start code.
//
// The decoders live across inputs: making one costs its picture buffers, fresh pages each time, which held the
// target to a few inputs a second. Before each input a decoder reads the reset stream, our encoder's VOL headers and
// key frame twice over, so that both reference pictures and the stream's parameters are the reset stream's and an
// input replays alone: it continues a stream of the session's size, as packets received in a call do.
#include "FuzzSupport.h"
#include "H264Codec.h"
#include "VisioFormat.h"
#include "XVidCodec.h"

#include <algorithm>
#include <cmath>

namespace {

using fuzz_support::Bytes;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 4096;

// A decoder whose output lies in a buffer of the same capacity followed by guard bytes.
class GuardedDecoder : public XVidCodec {
 public:
  explicit GuardedDecoder(uint32_t outputFormat) {
    setWidth(kWidth);
    setHeight(kHeight);
    setOutputFormat(outputFormat);
    FUZZ_REQUIRE(decompressBegin());
    m_guarded.assign(m_outputCapacity + kGuardBytes, kGuard);
    m_output = m_guarded.data();
  }

  // Back to the state the reset stream leaves, whatever earlier inputs did.
  void reset(const Bytes& resetStream) {
    for (int pass = 0; pass < 2; ++pass) {
      FUZZ_REQUIRE(setInput(resetStream));
      FUZZ_REQUIRE(decompress());
    }
  }

  void decode(const uint8_t* data, size_t size) {
    if (!setInput({data, size})) {
      FUZZ_REQUIRE(size > inputCapacity());
      return;
    }
    decompress();
    // A whole picture, or none when the input completed none.
    FUZZ_REQUIRE(output().empty() || output().size() == m_outputCapacity);
    FUZZ_REQUIRE(
        std::all_of(m_guarded.begin() + m_outputCapacity, m_guarded.end(), [](uint8_t b) { return b == kGuard; }));
  }

 private:
  Bytes m_guarded;
};

void checkNalus(const uint8_t* data, size_t size) {
  std::vector<H264Codec::NALU> units;
  if (!H264Codec::getNALUs(data, size, units)) {
    FUZZ_REQUIRE(size < 4);
    return;
  }
  FUZZ_REQUIRE(!units.empty());
  for (size_t i = 0; i < units.size(); ++i) {
    const H264Codec::NALU& unit = units[i];
    FUZZ_REQUIRE(unit.data >= data && unit.data + unit.length <= data + size);
    if (i + 1 < units.size()) FUZZ_REQUIRE(unit.data + unit.length < units[i + 1].data);
  }
  FUZZ_REQUIRE(units.back().data + units.back().length == data + size);
}

// The first key frame with its headers.
Bytes resetStream() {
  for (const auto& [name, packet] : fuzz_support::seeds()) {
    if (name.starts_with("key_")) return packet;
  }
  fuzz_support::fail("no key frame encoded", __FILE__, __LINE__);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  XVidCodec encoder;
  encoder.setFramesPerSecond(15);
  encoder.setBitRate(300);
  encoder.setWidth(kWidth);
  encoder.setHeight(kHeight);
  encoder.setInputFormat(visio_format::kYV12);
  encoder.compressBegin();
  std::vector<Seed> seeds;
  Bytes volHeaders;
  Bytes frame(kWidth * kHeight * 3 / 2, 128);
  for (uint32_t index = 0; index < 12 && seeds.size() < 6; ++index) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        frame[y * kWidth + x] = static_cast<uint8_t>(128 + 100 * std::sin((x + 3.0 * index) / 19.0));
      }
    }
    encoder.setKeyFrameRequest(index == 8);
    encoder.setInput(frame);
    encoder.compress();
    const auto output = encoder.output();
    if (output.empty()) continue;
    Bytes packet(output.begin(), output.end());
    if (volHeaders.empty()) {
      // The headers before the first VOP start code: a decoder needs them before any picture.
      const uint8_t vop[] = {0, 0, 1, 0xB6};
      volHeaders.assign(packet.begin(), std::search(packet.begin(), packet.end(), std::begin(vop), std::end(vop)));
    } else if (!encoder.isKeyFrame()) {
      packet.insert(packet.begin(), volHeaders.begin(), volHeaders.end());
    }
    seeds.push_back({(encoder.isKeyFrame() ? "key_" : "headers_and_frame_") + std::to_string(index), packet});
  }
  encoder.compressEnd();
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Bytes reset = resetStream();
  static GuardedDecoder rgb(visio_format::kRGB24);
  static GuardedDecoder planar(visio_format::kYV12);
  for (GuardedDecoder* decoder : {&rgb, &planar}) {
    decoder->reset(reset);
    decoder->decode(data, size);
  }
  checkNalus(data, size);
  return 0;
}
