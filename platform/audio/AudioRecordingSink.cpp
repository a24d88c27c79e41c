/*
 * Keeps played samples in memory and, if a path is set, in a WAV file. A device calls begin, then
 * record for each slice, then end; the path is read at begin, so changing it leaves an open file
 * alone. One lock covers the slices, the path and the file handle.
 */
#include "AudioRecordingSink.h"

#include <sndfile.h>

#include <cmath>

namespace platform {

AudioRecordingSink::~AudioRecordingSink() { closeFile(); }

void AudioRecordingSink::setFile(std::optional<std::filesystem::path> path) {
  std::lock_guard guard(lock);
  filePath = std::move(path);
}

bool AudioRecordingSink::begin(double rate) {
  std::lock_guard guard(lock);
  // Ends a file left open by an earlier begin; the slices in memory stay until clear.
  closeFile();
  if (!filePath) return true;
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(rate));
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file = sf_open(filePath->c_str(), SFM_WRITE, &info);
  return file != nullptr;
}

void AudioRecordingSink::record(double sampleTime, std::span<const int16_t> samples) {
  std::lock_guard guard(lock);
  if (played.size() == kMostSlicesKept) played.pop_front();
  played.push_back({sampleTime, {samples.begin(), samples.end()}});
  if (file) sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
}

void AudioRecordingSink::end() {
  std::lock_guard guard(lock);
  closeFile();
}

std::vector<RecordedSlice> AudioRecordingSink::slices() const {
  std::lock_guard guard(lock);
  return {played.begin(), played.end()};
}

void AudioRecordingSink::clear() {
  std::lock_guard guard(lock);
  closeFile();
  played.clear();
  filePath.reset();
}

// Takes no lock itself, because its callers among the locked methods already hold the
// non-recursive mutex.
void AudioRecordingSink::closeFile() {
  if (file) sf_close(file);
  file = nullptr;
}

}  // namespace platform
