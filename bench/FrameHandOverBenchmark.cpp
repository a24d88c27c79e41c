// The in-call screen's frame hand-over: a 640 x 480 capture frame (bi-planar 4:2:0, rows padded to 704 bytes as
// cameras give them) converted into YV12 of the session's size, halved to 320 x 240 (/2) or copied at 640 x 480
// (/1). The floor, FrameHandOverMemcpy, copies the same output bytes once.
#include "FrameHandOver.h"
#include "MemcpyFloor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kStride = 704;

struct CaptureFrame {
  CaptureFrame() : luma(kStride * kHeight), chroma(kStride * kHeight / 2) {
    for (size_t at = 0; at < luma.size(); ++at) luma[at] = static_cast<uint8_t>(at * 7);
    for (size_t at = 0; at < chroma.size(); ++at) chroma[at] = static_cast<uint8_t>(at * 13);
  }
  Nv12Planes planes() const { return {luma.data(), kStride, chroma.data(), kStride, kWidth, kHeight}; }

  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
};

size_t outputSize(int divisor) { return static_cast<size_t>(kWidth / divisor) * (kHeight / divisor) * 3 / 2; }

void FrameHandOverConvert(benchmark::State& state) {
  const int divisor = static_cast<int>(state.range(0));
  const CaptureFrame frame;
  std::vector<uint8_t> out(outputSize(divisor));
  for (auto _ : state) {
    if (!FrameHandOver::convert(frame.planes(), kWidth / divisor, kHeight / divisor, out.data(), out.size())) {
      state.SkipWithError("not converted");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(FrameHandOverConvert)->Arg(2)->Arg(1);

void FrameHandOverMemcpy(benchmark::State& state) {
  memcpyFloor(state, std::vector<uint8_t>(outputSize(static_cast<int>(state.range(0))), 1));
}
BENCHMARK(FrameHandOverMemcpy)->Arg(2)->Arg(1);

}  // namespace
