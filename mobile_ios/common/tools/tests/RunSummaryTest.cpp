#include "FirstPicture.h"
#include "RunSummary.h"
#include "SanitizedBuild.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kUserTone = 1000;
constexpr double kPeerTone = 600;
constexpr int kRate = 16000;
const std::string kPhotoMd5 = "0123456789abcdef0123456789abcdef";
const std::string kOtherMd5 = "fedcba9876543210fedcba9876543210";

std::string sent(int counter, long long timeUs) {
  return R"({"event":"frame_sent","counter":)" + std::to_string(counter) + R"(,"time_us":)" + std::to_string(timeUs) +
         "}";
}

std::string shown(int counter, long long timeUs, int position = 0) {
  return R"({"event":"frame_shown","position":)" + std::to_string(position) + R"(,"counter":)" +
         std::to_string(counter) + R"(,"time_us":)" + std::to_string(timeUs) + "}";
}

std::string unread(long long timeUs, int position = 0) {
  return R"({"event":"picture_unread","position":)" + std::to_string(position) + R"(,"time_us":)" +
         std::to_string(timeUs) + "}";
}

std::string photo(const char* event, int size, const std::string& md5) {
  return std::string(R"({"event":")") + event + R"(","size":)" + std::to_string(size) + R"(,"md5":")" + md5 + "\"}";
}

std::string uploaded(const std::string& file, int size, const std::string& md5) {
  return R"({"event":"file_uploaded","batch":"1700000000000","file":")" + file + R"(","size":)" +
         std::to_string(size) + R"(,"md5":")" + md5 + "\"}";
}

const std::string kEmailed = R"({"event":"batch_emailed","batch":"1700000000000"})";

// The session's video as the run configures it: 15 frames a second, 5 frames held back by the encoder, a key
// frame every 30.
constexpr VideoPipeline kPipeline{15, 5, 30};
const double kBoundMs = captureToPictureRange(kPipeline).boundMs;

// A time in milliseconds as the summary prints it.
std::string ms(double value, const char* format = "%.1f") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// What a probe read over a run allowed 8 cores: its threads had nearly all they wanted, or half.
const MachineReading kQuietMachine{.cores = {8, "its affinity's 8 of 8 online cores"},
                                   .samples = 400,
                                   .seconds = 40,
                                   .wantedCores = 1.9,
                                   .hadCores = 1.85};
const MachineReading kBusyMachine{.cores = {8, "its affinity's 8 of 8 online cores"},
                                  .samples = 400,
                                  .seconds = 40,
                                  .wantedCores = 2.4,
                                  .hadCores = 1.2};

// When the user shows the peer's frame of the counter in a good run: 150 ms after the peer handed it over.
long long userShowsPeerFrameAt(int counter) { return 1'000'000 + counter * 66'000 + 5'000 + 150'000; }

// One instance's files as a test writes them: its record's lines and the tones (Hz) its played sound holds, each
// for a second in turn; none is a second of silence.
struct Instance {
  std::vector<std::string> lines;
  std::vector<double> played;
  bool writeWav = true;
};

// A run where everything went well: 30 frames each way (or as many as given), each shown 150 ms after capture, each
// side hearing the other's tone, the user's photo received by the peer, and the user's batch of two files uploaded
// and e-mailed.
struct RecordedRun {
  Instance user;
  Instance peer;

  static RecordedRun good(int frames = 30) {
    RecordedRun run;
    for (int counter = 0; counter < frames; ++counter) {
      const long long capture = 1'000'000 + counter * 66'000;
      run.user.lines.push_back(sent(counter, capture));
      run.peer.lines.push_back(sent(counter, capture + 5'000));
      run.peer.lines.push_back(shown(counter, capture + 150'000));
      run.user.lines.push_back(shown(counter, capture + 5'000 + 150'000));
    }
    run.user.lines.push_back(photo("photo_sent", 48213, kPhotoMd5));
    run.peer.lines.push_back(photo("photo_received", 48213, kPhotoMd5));
    run.user.lines.push_back(uploaded("1700000000100.jpg", 48213, kPhotoMd5));
    run.user.lines.push_back(uploaded("comments.txt", 12, kOtherMd5));
    run.user.lines.push_back(kEmailed);
    run.user.played = {kPeerTone, kPeerTone};
    run.peer.played = {kUserTone, kUserTone};
    return run;
  }
};

void writeWav(const fs::path& file, const std::vector<double>& tones) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sound, nullptr);
  std::vector<int16_t> samples;
  for (const double tone : tones) {
    for (int index = 0; index < kRate; ++index) {
      samples.push_back(static_cast<int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * tone * index / kRate))));
    }
  }
  EXPECT_EQ(sf_write_short(sound, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
}

// Drops the lines of one event from an instance's record.
void dropEvent(Instance& instance, const std::string& event, size_t keep = 0) {
  size_t kept = 0;
  std::erase_if(instance.lines, [&](const std::string& line) {
    if (line.find("\"event\":\"" + event + "\"") == std::string::npos) return false;
    return kept++ >= keep;
  });
}

struct Outcome {
  std::vector<std::string> failures;
  std::string printed;
};

class RunSummaryTest : public ::testing::Test {
 protected:
  RunInstanceFiles files(const std::string& name, double own, double other) const {
    return {name, folder.path() / (name + ".jsonl"), folder.path() / (name + ".wav"), own, other};
  }

  void write(const RunInstanceFiles& target, const Instance& instance) {
    std::ofstream record(target.record, std::ios::binary);
    for (const std::string& line : instance.lines) record << line << '\n';
    if (instance.writeWav) writeWav(target.playedWav, instance.played);
  }

  Outcome summarise(const RecordedRun& run) {
    const RunInstanceFiles user = files("user", kUserTone, kPeerTone);
    const RunInstanceFiles peer = files("peer", kPeerTone, kUserTone);
    write(user, run.user);
    write(peer, run.peer);
    std::FILE* out = std::tmpfile();
    Outcome outcome;
    outcome.failures = summariseRun(user, peer, mediaOverDtls, pipeline, machine, out);
    std::rewind(out);
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, out)) > 0) outcome.printed.append(buffer, read);
    std::fclose(out);
    return outcome;
  }

  testing_support::TemporaryDirectory folder;
  bool mediaOverDtls = true;
  VideoPipeline pipeline = kPipeline;
  // A machine with cores to spare.
  MachineReading machine = kQuietMachine;
};

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  return all;
}

// Each expected text begins the failure in its place (a path may follow).
void expectFailures(const std::vector<std::string>& failures, const std::vector<std::string>& expected) {
  ASSERT_EQ(failures.size(), expected.size()) << joined(failures);
  for (size_t index = 0; index < expected.size(); ++index) {
    EXPECT_TRUE(failures[index].starts_with(expected[index])) << failures[index] << "\nexpected: " << expected[index];
  }
}

