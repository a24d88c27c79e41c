#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace platform {

// Plays a sound file (the ring tone). No sound reaches a device: playing is a span of time on the project's
// monotonic clock, the file's duration times the number of plays.
class AudioPlayer {
 public:
  // None when the file cannot be read as sound, holds none, or claims to last more than a day.
  static std::unique_ptr<AudioPlayer> create(const std::filesystem::path& path);

  // -1 loops without end; n plays the sound n + 1 times. 0 at creation.
  void setNumberOfLoops(int loops);
  int numberOfLoops() const;
  std::chrono::nanoseconds duration() const { return soundDuration; }

  // Plays from the start; true once playing.
  bool play();
  void stop();
  // False once stopped, or once a finite play has run its time.
  bool isPlaying() const;

 private:
  explicit AudioPlayer(std::chrono::nanoseconds duration) : soundDuration(duration) {}

  const std::chrono::nanoseconds soundDuration;
  mutable std::mutex lock;
  int loops = 0;
  bool playing = false;
  std::chrono::nanoseconds startedAt{0};
};

}  // namespace platform
