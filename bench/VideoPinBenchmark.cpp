// A video output pin's work per frame and its memory, by the image size the other side declared. Small frames
// (200 bytes, as a low-rate stream's) are queued one at a time on a pin built from a declaration of side x side
// pixels; each iteration is one frame handed to the listener, timed by the CPU time of the pin's thread, so the
// row shows what the pin does per frame. sample_bytes is the pin's buffer.
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "NetworkFilterListener.h"
#include "VideoOutputPin.h"

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr uint32_t kFrameLength = 200;
constexpr size_t kRingSize = 1 << 16;

// Counts the frames it is handed and keeps the CPU clock of the thread that hands them.
class FrameCounter : public NetworkFilterListener {
 public:
  void onEvent1() override {}
  void onEvent2() override {}
  void onEvent3() override {}
  void onMuteImposed(bool) override {}
  void onParticipantsChanged() override {}
  void onAudioStream(const WaveFormat&) override {}
  void onVideoStream(uint8_t, const BitmapHeader&) override {}
  void onReceiveAudioBuffer(const uint8_t*, int32_t, bool) override {}
  void onUserStatus(const std::string&, bool) override {}
  void onReceiveVideoBuffer(uint8_t, const uint8_t*, int32_t, bool) override {
    std::lock_guard lock(m_lock);
    if (!m_hasClock) m_hasClock = pthread_getcpuclockid(pthread_self(), &m_clock) == 0;
    ++m_frames;
    m_changed.notify_all();
  }

  bool waitFor(uint64_t frames) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_frames >= frames; });
  }

  // CPU seconds of the delivering thread so far; 0 before its first frame.
  double cpuSeconds() {
    std::lock_guard lock(m_lock);
    if (!m_hasClock) return 0;
    timespec time{};
    clock_gettime(m_clock, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_frames = 0;
  bool m_hasClock = false;
  clockid_t m_clock{};
};

MediaFrame smallFrame(uint32_t number) {
  MediaFrame frame;
  frame.number = number;
  frame.keyFrame = true;
  frame.payload.assign(kFrameLength, static_cast<uint8_t>(number));
  frame.datagramLength = kFrameLength + 5;
  return frame;
}

void VideoPinDelivery(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  FrameCounter listener;
  NetworkFilter filter(kRingSize, kRingSize);
  filter.setListener(&listener);
  CMediaType declared =
      testing_support::videoType(FORMAT_VIDEOINFO, testing_support::videoBitmapHeader(side, side));
  VideoOutputPin pin(&filter, 0, &declared);
  IMediaSample* sample = nullptr;
  pin.getDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (sample == nullptr || pin.Activate() != S_OK) {
    state.SkipWithError("the pin has no sample or no thread");
    filter.setListener(nullptr);
    return;
  }
  state.counters["sample_bytes"] = static_cast<double>(sample->GetSize());
  sample->Release();

  uint32_t number = 0;
  pin.queuePacket(smallFrame(number++));
  bool delivered = listener.waitFor(number);
  for (auto _ : state) {
    if (!delivered) break;
    const double start = listener.cpuSeconds();
    pin.queuePacket(smallFrame(number++));
    delivered = listener.waitFor(number);
    state.SetIterationTime(listener.cpuSeconds() - start);
  }
  if (!delivered) state.SkipWithError("a frame was not delivered");
  pin.Deactivate();
  filter.setListener(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VideoPinDelivery)->Arg(16)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