TEST_F(RunSummaryTest, AGoodRunPassesAndPrintsEachFigureWithItsExplanation) {
  const Outcome outcome = summarise(RecordedRun::good());
  EXPECT_TRUE(outcome.failures.empty()) << joined(outcome.failures);
  for (const std::string& expected : std::vector<std::string>{
           "video, user to peer: 30 frames handed to the client, 30 pictures shown, counters rising; 30 of the 30 frames handed over from the first picture's to the last one's shown\n",
           "video, peer to user: 30 frames handed to the client, 30 pictures shown, counters rising; 30 of the 30 frames handed over from the first picture's to the last one's shown\n",
           "first picture, user to peer: 145.0 ms after the join, counter 0 (handed over 5.0 ms before it), 0 frames "
           "handed over before it\n",
           "first picture, peer to user: 150.0 ms after the join, counter 0 (handed over 0.0 ms after it), 0 frames "
           "handed over before it\n",
           "Good is that frame, shown under " + ms(consultation::firstPictureRange(kPipeline).boundMs, "%.0f") +
               " ms after the\n  join: its frame's hand-over (200 ms at most), the encoder's 5 held-back frames and 1 "
               "frame of send pacing at 15 frames a "
               "second (400 ms), and ",
           "The floor is 10 pictures read right each way, and at most 2 may be misread",
           "capture to picture, user to peer: median 150.0 ms, worst 150.0 ms (150.0 ms after the first second) over "
           "30 frames\n",
           "capture to picture, peer to user: median 150.0 ms, worst 150.0 ms (150.0 ms after the first second) over "
           "30 frames\n",
           "Good is the median and the worst after the first second under " + ms(kBoundMs, "%.0f") +
               " ms:\n  the encoder's 5 held-back frames and 1 frame of send pacing at 15 frames a second (400 ms)",
           "audio, peer to user: 2.00 s played by user, peer's 600 Hz share 1.00, its own 1000 Hz share 0.00\n",
           "audio, user to peer: 2.00 s played by peer, user's 1000 Hz share 1.00, its own 600 Hz share 0.00\n",
           "photo, user to peer: 48213 bytes, MD5 " + kPhotoMd5 + " sent; received with the same MD5\n",
           "uploads by user: 2 files, 48225 bytes\n",
           "  batch 1700000000000: comments.txt, 12 bytes, MD5 " + kOtherMd5 + "\n",
           "  email_batch 1700000000000\n",
           "media: over DTLS",
           "machine: the run may use 8 cores (its affinity's 8 of 8 online cores); over 40.0 s its threads wanted "
           "1.90 of them on average and had 1.85: 3% went to others, against 25% for a busy machine: not busy\n",
       }) {
    EXPECT_NE(outcome.printed.find(expected), std::string::npos) << expected << "\n---\n" << outcome.printed;
  }
  // The summary ends with every figure's verdict.
  const std::string verdicts =
      "\nverdict, each figure against its good range:\n"
      "  pictures, user to peer: good\n"
      "  pictures, peer to user: good\n"
      "  capture to picture, user to peer: good\n"
      "  capture to picture, peer to user: good\n"
      "  audio shares, peer to user: good\n"
      "  audio shares, user to peer: good\n"
      "  photo: good\n"
      "  uploads: good\n"
      "  media transport: good\n"
      "all figures good\n";
  EXPECT_TRUE(outcome.printed.ends_with(verdicts)) << outcome.printed;
}

