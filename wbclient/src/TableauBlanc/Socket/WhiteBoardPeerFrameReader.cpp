/*
 * Collects one frame at a time in a buffer, in two phases told apart by the stored length: 0 while
 * the length field is arriving, nonzero while the rest is. The caller asks wanted(), reads at most
 * that, hands the bytes to take(), and on completion calls takeFrame() before the next read.
 */
#include "WhiteBoardPeerFrameReader.h"

#include "ZenLog.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <stdexcept>

namespace whiteboard {

namespace {
constexpr uint32_t kLengthSize = 4;
}  // namespace

WhiteBoardPeerFrameReader::WhiteBoardPeerFrameReader(uint32_t maxFrameLength) : m_maxFrameLength(maxFrameLength) {}

uint32_t WhiteBoardPeerFrameReader::wanted() const {
  if (m_length == 0) return kLengthSize - static_cast<uint32_t>(m_frame.size());
  // A frame of 2000 bytes with its 4 length bytes held asks for 1464 and, once those have come,
  // for 532.
  return std::min<uint32_t>(m_length - static_cast<uint32_t>(m_frame.size()), kMaxPiece);
}

WhiteBoardPeerFrameReader::Status WhiteBoardPeerFrameReader::take(std::span<const uint8_t> bytes, Sink& sink) {
  if (bytes.size() > wanted()) throw std::logic_error("A peer read took bytes beyond its frame");
  if (m_length != 0 && m_frame.size() == m_length) throw std::logic_error("A complete peer frame was not taken");
  m_frame.insert(m_frame.end(), bytes.begin(), bytes.end());
  if (m_length == 0) {
    if (m_frame.size() < kLengthSize) return Status::kWaiting;
    const uint32_t length = boost::endian::load_little_u32(m_frame.data());
    if (length <= kLengthSize || length > m_maxFrameLength) {
      ZENLOG(ZEN_LOG_ERROR, "Whiteboard peer frame length %u outside %u to %u", length, kLengthSize + 1,
             m_maxFrameLength);
      reset();
      return Status::kBadLength;
    }
    // The length is above 4 here, so bytes are still missing and no test for completeness is
    // needed.
    m_length = length;
    sink.onProgress({ProgressEvent::kReceiving, ProgressEvent::kBegin, 0, static_cast<int32_t>(length)});
    return Status::kWaiting;
  }
  const auto total = static_cast<int32_t>(m_length);
  sink.onProgress({ProgressEvent::kReceiving, ProgressEvent::kProgress, static_cast<int32_t>(m_frame.size()), total});
  if (m_frame.size() < m_length) return Status::kWaiting;
  sink.onProgress({ProgressEvent::kReceiving, ProgressEvent::kEnd, 0, total});
  return Status::kComplete;
}

std::vector<uint8_t> WhiteBoardPeerFrameReader::takeFrame() {
  if (m_length == 0 || m_frame.size() < m_length) return {};
  std::vector<uint8_t> frame;
  frame.swap(m_frame);
  // Clears the length too, so that wanted() asks for the next frame's length field.
  reset();
  return frame;
}

void WhiteBoardPeerFrameReader::reset() {
  m_frame.clear();
  m_length = 0;
}

}  // namespace whiteboard
