// consultation_run: one consultation on loopback, the client's facade driven as the application drives it against
// a session server, a media server and a whiteboard host of the test kit, printing each step and a summary.
//
//   consultation_run [--plain-udp] [--out DIR] [--whiteboard-host PROGRAM]
//
// --plain-udp: the media server speaks plain UDP, which the client reaches through its fall-back setting, turned
//   on for this run.
// --out: a folder (made if need be) where the summary is kept as "summary.txt".
// Standard output carries the steps, the summary with a verdict on each figure that has a good range, and the line
// that ends the run: "consultation done", or "consultation failed at ..." naming every failed step and figure.
// Standard error carries only the libraries' and the doubles' notices, which scripts/run.sh keeps in the run's log
// file.
// Exit status: 0 after a good consultation, 1 when a step failed or a figure is outside its good range, 2 for a bad
// command line, a folder that cannot be used or doubles that could not start.
#include "Consultation.h"
#include "ConsultationDoubles.h"
#include "ConsultationSummary.h"
#include "MachineLoad.h"
#include "PrintedText.h"
#include "XVidCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using consultation::Consultation;
using consultation::ConsultationDoubles;
using consultation::ConsultationRecord;

int usage() {
  std::fprintf(stderr, "usage: consultation_run [--plain-udp] [--out DIR] [--whiteboard-host PROGRAM]\n");
  return 2;
}

// "consultation done", or "consultation failed at step: <step>" naming every failure.
std::string lastLine(const std::vector<std::string>& failed) {
  if (failed.empty()) return "consultation done";
  std::string line = failed.size() == 1 ? "consultation failed at step: "
                                        : "consultation failed at " + std::to_string(failed.size()) + " steps: ";
  for (size_t index = 0; index < failed.size(); ++index) line += (index > 0 ? "; " : "") + failed[index];
  return line;
}

using consultation::PrintedText;

}  // namespace

int main(int argc, char** argv) {
  consultation::ConsultationSetup setup;
  setup.whiteboardHost = WB_TEST_HOST;
  std::optional<fs::path> out;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--plain-udp") {
      setup.dtls = false;
      setup.plainUdpFallback = true;
    } else if (argument == "--whiteboard-host" && index + 1 < argc) {
      setup.whiteboardHost = argv[++index];
    } else if (argument == "--out" && index + 1 < argc) {
      out = argv[++index];
    } else {
      return usage();
    }
  }
  if (out) {
    std::error_code error;
    fs::create_directories(*out, error);
    if (error) {
      std::fprintf(stderr, "consultation_run: cannot make the folder %s: %s\n", out->c_str(), error.message().c_str());
      return 2;
    }
  }

  try {
    // From before the doubles start to the summary, as the run's threads and whatever else runs beside them share
    // the machine.
    const consultation::MachineLoadProbe machine;
    ConsultationDoubles doubles(setup);
    std::printf("doubles: session server on port %u, whiteboard host on port %u, media server in %s\n",
                doubles.sessionServer().port(), doubles.whiteboardPort(), setup.dtls ? "DTLS" : "plain UDP");
    Consultation consultation(doubles, [](const std::string& step, bool succeeded) {
      std::printf("%-22s %s\n", step.c_str(), succeeded ? "ok" : "FAILED");
      std::fflush(stdout);
    });
    const ConsultationRecord record = consultation.run();
    // The sessions' video is in the MPEG-4 codec, whose encoder holds frames back.
    const testing_support::FakeSessions sessions = doubles.sessionServer().sessions();
    const consultation::VideoPipeline pipeline{static_cast<uint32_t>(sessions.frameRate), XVidCodec::kMaxBFrames,
                                               static_cast<uint32_t>(sessions.keyFrameInterval)};
    PrintedText summary;
    std::vector<std::string> failed;
    if (!record.succeeded()) failed.push_back(record.failedStep);
    for (const std::string& figure :
         consultation::summariseConsultation(record, setup.dtls, pipeline, machine.reading(), summary.stream()))
      failed.push_back(figure);
    std::string text = summary.text();
    if (out) text += "this summary is kept in " + (*out / "summary.txt").string() + "\n";
    text += lastLine(failed) + "\n";
    std::printf("\n%s", text.c_str());
    if (out) {
      std::ofstream kept(*out / "summary.txt", std::ios::binary);
      if (!(kept << text << std::flush))
        std::printf("consultation_run: cannot write %s: %s\n", (*out / "summary.txt").c_str(), std::strerror(errno));
    }
    return failed.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::printf("the doubles could not start: %s\n", error.what());
    return 2;
  }
}
