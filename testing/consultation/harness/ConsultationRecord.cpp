/*
 * Derives message types and picture latencies from the record's raw entries, keeping their order.
 */
#include "ConsultationRecord.h"

namespace consultation {

std::vector<uint32_t> ConsultationRecord::messageTypes() const {
  std::vector<uint32_t> types;
  for (const TakenMessage& taken : messages) types.push_back(taken.message->type);
  return types;
}

std::vector<double> ConsultationRecord::frameLatencies() const {
  std::vector<double> latencies;
  for (const RenderedFrame& frame : renderedFrames) {
    if (!frame.counter) continue;
    const auto sent = frameTimes.find(*frame.counter);
    // A counter without a hand-over time gives no latency, so the list may be shorter than
    // renderedFrames.
    if (sent == frameTimes.end()) continue;
    latencies.push_back(std::chrono::duration<double, std::milli>(frame.time - sent->second).count());
  }
  return latencies;
}

}  // namespace consultation
