#pragma once

#include "RenderThread.h"
#include "VisioMessage.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace consultation {

// A client message as the application's messages thread took it.
struct TakenMessage {
  std::shared_ptr<VisioMessage> message;
  std::chrono::steady_clock::time_point time;
};

// What one consultation did, for the test's checks and the run program's summary.
struct ConsultationRecord {
  // The steps done, in order, and the first that failed (empty when none did).
  std::vector<std::string> steps;
  std::string failedStep;

  std::vector<TakenMessage> messages;

  // The media: frames and 10 ms audio chunks handed to the client, when each frame went (by its counter), the
  // pictures decoded at position 0 and the decoded samples, apart from those that came while muted.
  uint32_t framesSent = 0;
  uint64_t audioChunksSent = 0;
  std::map<uint16_t, std::chrono::steady_clock::time_point> frameTimes;
  std::vector<RenderedFrame> renderedFrames;
  std::vector<int16_t> renderedAudio;
  uint64_t samplesWhileMuted = 0;

  // What the peers saw: the host's report, the session server's calls and the media server's steps.
  std::vector<nlohmann::json> hostReport;
  std::vector<uint8_t> sessionCalls;
  // How many of those came before the session server was killed, on the road where it is.
  size_t sessionCallsBeforeKill = 0;
  std::vector<std::string> mediaLog;

  // The client's threads running just before destroyInstance and still running after it, and how long it took.
  std::vector<std::string> threadsAtTeardown;
  std::vector<std::string> threadsLeft;
  std::chrono::milliseconds destroyTime{0};

  bool succeeded() const { return failedStep.empty(); }
  // The types of the messages taken, in order.
  std::vector<uint32_t> messageTypes() const;
  // Capture-to-render times of the pictures whose counter was read, in milliseconds.
  std::vector<double> frameLatencies() const;
};

}  // namespace consultation
