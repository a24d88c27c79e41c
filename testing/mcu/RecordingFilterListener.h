#pragma once

#include "BitmapHeader.h"
#include "NetworkFilterListener.h"
#include "WaveFormat.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// One call the network filter made on its listener, with copies of what it was handed.
struct FilterEvent {
  enum class Kind { MuteImposed, ParticipantsChanged, AudioStream, AudioBuffer, VideoStream, VideoBuffer, UserStatus };

  explicit FilterEvent(Kind what) : kind(what) {}

  Kind kind;
  // muted, speech, key frame or present, as the call gives.
  bool flag = false;
  uint8_t port = 0;
  std::vector<uint8_t> bytes;
  std::string name;
  std::optional<WaveFormat> wave;
  std::optional<BitmapHeader> bitmap;
};

// A listener that copies every call into a log that any thread may read, and lets a test wait for an entry.
// Header-only, so that fuzz targets use it too. Waits are bounded in real time, whatever clock is in force.
class RecordingFilterListener : public NetworkFilterListener {
 public:
  using Kind = FilterEvent::Kind;
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  void onEvent1() override {}
  void onEvent2() override {}
  void onEvent3() override {}
  void onMuteImposed(bool muted) override {
    FilterEvent event(Kind::MuteImposed);
    event.flag = muted;
    record(std::move(event));
  }
  void onParticipantsChanged() override { record(FilterEvent(Kind::ParticipantsChanged)); }
  void onAudioStream(const WaveFormat& format) override {
    FilterEvent event(Kind::AudioStream);
    event.wave = format;
    record(std::move(event));
  }
  void onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool speech) override {
    FilterEvent event(Kind::AudioBuffer);
    event.flag = speech;
    event.bytes = copyOf(data, length);
    record(std::move(event));
  }
  void onVideoStream(uint8_t port, const BitmapHeader& header) override {
    FilterEvent event(Kind::VideoStream);
    event.port = port;
    event.bitmap = header;
    record(std::move(event));
  }
  void onReceiveVideoBuffer(uint8_t port, const uint8_t* data, int32_t length, bool keyFrame) override {
    FilterEvent event(Kind::VideoBuffer);
    event.flag = keyFrame;
    event.port = port;
    event.bytes = copyOf(data, length);
    record(std::move(event));
  }
  void onUserStatus(const std::string& name, bool present) override {
    FilterEvent event(Kind::UserStatus);
    event.flag = present;
    event.name = name;
    record(std::move(event));
  }

  std::vector<FilterEvent> events() const {
    std::lock_guard lock(mutex);
    return log;
  }
  std::vector<FilterEvent> eventsOf(Kind kind) const {
    std::lock_guard lock(mutex);
    std::vector<FilterEvent> matching;
    for (const FilterEvent& event : log) {
      if (event.kind == kind) matching.push_back(event);
    }
    return matching;
  }
  size_t countOf(Kind kind) const { return eventsOf(kind).size(); }
  void clear() {
    std::lock_guard lock(mutex);
    log.clear();
  }

  // Waits until the whole log satisfies the condition; false when it still does not after the time-out.
  bool waitFor(const std::function<bool(const std::vector<FilterEvent>&)>& condition,
               std::chrono::milliseconds timeout = kDefaultWait) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return condition(log); });
  }
  // Waits until the log holds at least count calls of that kind.
  bool waitForCount(Kind kind, size_t count, std::chrono::milliseconds timeout = kDefaultWait) const {
    return waitFor(
        [&](const std::vector<FilterEvent>& events) {
          size_t seen = 0;
          for (const FilterEvent& event : events) seen += event.kind == kind ? 1 : 0;
          return seen >= count;
        },
        timeout);
  }

 private:
  static std::vector<uint8_t> copyOf(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return {};
    return std::vector<uint8_t>(data, data + length);
  }

  void record(FilterEvent event) {
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(event));
    }
    changed.notify_all();
  }

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FilterEvent> log;
};

}  // namespace testing_support
