/*
 * Models playback by time alone: create takes the length from the file's header, play notes the
 * moment, and isPlaying works out from the clock whether the sound would still be running.
 */
#include "AudioPlayer.h"

#include "ClockSource.h"

#include <sndfile.h>

namespace platform {
namespace {

// Longer files are taken for damaged ones.
constexpr std::chrono::hours kLongestSound(24);

}  // namespace

std::unique_ptr<AudioPlayer> AudioPlayer::create(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return nullptr;
  sf_close(file);
  if (info.frames <= 0 || info.samplerate <= 0) return nullptr;
  // Counted in whole seconds first, so that a header claiming a huge length cannot overflow the nanoseconds.
  int64_t seconds = info.frames / info.samplerate;
  if (seconds > std::chrono::seconds(kLongestSound).count()) return nullptr;
  // The remaining frames become nanoseconds: 66150 frames at 44100 a second are 1 second and
  // 500,000,000 nanoseconds.
  auto duration = std::chrono::seconds(seconds) +
                  std::chrono::nanoseconds((info.frames % info.samplerate) * 1'000'000'000 / info.samplerate);
  // isPlaying divides by the duration, so it must not be zero.
  if (duration.count() == 0) return nullptr;
  return std::unique_ptr<AudioPlayer>(new AudioPlayer(duration));
}

void AudioPlayer::setNumberOfLoops(int numberOfLoops) {
  std::lock_guard guard(lock);
  loops = numberOfLoops < 0 ? -1 : numberOfLoops;
}

int AudioPlayer::numberOfLoops() const {
  std::lock_guard guard(lock);
  return loops;
}

bool AudioPlayer::play() {
  std::lock_guard guard(lock);
  playing = true;
  // Playing again starts the count afresh.
  startedAt = monotonicClock().now();
  return true;
}

void AudioPlayer::stop() {
  std::lock_guard guard(lock);
  playing = false;
}

bool AudioPlayer::isPlaying() const {
  std::lock_guard guard(lock);
  if (!playing) return false;
  if (loops < 0) return true;
  auto completePlays = (monotonicClock().now() - startedAt) / soundDuration;
  // The first play is not a loop: with 2 loops of a 3 second sound, 8 seconds make 2 complete
  // plays, still playing, and 9 seconds make 3, ended.
  return completePlays <= loops;
}

}  // namespace platform
