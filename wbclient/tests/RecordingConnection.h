#pragma once

#include "AbstractWhiteBoardSocket.h"
#include "CMessage.h"
#include "WhiteboardSocketClient.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace wb_test {

// A connection without a socket: the frames the manager's thread gives it to write are kept, in order, and every
// message is released as a real connection does.
class RecordingConnection : public whiteboard::AbstractWhiteBoardSocket {
 public:
  using Frame = std::vector<uint8_t>;

  int32_t send(CMessage* message) override {
    const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(*message);
    message->release();
    std::lock_guard guard(lock);
    recorded.emplace_back(archive.getData(), archive.getData() + archive.getSize());
    return 0;
  }

  std::vector<Frame> frames() const {
    std::lock_guard guard(lock);
    return recorded;
  }
  // The frames kept so far, which are forgotten.
  std::vector<Frame> take() {
    std::lock_guard guard(lock);
    return std::exchange(recorded, {});
  }

 private:
  mutable std::mutex lock;
  std::vector<Frame> recorded;
};

}  // namespace wb_test
