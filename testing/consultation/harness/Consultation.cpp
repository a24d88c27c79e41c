#include "Consultation.h"

#include "MessagesThread.h"
#include "VisioClient.h"
#include "VisioFormat.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>

namespace consultation {

namespace {

// The threads the client starts, as the system names them.
const std::vector<std::string> kClientThreadNames = {
    "VisioClient Thr", "QZSystem Thread", "NetworkFilter T", "NetworkOutputPi", "WhiteboardManag", "SendAudioThread",
    "SendVideoThread", "CompressAudioTh", "CompressVideoTh", "UncompressAudio", "UncompressVideo"};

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
    runSteps(client);
    messages.stop();
    record.messages = messages.taken();
  }
  tearDown();
  return record;
}

void Consultation::runSteps(VisioClient& client) {
  if (!step("init", [&] {
        client.init();
        return true;
      }))
    return;
  if (!step("settings", [&] {
        client.setDirectory(doubles.dataFolder().string());
        client.setServer("127.0.0.1", doubles.sessionServer().port());
        client.setStunPort(0);
        client.setLocalMediaPort(0);
        client.setWhiteboardPort(doubles.whiteboardPort());
        return true;
      }))
    return;
  if (!step("formats and rates", [&] {
        const bool set =
            client.setVideoInputFormat(visio_format::kYV12) && client.setVideoOutputFormat(visio_format::kRGB24) &&
            client.setAudioInputFormat(visio_format::kPcm) && client.setAudioOutputFormat(visio_format::kPcm);
        client.setAudioInputRate(44100);
        client.setAudioOutputRate(44100);
        return set;
      }))
    return;
  if (!step("setWhiteboardEnabled", [&] {
        client.setWhiteboardEnabled(true);
        return true;
      }))
    return;
  if (!step("joinWhiteboard", [&] { return client.joinWhiteboard(); })) return;
  step("leaveWhiteboard", [&] { return client.leaveWhiteboard(); });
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
