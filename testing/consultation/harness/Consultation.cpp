#include "Consultation.h"

#include "CaptureThread.h"
#include "MessagesThread.h"
#include "RenderThread.h"
#include "SyntheticAudio.h"
#include "VisioClient.h"
#include "VisioFormat.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

namespace consultation {

namespace {

// The threads the client starts, as the system names them.
const std::vector<std::string> kClientThreadNames = {
    "VisioClient Thr", "QZSystem Thread", "NetworkFilter T", "NetworkOutputPi", "WhiteboardManag", "SendAudioThread",
    "SendVideoThread", "CompressAudioTh", "CompressVideoTh", "UncompressAudio", "UncompressVideo"};

struct Step {
  std::string name;
  std::function<bool()> action;
};

}  // namespace

Consultation::Consultation(ConsultationDoubles& doubles, StepReporter reporter)
    : doubles(doubles), reporter(std::move(reporter)) {}

std::vector<std::string> Consultation::clientThreads() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (std::find(kClientThreadNames.begin(), kClientThreadNames.end(), name) != kClientThreadNames.end())
      names.push_back(name);
  }
  return names;
}

bool Consultation::step(const std::string& name, const std::function<bool()>& action) {
  std::string failure;
  try {
    if (!action()) failure = name;
  } catch (const std::exception& error) {
    failure = name + ": " + error.what();
  }
  if (failure.empty()) {
    record.steps.push_back(name);
  } else {
    record.failedStep = failure;
  }
  if (reporter) reporter(name, failure.empty());
  return failure.empty();
}

ConsultationRecord Consultation::run() {
  record = ConsultationRecord();
  {
    VisioClient& client = *VisioClient::getInstance();
    MessagesThread messages(client);
    CaptureThread capture(client);
    RenderThread render(client);
    runSteps({client, messages, capture, render});
    capture.stop();
    render.stop();
    messages.stop();
    record.messages = messages.taken();
    record.framesSent = capture.framesSent();
    record.audioChunksSent = capture.audioChunksSent();
    record.frameTimes = capture.frameTimes();
    record.renderedFrames = render.frames();
    record.renderedAudio = render.audio();
    record.samplesWhileMuted = render.ignoredSamples();
  }
  tearDown();
  record.hostReport = doubles.hostReport();
  record.sessionCalls = doubles.sessionCallCodes();
  record.mediaLog = doubles.mediaServer().conferenceLog();
  return record;
}

void Consultation::runSteps(const Application& application) {
  VisioClient& client = application.client;
  const std::vector<Step> steps = {
      {"init",
       [&] {
         client.init();
         return true;
       }},
      {"settings",
       [&] {
         client.setDirectory(doubles.dataFolder().string());
         client.setServer("127.0.0.1", doubles.sessionServer().port());
         client.setStunPort(0);
         client.setLocalMediaPort(0);
         client.setWhiteboardPort(doubles.whiteboardPort());
         return true;
       }},
      {"formats and rates",
       [&] {
         const bool set =
             client.setVideoInputFormat(visio_format::kYV12) && client.setVideoOutputFormat(visio_format::kRGB24) &&
             client.setAudioInputFormat(visio_format::kPcm) && client.setAudioOutputFormat(visio_format::kPcm);
         client.setAudioInputRate(SyntheticAudio::kSampleRate);
         client.setAudioOutputRate(SyntheticAudio::kSampleRate);
         return set;
       }},
      {"setWhiteboardEnabled",
       [&] {
         client.setWhiteboardEnabled(true);
         return true;
       }},
      {"joinWhiteboard", [&] { return client.joinWhiteboard(); }},
      {"leaveWhiteboard", [&] { return client.leaveWhiteboard(); }},
  };
  for (const Step& next : steps) {
    if (!step(next.name, next.action)) return;
  }
}

void Consultation::tearDown() {
  record.threadsAtTeardown = clientThreads();
  const auto start = std::chrono::steady_clock::now();
  VisioClient::destroyInstance();
  record.destroyTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  record.threadsLeft = clientThreads();
  if (reporter) reporter("destroyInstance", record.destroyTime <= kDestroyBound && record.threadsLeft.empty());
  if (record.failedStep.empty() && (record.destroyTime > kDestroyBound || !record.threadsLeft.empty()))
    record.failedStep = "destroyInstance";
}

}  // namespace consultation
