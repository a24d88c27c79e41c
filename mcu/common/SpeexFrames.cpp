#include "SpeexFrames.h"

namespace speex_frames {

namespace {

// Bits of a frame of each narrowband mode, its header (a 0 bit and the 4-bit mode) included; -1 where there is none.
// Modes 13 and 14 announce in-band data and 15 is the terminator.
constexpr int kNarrowbandBits[16] = {5, 43, 119, 160, 220, 300, 364, 492, 79, -1, -1, -1, -1, -1, -1, -1};
// Bits of a layer of each sub-mode, its header (a 1 bit and the 3-bit sub-mode) included.
constexpr int kWidebandBits[8] = {4, 36, 112, 192, 352, -1, -1, -1};
constexpr int kUltraWidebandBits[8] = {4, 36, -1, -1, -1, -1, -1, -1};
// Layers a narrowband decoder skips where a narrowband frame begins: only those that carry bits. One of sub-mode 0
// (or of none) it reads again as a further layer, and refuses.
constexpr int kSkippedLayerBits[8] = {-1, 36, 112, 192, 352, -1, -1, -1};
constexpr int kHeaderBits = 5;
constexpr int kModeBits = 4;
constexpr int kSubModeBits = 3;
constexpr int kCodeBits = 4;
constexpr uint32_t kLastMode = 8;
constexpr uint32_t kUserInBand = 13;
constexpr uint32_t kSpeexInBand = 14;
constexpr uint32_t kTerminator = 15;

// What a Speex in-band request carries after its code: 1 bit for codes 0 and 1, 4 for 2 to 7, 8 for 8 and 9, 16 for
// 10 and 11, 32 for 12 and 13, 64 for 14 and 15.
uint64_t speexInBandBits(uint32_t code) {
  if (code < 2) return 1;
  if (code < 8) return 4;
  if (code < 10) return 8;
  if (code < 12) return 16;
  if (code < 14) return 32;
  return 64;
}

// A user's in-band message: its size in bytes, then 5 bits and the bytes.
uint64_t userInBandBits(uint32_t size) { return 5 + 8 * uint64_t{size}; }

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes(bytes) {}

  uint64_t remaining() const { return bytes.size() * 8 - position; }
  // The next count bits (at most 8), which the caller knows remain.
  uint32_t read(int count) {
    uint32_t value = 0;
    for (int bit = 0; bit < count; ++bit, ++position)
      value = value << 1 | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
    return value;
  }
  uint32_t peek() const { return (bytes[position / 8] >> (7 - position % 8)) & 1u; }
  // False, reading nothing, when fewer bits remain.
  bool skip(uint64_t count) {
    if (count > remaining()) return false;
    position += count;
    return true;
  }

 private:
  std::span<const uint8_t> bytes;
  uint64_t position = 0;
};

// A layer's sub-mode and bits, its leading 1 bit read; the cause given for a sub-mode without bits in the table.
const char* skipLayer(BitReader& in, const int (&bits)[8], const char* noSuchSubMode) {
  if (in.remaining() < kSubModeBits) return kPastTheEnd;
  const int size = bits[in.read(kSubModeBits)];
  if (size < 0) return noSuchSubMode;
  return in.skip(static_cast<uint64_t>(size - 1 - kSubModeBits)) ? nullptr : kPastTheEnd;
}

// The narrowband part of a frame: wideband layers a narrowband decoder skips (two at most), in-band requests, then
// the mode's bits.
const char* narrowband(BitReader& in) {
  for (;;) {
    if (in.remaining() < kHeaderBits) return kEndBeforeLastFrame;
    if (in.read(1)) {
      if (const char* fault = skipLayer(in, kSkippedLayerBits, kUnskippableLayer)) return fault;
      if (in.remaining() < kHeaderBits) return kEndBeforeLastFrame;
      if (in.read(1)) {
        if (const char* fault = skipLayer(in, kSkippedLayerBits, kUnskippableLayer)) return fault;
        if (in.remaining() == 0) return kEndBeforeLastFrame;
        if (in.read(1)) return kTooManyLayers;
      }
    }
    if (in.remaining() < kModeBits) return kEndBeforeLastFrame;
    const uint32_t mode = in.read(kModeBits);
    if (mode == kTerminator) return kEndBeforeLastFrame;
    if (mode == kSpeexInBand || mode == kUserInBand) {
      if (in.remaining() < kCodeBits) return kPastTheEnd;
      const uint32_t code = in.read(kCodeBits);
      if (!in.skip(mode == kSpeexInBand ? speexInBandBits(code) : userInBandBits(code))) return kPastTheEnd;
      continue;
    }
    if (mode > kLastMode) return kNoSuchNarrowbandMode;
    return in.skip(static_cast<uint64_t>(kNarrowbandBits[mode] - kHeaderBits)) ? nullptr : kPastTheEnd;
  }
}

// A layer above narrowband, when the next bit opens one; none is sub-mode 0.
const char* upperLayer(BitReader& in, const int (&bits)[8]) {
  if (in.remaining() == 0 || in.peek() == 0) return nullptr;
  in.read(1);
  return skipLayer(in, bits, kNoSuchWidebandMode);
}

}  // namespace

std::optional<Fault> check(std::span<const uint8_t> bits, uint32_t frames, Band band) {
  BitReader in(bits);
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    const char* fault = narrowband(in);
    if (!fault && band != Band::Narrow) fault = upperLayer(in, kWidebandBits);
    if (!fault && band == Band::UltraWide) fault = upperLayer(in, kUltraWidebandBits);
    if (fault) return Fault{fault, frame};
  }
  return std::nullopt;
}

}  // namespace speex_frames
