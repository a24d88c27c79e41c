#pragma once

#include "ProgressEvent.h"
#include "ZenAsyncInputBuffer.h"

#include <cstdint>
#include <vector>

class CMessage;

namespace whiteboard {

// Reassembles the frames of one connection from the bytes read off it, in whatever pieces they come: a u32
// length (its four bytes included), then the message's id and fields. The bytes of a frame move out of the buffer
// as they arrive, into storage that grows with them (never sized from a length ahead of the bytes); the frame is
// decoded once all its bytes are there. Lengths above the maximum, or too short to hold an id,
// make the stream unusable; a length of 0 is skipped.
class WhiteBoardFrameReceiver {
 public:
  // What the receiver tells its connection; called on the reading thread.
  class Sink {
   public:
    virtual void onProgress(const ProgressEvent& event) = 0;
    // A decoded message, alive only for the call.
    virtual void onMessage(CMessage& message) = 0;

   protected:
    ~Sink() = default;
  };

  enum class Status { kWaiting, kBadLength };

  static constexpr uint32_t kDefaultMaxFrameLength = 32 * 1024 * 1024;
  // The smallest frame: its length and a message id.
  static constexpr uint32_t kMinFrameLength = 8;
  static constexpr uint64_t kInitialCapacity = 655350;
  // The most one read may add to the buffer.
  static constexpr uint64_t kMaxReadSize = 64 * 1024;

  explicit WhiteBoardFrameReceiver(uint32_t maxFrameLength = kDefaultMaxFrameLength);

  // Producer side, as ZenAsyncInputBuffer's: every reserve is followed by a commit of the bytes written.
  // A region of length 0 means the buffer is full: decode before reading more.
  void reserve(unsigned char*& region, uint64_t& length);
  void commit(uint64_t count);

  // Decodes every complete frame held, in order, reporting a receive progress event for the frame still
  // arriving. After kBadLength the stream cannot be followed any further.
  Status decode(Sink& sink);

  uint32_t getMaxFrameLength() const;
  // The length of the frame in the middle of arriving; 0 between frames.
  uint32_t getPendingLength() const;

 private:
  ZenAsyncInputBuffer m_buffer;
  const uint32_t m_maxFrameLength;
  uint32_t m_pendingLength = 0;
  // The bytes of the pending frame received so far, its length first.
  std::vector<uint8_t> m_frame;
  // Bytes read and not yet consumed by a complete frame.
  uint64_t m_bufferedCount = 0;
};

}  // namespace whiteboard
