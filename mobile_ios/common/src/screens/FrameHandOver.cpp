#include "FrameHandOver.h"

#include "IVisioClient.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool isCapturedSize(int width, int height) {
  return (width == 640 && height == 480) || (width == 320 && height == 240);
}

template <class Word>
Word loadWord(const uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Keeps every step-th pixel of every step-th row. The step is a constant, and the halving reads whole words whose
// first byte it keeps (little-endian), so that the loops vectorise.
template <int Step>
void convertPlanes(const Nv12Planes& frame, int width, int height, uint8_t* out) {
  static_assert(Step == 1 || (Step == 2 && std::endian::native == std::endian::little));
  const size_t lumaSize = static_cast<size_t>(width) * height;
  uint8_t* lumaOut = out;
  uint8_t* crOut = out + lumaSize;
  // Each chroma plane holds the pairs of whole 2 x 2 blocks, which is a quarter of the luma for the even sizes.
  uint8_t* cbOut = crOut + static_cast<size_t>(width / 2) * (height / 2);
  for (int row = 0; row < height; ++row) {
    const uint8_t* in = frame.luma + static_cast<size_t>(row) * Step * frame.lumaBytesPerRow;
    if constexpr (Step == 1) {
      std::memcpy(lumaOut, in, width);
    } else {
      for (int x = 0; x < width; ++x) lumaOut[x] = static_cast<uint8_t>(loadWord<uint16_t>(in + 2 * x));
    }
    lumaOut += width;
  }
  // A chroma row's pairs are (Cb, Cr).
  const int chromaWidth = width / 2;
  for (int row = 0; row < height / 2; ++row) {
    const uint8_t* in = frame.chroma + static_cast<size_t>(row) * Step * frame.chromaBytesPerRow;
    for (int x = 0; x < chromaWidth; ++x) {
      if constexpr (Step == 1) {
        cbOut[x] = in[2 * x];
        crOut[x] = in[2 * x + 1];
      } else {
        const uint32_t pairs = loadWord<uint32_t>(in + 4 * x);
        cbOut[x] = static_cast<uint8_t>(pairs);
        crOut[x] = static_cast<uint8_t>(pairs >> 8);
      }
    }
    crOut += chromaWidth;
    cbOut += chromaWidth;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

__attribute__((target("avx2"))) inline void store32(uint8_t* bytes, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), value);
}

// The first (Cb, Cr) pair of each 32-bit word, as a signed 16-bit value so that the signed pack keeps it.
__attribute__((target("avx2"))) inline __m256i firstPairs(const uint8_t* bytes) {
  return _mm256_srai_epi32(_mm256_slli_epi32(load32(bytes), 16), 16);
}

// The halving 32 bytes at a time: each luma pair, and each pair of (Cb, Cr) pairs, gives its first. The packs work
// within each 128-bit half, so their results are put back in order.
__attribute__((target("avx2"))) void halvePlanesAvx2(const Nv12Planes& frame, int width, int height, uint8_t* out) {
  const size_t lumaSize = static_cast<size_t>(width) * height;
  uint8_t* lumaOut = out;
  uint8_t* crOut = out + lumaSize;
  // Each chroma plane holds the pairs of whole 2 x 2 blocks, which is a quarter of the luma for the even sizes.
  uint8_t* cbOut = crOut + static_cast<size_t>(width / 2) * (height / 2);
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  for (int row = 0; row < height; ++row) {
    const uint8_t* in = frame.luma + static_cast<size_t>(row) * 2 * frame.lumaBytesPerRow;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
      const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(load32(in + 2 * x), lowBytes),
                                                 _mm256_and_si256(load32(in + 2 * x + 32), lowBytes));
      store32(lumaOut + x, _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (; x < width; ++x) lumaOut[x] = in[2 * x];
    lumaOut += width;
  }
  const int chromaWidth = width / 2;
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int row = 0; row < height / 2; ++row) {
    const uint8_t* in = frame.chroma + static_cast<size_t>(row) * 2 * frame.chromaBytesPerRow;
    int x = 0;
    for (; x + 32 <= chromaWidth; x += 32) {
      const uint8_t* at = in + 4 * x;
      const __m256i low = _mm256_packs_epi32(firstPairs(at), firstPairs(at + 32));
      const __m256i high = _mm256_packs_epi32(firstPairs(at + 64), firstPairs(at + 96));
      const __m256i cb = _mm256_packus_epi16(_mm256_and_si256(low, lowBytes), _mm256_and_si256(high, lowBytes));
      const __m256i cr = _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8));
      store32(cbOut + x, _mm256_permutevar8x32_epi32(cb, order));
      store32(crOut + x, _mm256_permutevar8x32_epi32(cr, order));
    }
    for (; x < chromaWidth; ++x) {
      cbOut[x] = in[4 * x];
      crOut[x] = in[4 * x + 1];
    }
    crOut += chromaWidth;
    cbOut += chromaWidth;
  }
}

#endif

std::atomic<bool> portableHalvingForced{false};

}  // namespace

void FrameHandOver::halve(const Nv12Planes& frame, int width, int height, uint8_t* out) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !portableHalvingForced.load(std::memory_order_relaxed)) {
    halvePlanesAvx2(frame, width, height, out);
    return;
  }
#endif
  convertPlanes<2>(frame, width, height, out);
}

void FrameHandOver::forcePortableHalving(bool forced) {
  portableHalvingForced.store(forced, std::memory_order_relaxed);
}

bool FrameHandOver::pace(int64_t nowMicros, uint8_t framesPerSecond) {
  if (lastFrameMicros) {
    const int64_t elapsedMillis = (nowMicros - *lastFrameMicros) / 1000;
    const int64_t intervalMillis = framesPerSecond == 0 ? 0 : 1000 / framesPerSecond;
    if (elapsedMillis < intervalMillis) return false;
  }
  lastFrameMicros = nowMicros;
  return true;
}

bool FrameHandOver::convert(const Nv12Planes& frame, int sessionWidth, int sessionHeight, uint8_t* out,
                            size_t outSize) {
  if (!frame.luma || !frame.chroma || !isCapturedSize(frame.width, frame.height)) return false;
  if (frame.lumaBytesPerRow < static_cast<size_t>(frame.width) ||
      frame.chromaBytesPerRow < static_cast<size_t>(frame.width)) {
    return false;
  }
  const bool copied = sessionWidth == frame.width && sessionHeight == frame.height;
  const bool halved = sessionWidth * 2 == frame.width && sessionHeight * 2 == frame.height;
  if (!copied && !halved) return false;
  if (outSize < static_cast<size_t>(sessionWidth) * sessionHeight * 3 / 2) return false;
  if (copied) {
    convertPlanes<1>(frame, sessionWidth, sessionHeight, out);
  } else {
    halve(frame, sessionWidth, sessionHeight, out);
  }
  return true;
}

void FrameHandOver::handOver(IVisioClient& client, const Nv12Planes& frame) {
  const uint64_t frameSize = client.getVideoFrameSize();
  if (frameSize == 0) return;
  if (buffer.size() < frameSize) buffer.resize(frameSize, 0);
  if (!convert(frame, client.getVideoWidth(), client.getVideoHeight(), buffer.data(), frameSize)) return;
  const LockableBufferData region = client.lockInputVideo(frameSize);
  if (!region.data) return;
  std::memcpy(region.data, buffer.data(), std::min<uint64_t>(region.length, frameSize));
  client.unlockInputVideo(region);
}
