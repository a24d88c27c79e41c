#include "ConsultationSummary.h"

#include "FigureVerdicts.h"
#include "FirstPicture.h"
#include "SummaryFigures.h"
#include "SyntheticAudio.h"
#include "ToneMeasure.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace consultation {

namespace {

constexpr auto kFirstSecond = std::chrono::seconds(1);

// Each picture with a readable counter, in order: its time from its frame's hand-over.
struct ShownPicture {
  std::chrono::steady_clock::time_point shown;
  PictureDelay delay;
};

std::vector<ShownPicture> shownPictures(const ConsultationRecord& record) {
  std::vector<ShownPicture> pictures;
  for (const RenderedFrame& frame : record.renderedFrames) {
    if (!frame.counter) continue;
    const auto sent = record.frameTimes.find(*frame.counter);
    // A counter never handed over was misread.
    if (sent == record.frameTimes.end()) continue;
    std::optional<double> ms;
    if (frame.time >= sent->second) ms = std::chrono::duration<double, std::milli>(frame.time - sent->second).count();
    pictures.push_back({frame.time, {*frame.counter, ms}});
  }
  return pictures;
}

// The client's frames in the order it handed them over.
std::vector<std::pair<std::chrono::steady_clock::time_point, uint16_t>> framesInOrder(const ConsultationRecord& record) {
  std::vector<std::pair<std::chrono::steady_clock::time_point, uint16_t>> frames;
  for (const auto& [counter, time] : record.frameTimes) frames.emplace_back(time, counter);
  std::sort(frames.begin(), frames.end());
  return frames;
}

// The pictures shown from the first with a counter handed over to the last one, in order: each with whether its
// counter could not be read.
std::vector<bool> unreadInSpan(const ConsultationRecord& record) {
  const auto handedOver = [&](const RenderedFrame& frame) {
    return frame.counter && record.frameTimes.contains(*frame.counter);
  };
  const auto first = std::find_if(record.renderedFrames.begin(), record.renderedFrames.end(), handedOver);
  const auto last = std::find_if(record.renderedFrames.rbegin(), record.renderedFrames.rend(), handedOver);
  std::vector<bool> unread;
  if (first == record.renderedFrames.end()) return unread;
  for (auto frame = first; frame != last.base(); ++frame) unread.push_back(!frame->counter);
  return unread;
}

double msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

std::vector<std::string> summariseConsultation(const ConsultationRecord& record, bool mediaOverDtls,
                                               const VideoPipeline& pipeline, const MachineReading& machine,
                                               std::FILE* out) {
  std::fprintf(out, "summary\n");
  if (!record.succeeded()) {
    // A step that waited out its time-out may owe it to a starved machine.
    std::fprintf(out, "machine: %s\n", machine.describe().c_str());
    return {};
  }
  FigureVerdicts verdicts;
  std::vector<std::string> failures;
  const auto judge = [&](const std::string& figure, std::vector<std::string> outside, const std::string& note = {}) {
    for (const std::string& text : outside)
      failures.push_back(figure + ": " + text + (note.empty() ? "" : " (" + note + ")"));
    verdicts.judge(figure, std::move(outside), note);
  };

  const std::vector<ShownPicture> pictures = shownPictures(record);
  // The media server reflects the client's own video: the join is its first hand-over, and the frames from the first
  // picture's to the last one's each have a picture.
  const auto frames = framesInOrder(record);
  const auto indexOf = [&](uint16_t counter) {
    return static_cast<size_t>(std::find_if(frames.begin(), frames.end(),
                                            [&](const auto& frame) { return frame.second == counter; }) -
                               frames.begin());
  };
  std::optional<FirstPicture> first;
  // The frames from the first picture's to the last one's, each with whether it was shown.
  std::vector<bool> pictured;
  if (!pictures.empty() && !frames.empty()) {
    const size_t firstIndex = indexOf(pictures.front().delay.counter);
    const size_t lastIndex = indexOf(pictures.back().delay.counter);
    first = FirstPicture{pictures.front().delay.counter, msBetween(frames.front().first, pictures.front().shown),
                         msBetween(frames.front().first, frames[firstIndex].first), firstIndex};
    if (lastIndex >= firstIndex) pictured.assign(lastIndex - firstIndex + 1, false);
    for (const ShownPicture& picture : pictures) {
      const size_t index = indexOf(picture.delay.counter);
      if (index >= firstIndex && index <= lastIndex) pictured[index - firstIndex] = true;
    }
  }
  const size_t shownInSpan = static_cast<size_t>(std::count(pictured.begin(), pictured.end(), true));
  // A picture whose counter could not be read is unread; one read as a counter never handed over, misread.
  const auto unread = static_cast<size_t>(std::count_if(record.renderedFrames.begin(), record.renderedFrames.end(),
                                                        [](const RenderedFrame& frame) { return !frame.counter; }));
  const size_t misread = record.renderedFrames.size() - pictures.size() - unread;
  std::fprintf(out,
               "video: %u frames sent, %zu pictures shown (%zu with a counter handed over); %zu of the %zu frames "
               "handed over from the first picture's to the last one's shown\n",
               record.framesSent, record.renderedFrames.size(), pictures.size(), shownInSpan, pictured.size());
  std::fprintf(out,
               "  The counter is the frame number drawn at capture, read back from the picture; a picture whose\n"
               "  counter was not read, or read as one never handed over, is counted as misread.\n");
  printMissingPicturesNote(out, pipeline.keyFrameInterval);
  const FirstPictureRange firstRange = firstPictureRange(pipeline);
  printFirstPicture(out, "client to itself", first);
  printFirstPictureNote(out, "the client's first frame handed over (it hands frames over from its media join on)",
                        firstRange);
  std::vector<std::string> picturesOutside;
  if (pictures.empty()) picturesOutside.push_back("no picture with a counter handed over");
  // Frames a busy machine's capture or display dropped are that machine's.
  if (std::optional<std::string> refused = keyFrameIntervalRefused(pipeline.keyFrameInterval)) {
    picturesOutside.push_back(std::move(*refused));
  } else if (!machine.busy()) {
    if (std::optional<std::string> missing =
            missingPictures(pictured, misread, unreadInSpan(record), pipeline.keyFrameInterval))
      picturesOutside.push_back(std::move(*missing));
  }
  std::vector<PictureDelay> delays;
  for (const ShownPicture& picture : pictures) delays.push_back(picture.delay);
  const CaptureToPictureRange range = captureToPictureRange(pipeline, machine);
  for (std::string& fault : pictureDelayFaults(delays, range)) picturesOutside.push_back(std::move(fault));

  std::vector<double> times;
  std::optional<double> worstAfterFirstSecond;
  for (const ShownPicture& picture : pictures) {
    if (!picture.delay.ms) continue;
    times.push_back(*picture.delay.ms);
    if (picture.shown - pictures.front().shown >= kFirstSecond)
      worstAfterFirstSecond = std::max(worstAfterFirstSecond.value_or(0), *picture.delay.ms);
  }
  printCaptureToPicture(out, "capture to picture", times, worstAfterFirstSecond);
  printCaptureToPictureNote(out, range);

  const double share = toneShare(record.renderedAudio, SyntheticAudio::kToneFrequency, SyntheticAudio::kSampleRate,
                                 SyntheticAudio::kChunkSamples);
  std::fprintf(out, "audio: %.2f s sent, %.2f s played, 1 kHz share %.2f\n", record.audioChunksSent / 100.0,
               static_cast<double>(record.renderedAudio.size()) / SyntheticAudio::kSampleRate, share);
  std::fprintf(out,
               "  The share is the part of the played sound's power at the beeps' 1 kHz tone, which the media\n"
               "  server reflects: at least %.2f.\n",
               kReflectedToneShareFloor);
  std::fprintf(out, "media: %s\n", mediaOverDtls ? "over DTLS" : "over plain UDP (the client's fall-back setting)");
  std::fprintf(out, "client messages: %zu; destroyInstance: %lld ms\n", record.messages.size(),
               static_cast<long long>(record.destroyTime.count()));
  std::fprintf(out, "machine: %s\n", machine.describe().c_str());

  judge("pictures", std::move(picturesOutside));
  // The first picture's delay from the join is one more time a starved machine stretches.
  std::vector<std::string> late = firstPictureOutside(first, firstRange);
  for (std::string& text : timesOutside(times, worstAfterFirstSecond, range)) late.push_back(std::move(text));
  // A starved machine shows pictures late whatever the program does: the figure cannot tell the two apart.
  const std::string note = late.empty() || !machine.busy() ? "" : machine.starvedNote();
  judge("capture to picture", std::move(late), note);
  std::vector<std::string> shareOutside;
  if (share < kReflectedToneShareFloor) {
    char text[80];
    std::snprintf(text, sizeof text, "1 kHz share %.2f, under %.2f", share, kReflectedToneShareFloor);
    shareOutside.push_back(text);
  }
  judge("audio share", std::move(shareOutside));
  verdicts.print(out);
  return failures;
}

}  // namespace consultation
