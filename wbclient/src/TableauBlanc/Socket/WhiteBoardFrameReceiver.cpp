#include "WhiteBoardFrameReceiver.h"

#include "CMessage.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardRegistry.h"
#include "ZenLog.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace whiteboard {

WhiteBoardFrameReceiver::WhiteBoardFrameReceiver(uint32_t maxFrameLength)
    : m_buffer(std::min<uint64_t>(kInitialCapacity, uint64_t{maxFrameLength} + kMaxReadSize),
               uint64_t{maxFrameLength} + kMaxReadSize),
      m_maxFrameLength(maxFrameLength) {}

void WhiteBoardFrameReceiver::reserve(unsigned char*& region, uint64_t& length) {
  m_buffer.reserve(region, length);
  length = std::min(length, kMaxReadSize);
}

void WhiteBoardFrameReceiver::commit(uint64_t count) {
  m_bufferedCount += count;
  m_buffer.commit(count);
}

WhiteBoardFrameReceiver::Status WhiteBoardFrameReceiver::decode(Sink& sink) {
  while (!m_buffer.isEmpty()) {
    if (m_pendingLength == 0) {
      if (m_buffer.available() < 4) return Status::kWaiting;
      uint8_t lengthBytes[4];
      m_buffer.read(lengthBytes, sizeof lengthBytes);
      const uint32_t length = boost::endian::load_little_u32(lengthBytes);
      if (length == 0) {
        sink.onProgress({ProgressEvent::kReceiving, ProgressEvent::kBegin, 0, 0});
        m_bufferedCount -= sizeof lengthBytes;
        continue;
      }
      if (length < kMinFrameLength || length > m_maxFrameLength) {
        ZENLOG(ZEN_LOG_ERROR, "Whiteboard frame length %u outside %u to %u", length, kMinFrameLength, m_maxFrameLength);
        return Status::kBadLength;
      }
      m_pendingLength = length;
      m_frame.assign(lengthBytes, lengthBytes + sizeof lengthBytes);
      sink.onProgress({ProgressEvent::kReceiving, ProgressEvent::kBegin, 0, static_cast<int32_t>(length)});
    }
    const int32_t total = static_cast<int32_t>(m_pendingLength);
    const int32_t done = static_cast<int32_t>(std::min<uint64_t>(m_pendingLength, m_bufferedCount));
    sink.onProgress({ProgressEvent::kReceiving, ProgressEvent::kProgress, done, total});
    // What has arrived of the frame leaves the buffer at once, so that the buffer never grows to hold a whole
    // large frame; the frame's storage grows with the bytes that arrived, never ahead of them.
    const uint64_t taken = std::min<uint64_t>(m_pendingLength - m_frame.size(), m_buffer.available());
    if (taken > 0) {
      const size_t start = m_frame.size();
      m_frame.resize(start + taken);
      m_buffer.read(m_frame.data() + start, taken);
    }
    if (m_frame.size() < m_pendingLength) return Status::kWaiting;

    std::unique_ptr<Serializable> instance;
    {
      MessageMemoryArchive archive = MessageMemoryArchive::forReading(std::exchange(m_frame, {}));
      archive.skip(sizeof(uint32_t));
      readById(archive, instance);
    }
    // The frame's bytes are freed before the dispatch: a large object is then alive only as the decoded message
    // and what its listeners keep of it.
    // Received messages belong to the receiver and live only for their routing, whatever their count.
    if (auto* message = dynamic_cast<CMessage*>(instance.get())) sink.onMessage(*message);

    m_bufferedCount -= m_pendingLength;
    m_pendingLength = 0;
    sink.onProgress({ProgressEvent::kReceiving, ProgressEvent::kEnd, 0, total});
  }
  return Status::kWaiting;
}

uint32_t WhiteBoardFrameReceiver::getMaxFrameLength() const { return m_maxFrameLength; }

uint32_t WhiteBoardFrameReceiver::getPendingLength() const { return m_pendingLength; }

}  // namespace whiteboard
