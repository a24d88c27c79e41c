#pragma once

#include "VisioMessage.h"

#include <chrono>
#include <cstdint>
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

  // The client's threads running just before destroyInstance and still running after it, and how long it took.
  std::vector<std::string> threadsAtTeardown;
  std::vector<std::string> threadsLeft;
  std::chrono::milliseconds destroyTime{0};

  bool succeeded() const { return failedStep.empty(); }
  // The types of the messages taken, in order.
  std::vector<uint32_t> messageTypes() const;
};

}  // namespace consultation
