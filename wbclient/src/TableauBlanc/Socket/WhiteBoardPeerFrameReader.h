#pragma once

#include "ProgressEvent.h"

#include <cstdint>
#include <span>
#include <vector>

namespace whiteboard {

// Gathers the frames of one hosted peer from the pieces its stream delivers, without ever taking a byte of the
// next frame: each read asks for at most what is missing of the 4-byte length, else of the frame (and at most one
// write piece). The length is taken only once its four bytes are all there. A length of 4 or less, or above the
// maximum, makes the stream unusable: the peer is to be dropped.
class WhiteBoardPeerFrameReader {
 public:
  // Told of the frame's progress, on the reading thread.
  class Sink {
   public:
    virtual void onProgress(const ProgressEvent& event) = 0;

   protected:
    ~Sink() = default;
  };

  enum class Status { kWaiting, kComplete, kBadLength };

  static constexpr uint32_t kMaxPiece = 1464;

  explicit WhiteBoardPeerFrameReader(uint32_t maxFrameLength);

  // The most bytes the next read may take; never 0.
  uint32_t wanted() const;
  // Takes what a read delivered, at most wanted() bytes (more is a caller's fault and throws std::logic_error).
  // After kComplete the frame is to be taken before more bytes; after kBadLength nothing more may be read.
  Status take(std::span<const uint8_t> bytes, Sink& sink);
  // The complete frame, its length first, and the reader starts on the next one; empty while none is complete.
  std::vector<uint8_t> takeFrame();
  // Abandons the frame in progress.
  void reset();

 private:
  const uint32_t m_maxFrameLength;
  // The frame's bytes received so far, its length field first.
  std::vector<uint8_t> m_frame;
  // 0 until the four bytes of the length are in.
  uint32_t m_length = 0;
};

}  // namespace whiteboard
