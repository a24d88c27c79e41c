#include "ConsultationSummary.h"
#include "SyntheticAudio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

using consultation::ConsultationRecord;
using consultation::MachineReading;
using consultation::SyntheticAudio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr consultation::VideoPipeline kPipeline{15, 5, 30};
const double kBoundMs = consultation::captureToPictureRange(kPipeline).boundMs;
const MachineReading kQuietMachine{.cores = {8, "its affinity's 8 of 8 online cores"},
                                   .samples = 100,
                                   .seconds = 10,
                                   .wantedCores = 1,
                                   .hadCores = 0.98};
const MachineReading kBusyMachine{.cores = {2, "its affinity's 2 of 8 online cores"},
                                  .samples = 100,
                                  .seconds = 10,
                                  .wantedCores = 1.5,
                                  .hadCores = 0.6};

// A consultation whose steps all succeeded: 45 frames, each shown 150 ms after its hand-over, and two
// seconds of the beeps played back.
ConsultationRecord goodRecord() {
  ConsultationRecord record;
  const Clock::time_point start{};
  record.framesSent = 45;
  for (uint16_t counter = 0; counter < 45; ++counter) {
    record.frameTimes[counter] = start + counter * 66ms;
    consultation::RenderedFrame frame;
    frame.counter = counter;
    frame.time = start + counter * 66ms + 150ms;
    record.renderedFrames.push_back(frame);
  }
  record.audioChunksSent = 200;
  for (uint64_t chunk = 0; chunk < 200; ++chunk) {
    std::vector<int16_t> samples(SyntheticAudio::kChunkSamples);
    SyntheticAudio::draw(chunk, std::span<int16_t, SyntheticAudio::kChunkSamples>(samples));
    record.renderedAudio.insert(record.renderedAudio.end(), samples.begin(), samples.end());
  }
  return record;
}

struct Outcome {
  std::vector<std::string> failures;
  std::string printed;
};

Outcome summarise(const ConsultationRecord& record, const MachineReading& machine = kQuietMachine,
                  const consultation::VideoPipeline& pipeline = kPipeline) {
  std::FILE* out = std::tmpfile();
  Outcome outcome;
  outcome.failures = consultation::summariseConsultation(record, true, pipeline, machine, out);
  std::rewind(out);
  char buffer[4096];
  for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, out)) > 0;) outcome.printed.append(buffer, read);
  std::fclose(out);
  return outcome;
}

std::string ms(double value, const char* format = "%.1f") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TEST(ConsultationSummaryTest, AGoodConsultationHasEveryFigureGoodAndTheMachineLine) {
  const Outcome outcome = summarise(goodRecord());
  EXPECT_TRUE(outcome.failures.empty()) << testing::PrintToString(outcome.failures);
  for (const std::string& expected : std::vector<std::string>{
           "summary\nvideo: 45 frames sent, 45 pictures shown (45 with a counter handed over); 45 of the 45 frames handed "
           "over from the first picture's to the last one's shown\n",
           "first picture, client to itself: 150.0 ms after the join, counter 0 (handed over 0.0 ms after it), 0 "
           "frames handed over before it\n",
           "capture to picture: median 150.0 ms, worst 150.0 ms (150.0 ms after the first second) over 45 frames\n",
           "Good is the median and the worst after the first second under " + ms(kBoundMs, "%.0f") + " ms",
           "audio: 2.00 s sent, 2.00 s played, 1 kHz share ",
           "media: over DTLS\n",
           "machine: the run may use 8 cores (its affinity's 8 of 8 online cores); over 10.0 s its threads wanted "
           "1.00 of them on average and had 0.98: 2% went to others, against 25% for a busy machine: not busy\n",
       })
    EXPECT_NE(outcome.printed.find(expected), std::string::npos) << expected << "\n---\n" << outcome.printed;
  EXPECT_TRUE(
      outcome.printed.ends_with("\nverdict, each figure against its good range:\n"
                                "  pictures: good\n"
                                "  capture to picture: good\n"
                                "  audio share: good\n"
                                "all figures good\n"))
      << outcome.printed;
}

