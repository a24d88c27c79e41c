/*
 * Holds the process-wide state behind the test control. One mutex guards the failures and the
 * input source together, while the recording sink is a separate object used without that mutex.
 */
#include "AudioDeviceControl.h"

#include "AudioIoThread.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct Settings {
  // Holds just the steps that are to fail: a status of 0 erases the entry, and a step without one
  // succeeds.
  std::map<AudioDeviceStep, OSStatus> failures;
  AudioInputSource source = AudioInputSource::silence();
};

std::mutex lock;
Settings settings;

AudioRecordingSink sink;

}  // namespace

void AudioDeviceControl::reset() {
  {
    std::lock_guard guard(lock);
    settings = Settings();
  }
  sink.clear();
}

void AudioDeviceControl::failStep(AudioDeviceStep step, OSStatus status) {
  std::lock_guard guard(lock);
  if (status == 0) {
    settings.failures.erase(step);
  } else {
    settings.failures[step] = status;
  }
}

OSStatus AudioDeviceControl::stepStatus(AudioDeviceStep step) {
  std::lock_guard guard(lock);
  auto found = settings.failures.find(step);
  return found == settings.failures.end() ? 0 : found->second;
}

void AudioDeviceControl::setInputSource(AudioInputSource source) {
  std::lock_guard guard(lock);
  settings.source = std::move(source);
}

AudioInputSource AudioDeviceControl::inputSource() {
  std::lock_guard guard(lock);
  // Returns a copy, so the caller can go on using it unlocked while another source is set.
  return settings.source;
}

AudioRecordingSink& AudioDeviceControl::recording() { return sink; }

void AudioDeviceControl::setRecordingFile(std::optional<std::filesystem::path> path) { sink.setFile(std::move(path)); }

int AudioDeviceControl::deviceThreads() { return AudioIoThread::liveThreads(); }

}  // namespace platform
