// consultation_run: one consultation on loopback, the client's facade driven as the application drives it against
// a session server, a media server and a whiteboard host of the test kit, printing each step and a summary.
//
//   consultation_run [--plain-udp] [--whiteboard-host PROGRAM]
//
// --plain-udp: the media server speaks plain UDP, which the client reaches through its fall-back setting, turned
//   on for this run.
// Standard output carries the steps, the summary and a failed step's name; standard error only the libraries' and
// the doubles' notices, which scripts/run.sh keeps in the run's log file.
// Exit status: 0 after a good consultation, 1 when a step failed, 2 for a bad command line or doubles that could not
// start.
#include "Consultation.h"
#include "ConsultationDoubles.h"
#include "SummaryFigures.h"
#include "SyntheticAudio.h"
#include "ToneMeasure.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using consultation::Consultation;
using consultation::ConsultationDoubles;
using consultation::ConsultationRecord;
using consultation::SyntheticAudio;

int usage() {
  std::fprintf(stderr, "usage: consultation_run [--plain-udp] [--whiteboard-host PROGRAM]\n");
  return 2;
}

void printSummary(const ConsultationRecord& record, bool dtls) {
  const size_t readable = std::count_if(record.renderedFrames.begin(), record.renderedFrames.end(),
                                        [](const consultation::RenderedFrame& frame) { return frame.counter; });
  std::printf("\nsummary\n");
  std::printf("video: %u frames sent, %zu pictures shown (%zu with a readable counter)\n", record.framesSent,
              record.renderedFrames.size(), readable);
  std::fputs(consultation::kKeyFrameNote, stdout);
  std::printf("  A readable counter is the frame number drawn at capture, read back from the picture.\n");
  std::printf("audio: %.2f s sent, %.2f s played, 1 kHz share %.2f\n", record.audioChunksSent / 100.0,
              static_cast<double>(record.renderedAudio.size()) / SyntheticAudio::kSampleRate,
              consultation::toneShare(record.renderedAudio, SyntheticAudio::kToneFrequency, SyntheticAudio::kSampleRate,
                                      SyntheticAudio::kChunkSamples));
  std::printf("  The share is the part of the played sound's power at the beeps' 1 kHz tone.\n");
  std::printf("media: %s\n", dtls ? "over DTLS" : "over plain UDP (the client's fall-back setting)");
  const std::vector<double> latencies = record.frameLatencies();
  if (!latencies.empty()) {
    consultation::printCaptureToPicture(stdout, "capture to picture", latencies);
    std::fputs(consultation::kCaptureToPictureNote, stdout);
  }
  std::printf("client messages: %zu; destroyInstance: %lld ms\n", record.messages.size(),
              static_cast<long long>(record.destroyTime.count()));
}

}  // namespace

int main(int argc, char** argv) {
  consultation::ConsultationSetup setup;
  setup.whiteboardHost = WB_TEST_HOST;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--plain-udp") {
      setup.dtls = false;
      setup.plainUdpFallback = true;
    } else if (argument == "--whiteboard-host" && index + 1 < argc) {
      setup.whiteboardHost = argv[++index];
    } else {
      return usage();
    }
  }

  try {
    ConsultationDoubles doubles(setup);
    std::printf("doubles: session server on port %u, whiteboard host on port %u, media server in %s\n",
                doubles.sessionServer().port(), doubles.whiteboardPort(), setup.dtls ? "DTLS" : "plain UDP");
    Consultation consultation(doubles, [](const std::string& step, bool succeeded) {
      std::printf("%-22s %s\n", step.c_str(), succeeded ? "ok" : "FAILED");
      std::fflush(stdout);
    });
    const ConsultationRecord record = consultation.run();
    printSummary(record, setup.dtls);
    if (!record.succeeded()) {
      std::printf("consultation failed at step: %s\n", record.failedStep.c_str());
      return 1;
    }
    std::printf("consultation done\n");
    return 0;
  } catch (const std::exception& error) {
    std::printf("the doubles could not start: %s\n", error.what());
    return 2;
  }
}
