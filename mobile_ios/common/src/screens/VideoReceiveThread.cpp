/*
 * Polls the output positions in turn on its own thread, copying each frame found and passing it to
 * the display, then sleeps before the next pass. A stop request is seen between passes, so a pass
 * under way completes first.
 */
#include "VideoReceiveThread.h"

#include "IVisioClient.h"
#include "Sleeper.h"
#include "VisioCodec.h"

#include <algorithm>
#include <array>
#include <vector>

VideoReceiveThread::VideoReceiveThread(RemoteVideoDisplay& display) : m_display(display) {}

VideoReceiveThread::~VideoReceiveThread() {
  stop();
  join();
}

bool VideoReceiveThread::startReading() {
  m_stop = false;
  return start();
}

void VideoReceiveThread::run() {
  SetThreadName("VideoReceiveThread");
  // One per position, grown to the largest frame seen and reused.
  std::array<std::vector<uint8_t>, kOutputPositions> buffers;
  while (!m_stop) {
    bool received = false;
    for (int32_t pos = 0; pos < kOutputPositions; ++pos) {
      const LockableBufferData frame = visioClient().lockOutputVideo(pos);
      // No frame waiting: nothing is unlocked for this position.
      if (!frame.data) continue;
      std::vector<uint8_t>& buffer = buffers[pos];
      if (buffer.size() < frame.length) buffer.resize(frame.length);
      std::copy_n(frame.data, frame.length, buffer.data());
      // The buffer may be larger than this frame, so the length travels separately.
      const size_t length = frame.length;
      visioClient().unlockOutputVideo(pos, frame);
      m_display.receiveVideoBuffer(buffer.data(), length, pos);
      received = true;

      VisioCodec& codec = *VisioCodec::getInstance();
      // Codec positions count the remote videos from 1, so output 0 is codec position 1.
      if (!codec.isActive(pos + 1)) {
        codec.setActive(pos + 1, true);
        m_display.updateVideoPreviews();
      }
    }
    if (received) m_display.updateAllImages();
    platform::sleepFor(kPassPeriod);
  }
}