// Each figure outside its good range is named in its verdict and in the overall line, and fails the run.
TEST_F(RunSummaryTest, TheVerdictNamesEachFigureOutsideItsGoodRange) {
  RecordedRun run = RecordedRun::good();
  // The peer's pictures of the user queue up: from the bound, 40 ms more a frame.
  dropEvent(run.peer, "frame_shown");
  for (int counter = 0; counter < 30; ++counter) {
    const long long capture = 1'000'000 + counter * 66'000;
    run.peer.lines.push_back(shown(counter, capture + std::llround(kBoundMs * 1000) + counter * 40'000));
  }
  // Three pictures the codec's loss made unreadable, one more than a lost reference explains.
  for (const int counter : {9000, 9001, 9002}) run.user.lines.push_back(shown(counter, 30'000'000));
  run.user.played = {kUserTone, kUserTone};
  mediaOverDtls = false;
  const Outcome outcome = summarise(run);
  const std::string median = ms(kBoundMs + 600) + " ms";
  const std::string worst = ms(kBoundMs + 1160) + " ms";
  const std::string bound = ms(kBoundMs, "%.0f") + " ms";
  // The user's first frame, handed over 5 ms before the join, shown one capture-to-picture bound after it.
  const std::string firstLate = "first picture " + ms(kBoundMs - 5) + " ms after the join, not under " +
                                ms(consultation::firstPictureRange(kPipeline).boundMs, "%.0f") + " ms";
  for (const std::string& expected : std::vector<std::string>{
           "capture to picture, user to peer: median " + median + ", worst " + worst + " (" + worst +
               " after the first second) over 30 frames\n",
           "  pictures, peer to user: OUTSIDE its good range: 3 misread, more than 2\n",
           "  capture to picture, user to peer: OUTSIDE its good range: " + firstLate + "; median " + median + ", not under " + bound +
               "; worst after the first second " + worst + ", not under " + bound + "\n",
           "  capture to picture, peer to user: good\n",
           "  audio shares, peer to user: OUTSIDE its good range: peer's share 0.00, under 0.50; user's own share "
           "1.00, above 0.10\n",
           "media: over plain UDP\n",
           "  media transport: OUTSIDE its good range: plain UDP, where DTLS protects the media\n",
       }) {
    EXPECT_NE(outcome.printed.find(expected), std::string::npos) << expected << "\n---\n" << outcome.printed;
  }
  EXPECT_TRUE(outcome.printed.ends_with(
      "\nfigures outside their good range: pictures, peer to user; capture to picture, user to peer; audio shares, "
      "peer to user; media transport\n"))
      << outcome.printed;
  expectFailures(outcome.failures,
                 {"pictures, peer to user: 3 misread, more than 2",
                  "capture to picture, user to peer: " + firstLate,
                  "capture to picture, user to peer: median " + median + ", not under " + bound,
                  "capture to picture, user to peer: worst after the first second " + worst + ", not under " + bound,
                  "user played audio: the other side's 600 Hz holds 0.00",
                  "media transport: plain UDP, where DTLS protects the media"});
}

// The bound is the encoder's held-back frames and one frame of send pacing at the frame rate, and a margin for a
// loaded machine.
TEST(CaptureToPictureRangeTest, FollowsTheConfiguredDelay) {
  const CaptureToPictureRange range = captureToPictureRange(kPipeline);
  const double margin = range.boundMs - 400;
  EXPECT_NEAR(captureToPictureRange({15, 0, 30}).boundMs, margin + 1000.0 / 15, 0.01);
  EXPECT_NEAR(captureToPictureRange({30, 5, 30}).boundMs, margin + 200, 0.01);
  // No frame rate, no pacing: nothing is held for a period.
  EXPECT_NEAR(captureToPictureRange({0, 5, 30}).boundMs, margin, 0.01);
  EXPECT_NE(range.reason.find("the encoder's 5 held-back frames and 1 frame of send pacing at 15 frames a second "
                              "(400 ms), and "),
            std::string::npos)
      << range.reason;
#ifndef VISIO_SANITIZED_BUILD
  // Sound runs of a release build on a loaded machine: medians of 390 to 445 ms and worst times after the first
  // second up to 848 ms are inside; a picture held a second longer than the median is not.
  EXPECT_GT(range.boundMs, 848);
  EXPECT_LT(range.boundMs, 390 + 1000);
#endif
}

// The hard bound is that of a run with the cores it wants, stretched by the share of what it wanted a run had,
// down to a twentieth; a reading of nothing stretches nothing.
TEST(CaptureToPictureRangeTest, TheHardBoundStretchesWithTheShareTheRunHad) {
  const double hard = consultation::kCaptureToPictureHardBoundMs;
  const auto reading = [](size_t samples, double wanted, double had) {
    return MachineReading{.cores = {8, "given"}, .samples = samples, .seconds = 10, .wantedCores = wanted, .hadCores = had};
  };
  const struct {
    const char* name;
    MachineReading machine;
    double hardBoundMs;
    std::string reason;
  } cases[] = {
      {"nothing read", MachineReading{}, hard, "for a run that has the cores it wants"},
      {"all it wanted", reading(100, 2, 2), hard, "for a run that has the cores it wants"},
      {"nothing wanted", reading(100, 0, 0), hard, "for a run that has the cores it wants"},
      {"half of it", reading(100, 2, 1), 2 * hard,
       "10000 ms for a run that has the cores it wants, over the 50% of what it wanted this run had"},
      {"a tenth of it", reading(100, 5, 0.5), 10 * hard,
       "10000 ms for a run that has the cores it wants, over the 10% of what it wanted this run had"},
      {"nothing of it", reading(100, 5, 0), 20 * hard,
       "10000 ms for a run that has the cores it wants, over the 5% of what it wanted this run had"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const CaptureToPictureRange range = captureToPictureRange(kPipeline, each.machine);
    EXPECT_NEAR(range.hardBoundMs, each.hardBoundMs, 1e-6);
    EXPECT_EQ(range.hardReason, each.reason);
    EXPECT_EQ(range.boundMs, kBoundMs);
  }
}

// The median and every time after the first second must be under the bound.
TEST_F(RunSummaryTest, CaptureToPictureTimesAreJudgedAgainstTheBound) {
  struct Case {
    const char* name;
    // The counters of the peer's pictures held to the time given, in microseconds after capture.
    std::vector<int> counters;
    long long heldUs;
    std::vector<std::string> failures;
  };
  const long long boundUs = std::llround(kBoundMs * 1000);
  const std::string bound = ms(kBoundMs, "%.0f") + " ms";
  const std::vector<Case> cases = {
      {"one picture just under the bound", {20}, boundUs - 1'000, {}},
      {"one picture at the bound",
       {20},
       boundUs,
       {"capture to picture, user to peer: worst after the first second " + ms(kBoundMs) + " ms, not under " + bound}},
      // A sound run's pictures come some 400 ms after capture.
      {"one picture held a second longer than a sound run's",
       {20},
       1'400'000,
       kBoundMs > 1400 ? std::vector<std::string>{}
                       : std::vector<std::string>{"capture to picture, user to peer: worst after the first second "
                                                  "1400.0 ms, not under " +
                                                  bound}},
      {"every picture at the bound",
       {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
       boundUs,
       {"capture to picture, user to peer: median " + ms(kBoundMs) + " ms, not under " + bound,
        "capture to picture, user to peer: worst after the first second " + ms(kBoundMs) + " ms, not under " + bound}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    RecordedRun run = RecordedRun::good();
    dropEvent(run.peer, "frame_shown");
    for (int counter = 0; counter < 30; ++counter) {
      const bool held = std::find(each.counters.begin(), each.counters.end(), counter) != each.counters.end();
      run.peer.lines.push_back(shown(counter, 1'000'000 + counter * 66'000 + (held ? each.heldUs : 150'000)));
    }
    expectFailures(summarise(run).failures, each.failures);
  }
}

// The machine line tells what the run had; a capture-to-picture time outside its range on a busy machine says so in
// its verdict line, and still fails the run. Other figures, and good times, say nothing of the machine.
TEST_F(RunSummaryTest, ALateFigureOnABusyMachineSaysTheMachineWasBusy) {
  const std::string bound = ms(kBoundMs, "%.0f") + " ms";
  const std::string late = "worst after the first second " + ms(kBoundMs + 100) + " ms, not under " + bound;
  const std::string starved =
      "the machine was busy: the run's threads had 1.20 of the 2.40 cores they wanted, 50% going to others; run again "
      "on a quieter machine: times good there were this machine's, times late again are the program's";
  const MachineReading unread{.cores = {8, "its affinity's 8 of 8 online cores"}};
  struct Case {
    const char* name;
    MachineReading machine;
    bool latePicture;
    bool ownToneHeard;
    std::string machineLine;
    std::vector<std::string> verdictLines;
  };
  const std::vector<Case> cases = {
      {"a late picture on a busy machine",
       kBusyMachine,
       true,
       false,
       "machine: the run may use 8 cores (its affinity's 8 of 8 online cores); over 40.0 s its threads wanted 2.40 "
       "of them on average and had 1.20: 50% went to others, against 25% for a busy machine: busy\n",
       {"  capture to picture, user to peer: OUTSIDE its good range: " + late + "; " + starved + "\n",
        "  capture to picture, peer to user: good\n"}},
      {"a late picture with cores to spare",
       kQuietMachine,
       true,
       false,
       "machine: the run may use 8 cores (its affinity's 8 of 8 online cores); over 40.0 s its threads wanted 1.90",
       {"  capture to picture, user to peer: OUTSIDE its good range: " + late + "\n"}},
      {"a late picture where the machine could not be read",
       unread,
       true,
       false,
       "machine: the run may use 8 cores (its affinity's 8 of 8 online cores); how much of them it had was not "
       "read\n",
       {"  capture to picture, user to peer: OUTSIDE its good range: " + late + "\n"}},
      {"good times on a busy machine",
       kBusyMachine,
       false,
       false,
       "machine: the run may use 8 cores (its affinity's 8 of 8 online cores); over 40.0 s its threads wanted 2.40",
       {"  capture to picture, user to peer: good\n", "all figures good\n"}},
      {"a figure other than a time outside its range on a busy machine",
       kBusyMachine,
       false,
       true,
       "machine: the run may use 8 cores (its affinity's 8 of 8 online cores); over 40.0 s its threads wanted 2.40",
       {"  audio shares, peer to user: OUTSIDE its good range: peer's share 0.00, under 0.50; user's own share 1.00, "
        "above 0.10\n"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    RecordedRun run = RecordedRun::good();
    if (each.latePicture) {
      // One picture of the user held past the bound after the first second.
      dropEvent(run.peer, "frame_shown");
      for (int counter = 0; counter < 30; ++counter) {
        const long long capture = 1'000'000 + counter * 66'000;
        run.peer.lines.push_back(shown(counter, capture + (counter == 20 ? std::llround(kBoundMs * 1000) + 100'000
                                                                          : 150'000)));
      }
    }
    if (each.ownToneHeard) run.user.played = {kUserTone, kUserTone};
    machine = each.machine;
    const Outcome outcome = summarise(run);
    EXPECT_NE(outcome.printed.find("\n" + each.machineLine), std::string::npos) << outcome.printed;
    for (const std::string& line : each.verdictLines)
      EXPECT_NE(outcome.printed.find(line), std::string::npos) << line << "\n---\n" << outcome.printed;
    if (!each.latePicture || !each.machine.busy()) {
      EXPECT_EQ(outcome.printed.find("the machine was busy"), std::string::npos) << outcome.printed;
    }
    // The machine explains; it excuses nothing. The failed check names it too, for the run's last lines.
    if (each.latePicture) {
      const std::string failure = "capture to picture, user to peer: " + late;
      expectFailures(outcome.failures, {failure});
      if (!outcome.failures.empty()) {
        EXPECT_EQ(outcome.failures[0], each.machine.busy() ? failure + " (" + starved + ")" : failure);
      }
    }
  }
}

// A picture shown before its frame was handed over, or held past the bound no load explains, puts its direction's
// pictures outside their good range on any machine, with no word of the machine.
TEST_F(RunSummaryTest, APictureShownBeforeItsCaptureOrPastTheHardBoundFailsOnABusyMachine) {
  machine = kBusyMachine;
  // The busy machine gave the run half of what it wanted: twice the time a run with its cores is held at most.
  const double hardBoundMs = captureToPictureRange(kPipeline, kBusyMachine).hardBoundMs;
  ASSERT_EQ(hardBoundMs, 2 * consultation::kCaptureToPictureHardBoundMs);
  const long long hardBoundUs = std::llround(hardBoundMs * 1000);
  const std::string bound = ms(kBoundMs, "%.0f") + " ms";
  const struct {
    const char* name;
    // When the peer shows the user's frame 20, after its capture (negative: before it).
    long long shownAfterCaptureUs;
    std::vector<std::string> failures;
  } cases[] = {
      {"shown 1 ms before its capture",
       -1'000,
       {"pictures, user to peer: 1 picture shown before its frame was handed over (the first: counter 20)"}},
      {"shown at its capture", 0, {}},
      {"held just under the hard bound",
       hardBoundUs - 1'000,
       {"capture to picture, user to peer: worst after the first second " + ms((hardBoundUs - 1'000) / 1000.0) +
        " ms, not under " + bound}},
      {"held to the hard bound",
       hardBoundUs,
       {"pictures, user to peer: 1 picture shown 20000 ms or more after capture (worst 20000.0 ms), which no load "
        "explains",
        "capture to picture, user to peer: worst after the first second 20000.0 ms, not under " + bound}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    RecordedRun run = RecordedRun::good();
    dropEvent(run.peer, "frame_shown");
    for (int counter = 0; counter < 30; ++counter) {
      const long long capture = 1'000'000 + counter * 66'000;
      run.peer.lines.push_back(shown(counter, capture + (counter == 20 ? each.shownAfterCaptureUs : 150'000)));
    }
    const Outcome outcome = summarise(run);
    expectFailures(outcome.failures, each.failures);
    for (const std::string& failure : outcome.failures) {
      if (failure.starts_with("pictures, ")) {
        EXPECT_EQ(failure.find("the machine was busy"), std::string::npos) << failure;
      }
    }
    if (!each.failures.empty() && each.failures[0].starts_with("pictures, ")) {
      EXPECT_NE(outcome.printed.find("  pictures, user to peer: OUTSIDE its good range: " +
                                     each.failures[0].substr(std::string("pictures, user to peer: ").size()) + "\n"),
                std::string::npos)
          << outcome.printed;
    }
  }
}

// The first picture each way is the sender's first key frame for the receiver, soon after the join. A late first
// picture on a busy machine is put down to it.
TEST_F(RunSummaryTest, TheFirstPictureIsTheSendersFirstKeyFrame) {
  const double firstBoundMs = consultation::firstPictureRange(kPipeline).boundMs;
  const std::string firstBound = ms(firstBoundMs, "%.0f") + " ms";
  const auto notTheFirstKeyFrame = [](const std::string& handedOverMs) {
    return "capture to picture, user to peer: first picture's frame handed over " + handedOverMs +
           " ms after the join, not the first key frame (at most " +
           ms(consultation::firstPictureRange(kPipeline).frameMs, "%.0f") + " ms)";
  };
  const long long lateUs = std::llround((firstBoundMs + 100) * 1000);
  const struct {
    const char* name;
    MachineReading machine;
    // When the peer shows each of the user's frames, after its capture; none when it does not.
    std::function<std::optional<long long>(int counter)> shownAfterUs;
    std::vector<std::string> failures;
  } cases[] = {
      {"the first key frame lost: the pictures start a key-frame interval on",
       kQuietMachine,
       [](int counter) { return counter >= 15 ? std::optional<long long>(150'000) : std::nullopt; },
       firstBoundMs > 1135 ? std::vector<std::string>{notTheFirstKeyFrame("985.0")}
                           : std::vector<std::string>{notTheFirstKeyFrame("985.0"),
                                                      "capture to picture, user to peer: first picture 1135.0 ms "
                                                      "after the join, not under " + firstBound}},
      // The media server's word of the newcomer crosses threads while the camera keeps its pace: it may meet the
      // frame after next on a slow machine, and no later.
      {"the newcomer's key frame made from the third frame",
       kQuietMachine,
       [](int counter) { return counter >= 2 ? std::optional<long long>(150'000) : std::nullopt; },
       {}},
      {"the newcomer's key frame made from the fifth frame",
       kQuietMachine,
       [](int counter) { return counter >= 4 ? std::optional<long long>(150'000) : std::nullopt; },
       {notTheFirstKeyFrame("259.0")}},
      {"the first picture late",
       kQuietMachine,
       [&](int counter) { return std::optional<long long>(counter == 0 ? lateUs : 150'000); },
       {"capture to picture, user to peer: first picture " + ms(firstBoundMs + 95) +
        " ms after the join, not under " + firstBound}},
      {"the first picture late on a busy machine",
       kBusyMachine,
       [&](int counter) { return std::optional<long long>(counter == 0 ? lateUs : 150'000); },
       {"capture to picture, user to peer: first picture " + ms(firstBoundMs + 95) + " ms after the join, not under " +
        firstBound + " (" + kBusyMachine.starvedNote() + ")"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    RecordedRun run = RecordedRun::good();
    dropEvent(run.peer, "frame_shown");
    for (int counter = 0; counter < 30; ++counter) {
      if (const std::optional<long long> after = each.shownAfterUs(counter))
        run.peer.lines.push_back(shown(counter, 1'000'000 + counter * 66'000 + *after));
    }
    machine = each.machine;
    expectFailures(summarise(run).failures, each.failures);
  }
}

// Over 40 s of pictures, every frame from the first picture's on has its picture on a machine that is not busy, or a
// picture shown meanwhile whose counter could not be read (a codec's blend) stands for it: in every build, a frame
// never shown is lost. Spoilt pictures are unread too, a stretch of them up to the next key frame: more than 3 unread
// in a row, or more than one in 20 of the span's frames, fail. A lost key frame, a key-frame interval of frames in a
// row, fails whatever the span and the unread pictures; frames a busy machine dropped are its own.
TEST_F(RunSummaryTest, FramesWithoutTheirPictureAreJudgedByTheirLongestRunAndThePicturesUnread) {
  constexpr int kFrames = 600;
  const auto everyFortieth = [](int counter) { return counter % 40 != 20; };
  const auto keyFrameLost = [](int counter) { return counter < 300 || counter >= 330; };
  const std::string lostKeyFrame =
      "pictures, user to peer: 30 frames in a row without a picture, of the 600 handed over from the first picture's "
      "on: a key-frame interval's worth (30) or more, as a lost key frame costs";
  const struct {
    const char* name;
    MachineReading machine;
    // Whether the peer shows the user's frame of the counter with its counter read; unread pictures in its place
    // for those given.
    std::function<bool(int counter)> shown;
    std::function<bool(int counter)> unread;
    std::vector<std::string> failures;
  } cases[] = {
      {"every frame shown", kQuietMachine, [](int) { return true; }, [](int) { return false; }, {}},
      {"single frames unread, one in forty", kQuietMachine, everyFortieth,
       [](int counter) { return counter % 40 == 20; }, {}},
      {"single frames lost, one in forty, a third of them unread", kQuietMachine, everyFortieth,
       [](int counter) { return counter % 120 == 20; },
       {"pictures, user to peer: 10 of the 600 frames handed over from the first picture's on without a picture"}},
      {"single frames lost, one in forty", kQuietMachine, everyFortieth, [](int) { return false; },
       {"pictures, user to peer: 15 of the 600 frames handed over from the first picture's on without a picture"}},
      {"a lost key frame: 30 frames in a row", kQuietMachine, keyFrameLost, [](int) { return false; },
       {lostKeyFrame}},
      {"30 frames in a row unread", kQuietMachine, keyFrameLost, [&](int counter) { return !keyFrameLost(counter); },
       {lostKeyFrame}},
      {"a codec's occasional blend: 3 frames in a row unread, every 150", kQuietMachine,
       [](int counter) { return counter % 150 < 75 || counter % 150 >= 78; },
       [](int counter) { return counter % 150 >= 75 && counter % 150 < 78; }, {}},
      {"a spoilt stretch of 4 frames", kQuietMachine, [](int counter) { return counter < 326 || counter >= 330; },
       [](int counter) { return counter >= 326 && counter < 330; },
       {"pictures, user to peer: 4 pictures in a row whose counter could not be read, more than a codec's occasional "
        "blend (3): a spoilt stretch"}},
      {"a spoilt stretch of 20 frames, up to the next key frame", kQuietMachine,
       [](int counter) { return counter < 310 || counter >= 330; },
       [](int counter) { return counter >= 310 && counter < 330; },
       {"pictures, user to peer: 20 pictures in a row whose counter could not be read, more than a codec's "
        "occasional blend (3): a spoilt stretch"}},
      {"spoilt frames one at a time, one in 15", kQuietMachine, [](int counter) { return counter % 15 != 7; },
       [](int counter) { return counter % 15 == 7; },
       {"pictures, user to peer: 40 pictures whose counter could not be read over the 600 frames handed over from the "
        "first picture's on, more than one in 20 (30): spoilt pictures"}},
      {"a spoilt stretch on a busy machine", kBusyMachine, [](int counter) { return counter < 310 || counter >= 330; },
       [](int counter) { return counter >= 310 && counter < 330; }, {}},
      {"a lost key frame on a busy machine", kBusyMachine, keyFrameLost, [](int) { return false; }, {}},
      {"single frames lost on a busy machine", kBusyMachine, everyFortieth, [](int) { return false; }, {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    RecordedRun run = RecordedRun::good(kFrames);
    dropEvent(run.peer, "frame_shown");
    for (int counter = 0; counter < kFrames; ++counter) {
      const long long at = 1'000'000 + counter * 66'000 + 150'000;
      if (each.shown(counter)) run.peer.lines.push_back(shown(counter, at));
      if (each.unread(counter)) run.peer.lines.push_back(unread(at));
    }
    machine = each.machine;
    expectFailures(summarise(run).failures, each.failures);
  }
  // The figure counts the unread pictures between the first and last read, where the user's pictures are: one at
  // another position is another sender's.
  RecordedRun run = RecordedRun::good();
  run.peer.lines.insert(run.peer.lines.begin(), unread(1'000'000));
  run.peer.lines.push_back(unread(1'000'000 + 12 * 66'000 + 150'000));
  run.peer.lines.push_back(unread(1'000'000 + 13 * 66'000 + 150'000, 1));
  const Outcome outcome = summarise(run);
  EXPECT_NE(outcome.printed.find("video, user to peer: 30 frames handed to the client, 30 pictures shown and 1 unread "
                                 "between them, counters rising;"),
            std::string::npos)
      << outcome.printed;
}

// Just under a key-frame interval in a row, the other pictures stand for its frames; a run that the span ends with
// counts as any other.
TEST(MissingPicturesTest, ARunOfAKeyFrameIntervalFailsWhereverItStands) {
  std::vector<bool> pictured(600, true);
  std::fill_n(pictured.begin() + 100, 29, false);
  EXPECT_EQ(consultation::missingPictures(pictured, 29, {}, 30), std::nullopt);
  std::fill_n(pictured.begin() + 570, 30, false);
  EXPECT_EQ(consultation::missingPictures(pictured, 59, {}, 30),
            "30 frames in a row without a picture, of the 600 handed over from the first picture's on: a key-frame "
            "interval's worth (30) or more, as a lost key frame costs");
}

// A key-frame interval of 0, which the codecs read as their own default, bounds no run of lost frames: the summary
// refuses it in each direction, on any machine, rather than judge without that bound.
TEST_F(RunSummaryTest, AKeyFrameIntervalOfZeroIsRefused) {
  pipeline.keyFrameInterval = 0;
  const std::string refused = ": a key-frame interval of 0, which the codecs read as their own default, bounds no "
                              "run of frames without a picture";
  for (const MachineReading& each : {kQuietMachine, kBusyMachine}) {
    machine = each;
    expectFailures(summarise(RecordedRun::good()).failures,
                   {"pictures, user to peer" + refused, "pictures, peer to user" + refused});
  }
}

TEST_F(RunSummaryTest, CaptureToPictureMatchesTheLatestFrameSentWithTheCounterBeforeThePicture) {
  RecordedRun run = RecordedRun::good();
  // The user's camera started again and drew counter 7 once more, 10 s later: the peer's second picture of it
  // is 40 ms from that capture, not from the first.
  run.user.lines.push_back(sent(7, 11'000'000));
  run.peer.lines.push_back(shown(7, 11'040'000));
  // A picture whose counter was never sent is left out.
  run.peer.lines.push_back(shown(9000, 12'000'000));
  const Outcome outcome = summarise(run);
  EXPECT_NE(outcome.printed.find("capture to picture, user to peer: median 150.0 ms, worst 150.0 ms (150.0 ms after "
                                 "the first second) over 31 frames"),
            std::string::npos)
      << outcome.printed;
}

TEST_F(RunSummaryTest, CountersRiseAcrossTheirWrapAndPerPosition) {
  RecordedRun run = RecordedRun::good();
  // 65535 then 0 is one step forward; position 1 counts on its own, below position 0's. The user's frames are these.
  dropEvent(run.peer, "frame_shown");
  dropEvent(run.user, "frame_sent");
  for (int step = 0; step < 12; ++step) {
    const int counter = (65530 + step) % 65536;
    run.user.lines.push_back(sent(counter, 19'000'000 + step * 66'000));
    run.peer.lines.push_back(shown(counter, 19'150'000 + step * 66'000));
  }
  run.peer.lines.push_back(shown(1, 19'612'000, 1));
  run.peer.lines.push_back(shown(2, 19'678'000, 1));
  const Outcome outcome = summarise(run);
  EXPECT_TRUE(outcome.failures.empty()) << joined(outcome.failures);
}

// A picture shown out of its order fails the run, named in its figure and its verdict.
TEST_F(RunSummaryTest, ACounterThatFallsFailsTheRun) {
  RecordedRun run = RecordedRun::good();
  run.user.lines.push_back(shown(3, userShowsPeerFrameAt(3)));
  const Outcome outcome = summarise(run);
  expectFailures(outcome.failures, {"pictures, peer to user: the shown counter fell from 29 to 3 at position 0"});
  for (const std::string& expected : std::vector<std::string>{
           "video, peer to user: 30 frames handed to the client, 31 pictures shown, counters not rising: the shown "
           "counter fell from 29 to 3 at position 0;",
           "  pictures, peer to user: OUTSIDE its good range: the shown counter fell from 29 to 3 at position 0\n"}) {
    EXPECT_NE(outcome.printed.find(expected), std::string::npos) << expected << "\n---\n" << outcome.printed;
  }
}

// The codec's loss can make a picture read another frame's bit: a counter never sent is counted as misread and kept
// out of the order, where it would seem to fall back at the next picture.
TEST_F(RunSummaryTest, APictureReadingACounterNeverSentIsCountedAsMisreadAndLeftOutOfTheOrder) {
  RecordedRun run = RecordedRun::good();
  dropEvent(run.user, "frame_shown");
  // The first ten shown as they came, then a gap, a misread and the rest.
  for (const int counter : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 9000, 13, 14, 15, 16, 17, 18, 19, 20}) {
    run.user.lines.push_back(shown(counter, userShowsPeerFrameAt(counter)));
  }
  const Outcome outcome = summarise(run);
  EXPECT_TRUE(outcome.failures.empty()) << joined(outcome.failures);
  EXPECT_NE(outcome.printed.find("video, peer to user: 30 frames handed to the client, 21 pictures shown (1 misread), "
                                 "counters rising;"),
            std::string::npos)
      << outcome.printed;
}

// A picture decoded after a dropped frame can keep blocks of an older one and read a counter that was sent, but out
// of its order: a dip or a spike between two neighbours in order is a misread; a fall the next picture keeps is not.
TEST_F(RunSummaryTest, AnIsolatedDipOrSpikeIsAMisreadAndASustainedFallFails) {
  struct Case {
    const char* name;
    std::vector<int> counters;
    std::vector<std::string> failures;
    const char* figure;
  };
  const std::vector<Case> cases = {
      {"dip", {10, 11, 12, 6, 13, 14, 15, 16, 17, 18, 19}, {}, "21 pictures shown (1 misread), counters rising"},
      {"spike", {10, 11, 12, 25, 13, 14, 15, 16, 17, 18, 19}, {}, "21 pictures shown (1 misread), counters rising"},
      {"sustained fall",
       {10, 11, 12, 13, 14, 8, 9, 15, 16, 17, 18},
       {"pictures, peer to user: the shown counter fell from 14 to 8 at position 0"},
       "21 pictures shown, counters not rising"},
  };
  for (const Case& each : cases) {
    RecordedRun run = RecordedRun::good();
    dropEvent(run.user, "frame_shown");
    // The first ten shown as they came, then the case's pictures.
    for (int counter = 0; counter < 10; ++counter)
      run.user.lines.push_back(shown(counter, userShowsPeerFrameAt(counter)));
    for (size_t index = 0; index < each.counters.size(); ++index)
      run.user.lines.push_back(shown(each.counters[index], userShowsPeerFrameAt(each.counters[index])));
    const Outcome outcome = summarise(run);
    expectFailures(outcome.failures, each.failures);
    EXPECT_NE(outcome.printed.find(std::string("video, peer to user: 30 frames handed to the client, ") + each.figure),
              std::string::npos)
        << each.name << "\n---\n" << outcome.printed;
  }
}

// A misread is the exception: up to two in a direction pass, more fail, as does a decoder that shows an older
// picture again and again.
TEST_F(RunSummaryTest, MisreadsPastTheBoundFailTheRun) {
  struct Case {
    const char* name;
    // Every picture whose index (from 0) is in the list, or a multiple of the period less one, shows the frame five
    // before its own.
    std::vector<int> older;
    int period;
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases = {
      {"one misread", {20}, 0, {}},
      {"two misread", {20, 40}, 0, {}},
      {"three misread", {15, 30, 45}, 0, {"pictures, peer to user: 3 misread, more than 2"}},
      {"every 2nd picture an older one",
       {},
       2,
       {"pictures, peer to user: 55 frames in a row without a picture, of the 61 handed over from the first "
        "picture's on: a key-frame interval's worth (30) or more, as a lost key frame costs",
        "pictures, peer to user: 4 pictures read right, fewer than the floor of 10",
        "pictures, peer to user: 57 misread, more than 2"}},
      {"every 3rd picture an older one", {}, 3, {"pictures, peer to user: 20 misread, more than 2"}},
      {"every 5th picture an older one", {}, 5, {"pictures, peer to user: 12 misread, more than 2"}},
      {"every 10th picture an older one", {}, 10, {"pictures, peer to user: 6 misread, more than 2"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    RecordedRun run = RecordedRun::good();
    // The peer sends 90 frames; the user shows 61 of them, from its first, counter 10, 150 ms after their capture.
    dropEvent(run.peer, "frame_sent");
    dropEvent(run.user, "frame_shown");
    for (int counter = 10; counter < 100; ++counter)
      run.peer.lines.push_back(sent(counter, 1'000'000 + counter * 66'000));
    for (int index = 0; index < 61; ++index) {
      const bool older = std::find(each.older.begin(), each.older.end(), index) != each.older.end() ||
                         (each.period > 0 && index % each.period == each.period - 1);
      const int counter = 10 + index - (older ? 5 : 0);
      run.user.lines.push_back(shown(counter, 1'000'000 + (10 + index) * 66'000 + 150'000));
    }
    const Outcome outcome = summarise(run);
    expectFailures(outcome.failures, each.failures);
    EXPECT_NE(outcome.printed.find("video, peer to user: 90 frames handed to the client, 61 pictures shown"),
              std::string::npos)
        << outcome.printed;
  }
}

struct FailingCase {
  const char* name;
  std::function<void(RecordedRun&)> spoil;
  std::vector<std::string> failures;
};

void PrintTo(const FailingCase& failing, std::ostream* out) { *out << failing.name; }

class RunSummaryCheckTest : public RunSummaryTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(RunSummaryCheckTest, FailsThatCheckAlone) {
  RecordedRun run = RecordedRun::good();
  GetParam().spoil(run);
  expectFailures(summarise(run).failures, GetParam().failures);
}

INSTANTIATE_TEST_SUITE_P(
    EachCheck, RunSummaryCheckTest,
    ::testing::Values(
        FailingCase{"FewPicturesShown",
                    [](RecordedRun& run) { dropEvent(run.peer, "frame_shown", 9); },
                    {"pictures, user to peer: 9 pictures read right, fewer than the floor of 10"}},
        // Eleven shown, of which two read counters never sent.
        FailingCase{"FewPicturesReadRight",
                    [](RecordedRun& run) {
                      dropEvent(run.peer, "frame_shown", 9);
                      for (const int counter : {9000, 9001}) run.peer.lines.push_back(shown(counter, 30'000'000));
                    },
                    {"pictures, user to peer: 9 pictures read right, fewer than the floor of 10"}},
        FailingCase{"NoPictureShown",
                    [](RecordedRun& run) { dropEvent(run.user, "frame_shown"); },
                    {"pictures, peer to user: 0 pictures read right, fewer than the floor of 10",
                     "capture to picture, peer to user: no picture matched a frame sent"}},
        FailingCase{"CounterStands",
                    [](RecordedRun& run) {
                      dropEvent(run.peer, "frame_shown");
                      for (int index = 0; index < 12; ++index) run.peer.lines.push_back(shown(0, 1'100'000 + index));
                    },
                    {"pictures, user to peer: every picture shows the same counter"}},
        FailingCase{"OwnToneHeard", [](RecordedRun& run) { run.user.played = {kUserTone, kUserTone}; },
                    {"user played audio: the other side's 600 Hz holds 0.00 of the power and its own 1000 Hz 1.00, "
                     "not dominated by the other side's tone"}},
        FailingCase{"BothTonesHeard", [](RecordedRun& run) { run.peer.played = {kUserTone, kPeerTone}; },
                    {"peer played audio: the other side's 1000 Hz holds 0.50 of the power and its own 600 Hz 0.50, "
                     "not dominated by the other side's tone"}},
        FailingCase{"Silence", [](RecordedRun& run) { run.peer.played = {0, 0}; },
                    {"peer played audio: the other side's 1000 Hz holds 0.00 of the power and its own 600 Hz 0.00, "
                     "not dominated by the other side's tone"}},
        FailingCase{"NoSoundFile",
                    [](RecordedRun& run) { run.user.writeWav = false; },
                    {"user played audio: cannot be read as a sound file: "}},
        FailingCase{"PhotoChanged",
                    [](RecordedRun& run) {
                      dropEvent(run.peer, "photo_received");
                      run.peer.lines.push_back(photo("photo_received", 48213, kOtherMd5));
                    },
                    {"photo: user sent 48213 bytes with MD5 " + kPhotoMd5 + ", which peer did not receive"}},
        FailingCase{"PhotoCut",
                    [](RecordedRun& run) {
                      dropEvent(run.peer, "photo_received");
                      run.peer.lines.push_back(photo("photo_received", 48000, kPhotoMd5));
                    },
                    {"photo: user sent 48213 bytes with MD5 " + kPhotoMd5 + ", which peer did not receive"}},
        FailingCase{"PhotoNotReceived", [](RecordedRun& run) { dropEvent(run.peer, "photo_received"); },
                    {"photo: user sent 48213 bytes with MD5 " + kPhotoMd5 + ", which peer did not receive"}},
        FailingCase{"NoPhotoSent",
                    [](RecordedRun& run) {
                      dropEvent(run.user, "photo_sent");
                      dropEvent(run.peer, "photo_received");
                    },
                    {"photo: none sent"}},
        FailingCase{"NoBatchEmailed", [](RecordedRun& run) { dropEvent(run.user, "batch_emailed"); },
                    {"uploads: no batch e-mailed",
                     "uploads: user uploaded 1700000000100.jpg of batch 1700000000000 without the batch's e-mail "
                     "after it",
                     "uploads: user uploaded comments.txt of batch 1700000000000 without the batch's e-mail after it"}},
        FailingCase{"UploadAfterTheEmail",
                    [](RecordedRun& run) { run.user.lines.push_back(uploaded("1700000000200.jpg", 100, kPhotoMd5)); },
                    {"uploads: user uploaded 1700000000200.jpg of batch 1700000000000 without the batch's e-mail "
                     "after it"}},
        FailingCase{"EmailWithoutUploads",
                    [](RecordedRun& run) { dropEvent(run.user, "file_uploaded"); },
                    {"uploads: user e-mailed batch 1700000000000 with no file uploaded before it"}},
        FailingCase{"EmailOfAnotherBatch",
                    [](RecordedRun& run) {
                      dropEvent(run.user, "batch_emailed");
                      run.user.lines.push_back(R"({"event":"batch_emailed","batch":"1700000000001"})");
                    },
                    {"uploads: user uploaded 1700000000100.jpg of batch 1700000000000 without the batch's e-mail "
                     "after it",
                     "uploads: user uploaded comments.txt of batch 1700000000000 without the batch's e-mail after it",
                     "uploads: user e-mailed batch 1700000000001 with no file uploaded before it"}}),
    [](const ::testing::TestParamInfo<FailingCase>& info) { return info.param.name; });

struct MalformedLine {
  const char* name;
  std::string line;
  std::string reason;
};

void PrintTo(const MalformedLine& malformed, std::ostream* out) { *out << malformed.name; }

class RunSummaryMalformedTest : public RunSummaryTest, public ::testing::WithParamInterface<MalformedLine> {};

// The line is left out of the figures and named in one failure; everything else still counts.
TEST_P(RunSummaryMalformedTest, IsAFailedCheckNamingTheLine) {
  RecordedRun run = RecordedRun::good();
  run.user.lines.push_back(GetParam().line);
  const std::string number = std::to_string(run.user.lines.size());
  expectFailures(summarise(run).failures, {"user record: line " + number + ": " + GetParam().reason});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RunSummaryMalformedTest,
    ::testing::Values(
        MalformedLine{"NotJson", "frame_sent 12 5000", "not a JSON object"},
        MalformedLine{"CutObject", R"({"event":"frame_sent","counter":1)", "not a JSON object"},
        MalformedLine{"Array", "[1,2,3]", "not a JSON object"},
        MalformedLine{"Nul", std::string("{\"event\":\0\"frame_sent\"}", 23), "not a JSON object"},
        MalformedLine{"TooLong", R"({"event":"batch_emailed","batch":")" + std::string(5000, '1') + "\"}",
                      "longer than 4096 bytes"},
        MalformedLine{"NoEvent", R"({"counter":1,"time_us":5})", "no event (text)"},
        MalformedLine{"EventNotText", R"({"event":7})", "no event (text)"},
        MalformedLine{"UnknownEvent", R"({"event":"frame_lost","counter":1})", "unknown event"},
        MalformedLine{"CounterTooLarge", sent(65536, 5), "no counter (0 to 65535)"},
        MalformedLine{"CounterNegative", sent(-1, 5), "no counter (0 to 65535)"},
        MalformedLine{"CounterText", R"({"event":"frame_sent","counter":"7","time_us":5})", "no counter (0 to 65535)"},
        MalformedLine{"CounterFraction", R"({"event":"frame_sent","counter":7.5,"time_us":5})",
                      "no counter (0 to 65535)"},
        MalformedLine{"NoTime", R"({"event":"frame_sent","counter":7})", "no time_us (microseconds)"},
        MalformedLine{"TimeNegative", sent(7, -5), "no time_us (microseconds)"},
        MalformedLine{"TimeHuge", R"({"event":"frame_sent","counter":7,"time_us":18446744073709551615})",
                      "no time_us (microseconds)"},
        MalformedLine{"TimeBeyondAnyInteger", R"({"event":"frame_sent","counter":7,"time_us":1e300})",
                      "no time_us (microseconds)"},
        MalformedLine{"PositionTooLarge", shown(7, 5, 64), "no position (0 to 63)"},
        MalformedLine{"UnreadWithoutTime", R"({"event":"picture_unread","position":0})", "no time_us (microseconds)"},
        MalformedLine{"UnreadPositionTooLarge", unread(5, 64), "no position (0 to 63)"},
        MalformedLine{"SizeNegative", photo("photo_sent", -1, kPhotoMd5), "no size (bytes)"},
        MalformedLine{"Md5Short", photo("photo_received", 10, "0123"),
                      "no md5 (32 lower-case hexadecimal digits)"},
        MalformedLine{"Md5UpperCase", photo("photo_sent", 10, "0123456789ABCDEF0123456789ABCDEF"),
                      "no md5 (32 lower-case hexadecimal digits)"},
        MalformedLine{"UploadWithoutFile",
                      R"({"event":"file_uploaded","batch":"1","size":3,"md5":")" + kPhotoMd5 + "\"}",
                      "no file (text)"},
        MalformedLine{"EmailWithEmptyBatch", R"({"event":"batch_emailed","batch":""})", "no batch (text)"}),
    [](const ::testing::TestParamInfo<MalformedLine>& info) { return info.param.name; });

TEST_F(RunSummaryTest, ManyMalformedLinesAreOneFailureNamingTheFirstAndTheirNumber) {
  RecordedRun run = RecordedRun::good();
  run.peer.lines.insert(run.peer.lines.begin(), {"x", "y", "{}"});
  expectFailures(summarise(run).failures, {"peer record: line 1: not a JSON object (and 2 more malformed lines)"});
}

TEST_F(RunSummaryTest, AMissingRecordFileFailsAndTheRestIsStillSummarised) {
  RecordedRun run = RecordedRun::good();
  const RunInstanceFiles user = files("user", kUserTone, kPeerTone);
  const RunInstanceFiles peer = files("peer", kPeerTone, kUserTone);
  write(user, run.user);
  write(peer, run.peer);
  fs::remove(peer.record);
  std::FILE* out = std::tmpfile();
  const std::vector<std::string> failures = summariseRun(user, peer, true, kPipeline, kQuietMachine, out);
  std::fclose(out);
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front(), "peer record: cannot be read: " + peer.record.string());
  // What the user's record shows still counts: the peer shows nothing of the user's video.
  EXPECT_NE(std::find(failures.begin(), failures.end(),
                      "pictures, user to peer: 0 pictures read right, fewer than the floor of 10"),
            failures.end())
      << joined(failures);
}

}  // namespace