// Each figure outside its range is a failure (the run exits 1 on any): a late time names the machine when it was
// busy; a picture shown before its frame was handed over or past the hard bound is a fault on any machine.
TEST(ConsultationSummaryTest, AFigureOutsideItsRangeFailsNamingTheMachineForALateTimeOnABusyOne) {
  const std::string bound = ms(kBoundMs, "%.0f") + " ms";
  const std::string late =
      "capture to picture: worst after the first second " + ms(kBoundMs + 100) + " ms, not under " + bound;
  const struct {
    const char* name;
    MachineReading machine;
    // The picture of frame 30 shown this long after its hand-over.
    std::chrono::microseconds frame30;
    bool silent;
    std::vector<std::string> failures;
  } cases[] = {
      {"a late picture on a quiet machine",
       kQuietMachine,
       std::chrono::microseconds(std::llround((kBoundMs + 100) * 1000)),
       false,
       {late}},
      {"a late picture on a busy machine",
       kBusyMachine,
       std::chrono::microseconds(std::llround((kBoundMs + 100) * 1000)),
       false,
       {late + " (" + kBusyMachine.starvedNote() + ")"}},
      {"a picture before its capture on a busy machine",
       kBusyMachine,
       -1ms,
       false,
       {"pictures: 1 picture shown before its frame was handed over (the first: counter 30)"}},
      // The busy machine gave the run 40% of what it wanted: the hard bound is 25 s.
      {"a picture past the hard bound on a busy machine",
       kBusyMachine,
       26s,
       false,
       {"pictures: 1 picture shown 25000 ms or more after capture (worst 26000.0 ms), which no load explains",
        "capture to picture: worst after the first second 26000.0 ms, not under " + bound + " (" +
            kBusyMachine.starvedNote() + ")"}},
      {"a picture just under the hard bound on a busy machine",
       kBusyMachine,
       24s,
       false,
       {"capture to picture: worst after the first second 24000.0 ms, not under " + bound + " (" +
        kBusyMachine.starvedNote() + ")"}},
      // The quiet machine gave it 98%: 10204 ms.
      {"a picture past the hard bound on a quiet machine",
       kQuietMachine,
       11s,
       false,
       {"pictures: 1 picture shown 10204 ms or more after capture (worst 11000.0 ms), which no load explains",
        "capture to picture: worst after the first second 11000.0 ms, not under " + bound}},
      {"silence played", kQuietMachine, 150ms, true, {"audio share: 1 kHz share 0.00, under 0.50"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ConsultationRecord record = goodRecord();
    record.renderedFrames[30].time = record.frameTimes[30] + each.frame30;
    if (each.silent) std::fill(record.renderedAudio.begin(), record.renderedAudio.end(), 0);
    const Outcome outcome = summarise(record, each.machine);
    EXPECT_EQ(outcome.failures, each.failures) << outcome.printed;
    EXPECT_NE(outcome.printed.find("\nfigures outside their good range: "), std::string::npos) << outcome.printed;
  }
}

// A picture whose counter could not be read stands for a frame without its picture, as a codec's occasional blend
// shows; spoilt pictures are unread too, each stretch up to the next key frame: more than 3 in a row, or more than
// one in 20 of the span's frames, fail on a machine that is not busy. A key-frame interval of 0, which the codecs
// read as their own default, bounds nothing and is refused on any machine.
TEST(ConsultationSummaryTest, UnreadPicturesHaveTheirOwnBound) {
  const std::string refused =
      "pictures: a key-frame interval of 0, which the codecs read as their own default, bounds no run of frames "
      "without a picture";
  const struct {
    const char* name;
    MachineReading machine;
    uint32_t keyFrameInterval;
    // The pictures of these frames shown, their counter unread.
    std::vector<uint16_t> unread;
    std::vector<std::string> failures;
  } cases[] = {
      {"a codec's occasional blend", kQuietMachine, 30, {12, 30, 31}, {}},
      {"3 in a row", kQuietMachine, 30, {20, 21, 22}, {}},
      {"a spoilt stretch of 4",
       kQuietMachine,
       30,
       {20, 21, 22, 23},
       {"pictures: 4 pictures in a row whose counter could not be read, more than a codec's occasional blend (3): a "
        "spoilt stretch"}},
      {"a spoilt stretch up to the next key frame",
       kQuietMachine,
       30,
       {20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
       {"pictures: 10 pictures in a row whose counter could not be read, more than a codec's occasional blend (3): a "
        "spoilt stretch"}},
      {"spoilt pictures one at a time, 4 in 45",
       kQuietMachine,
       30,
       {5, 15, 25, 35},
       {"pictures: 4 pictures whose counter could not be read over the 45 frames handed over from the first "
        "picture's on, more than one in 20 (3): spoilt pictures"}},
      {"a spoilt stretch on a busy machine", kBusyMachine, 30, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, {}},
      {"a key-frame interval of 0", kQuietMachine, 0, {}, {refused}},
      {"a key-frame interval of 0 on a busy machine", kBusyMachine, 0, {}, {refused}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ConsultationRecord record = goodRecord();
    for (const uint16_t frame : each.unread) record.renderedFrames[frame].counter.reset();
    consultation::VideoPipeline pipeline = kPipeline;
    pipeline.keyFrameInterval = each.keyFrameInterval;
    const Outcome outcome = summarise(record, each.machine, pipeline);
    EXPECT_EQ(outcome.failures, each.failures) << outcome.printed;
  }
}

// A failed step leaves figures that tell nothing: the machine alone, which a step's time-out may owe to.
TEST(ConsultationSummaryTest, AFailedStepGetsTheMachineLineAlone) {
  ConsultationRecord record = goodRecord();
  record.failedStep = "joinMCU";
  const Outcome outcome = summarise(record);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(outcome.printed, "summary\nmachine: " + kQuietMachine.describe() + "\n");
}

}  // namespace
