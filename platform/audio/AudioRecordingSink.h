#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

struct sf_private_tag;

namespace platform {

// One slice the virtual device played: where it sits in the stream and its samples.
struct RecordedSlice {
  double sampleTime = 0;
  std::vector<int16_t> samples;
};

// What the virtual device's loudspeaker played: the latest slices in memory and, when a file is set, every sample
// appended to a mono 16-bit WAV file at the playing device's rate.
class AudioRecordingSink {
 public:
  // Ten minutes of 20 ms slices; older ones are forgotten, so that a long call does not grow without end.
  static constexpr size_t kMostSlicesKept = 30000;

  AudioRecordingSink() = default;
  ~AudioRecordingSink();
  AudioRecordingSink(const AudioRecordingSink&) = delete;
  AudioRecordingSink& operator=(const AudioRecordingSink&) = delete;

  // Takes effect at the next begin; none writes no file.
  void setFile(std::optional<std::filesystem::path> path);
  // A device starts playing at that rate; false when the file cannot be written.
  bool begin(double rate);
  void record(double sampleTime, std::span<const int16_t> samples);
  // The device stopped: the file is complete.
  void end();

  std::vector<RecordedSlice> slices() const;
  // Forgets the slices, closes the file and sets none.
  void clear();

 private:
  void closeFile();

  mutable std::mutex lock;
  std::deque<RecordedSlice> played;
  std::optional<std::filesystem::path> filePath;
  sf_private_tag* file = nullptr;
};

}  // namespace platform
