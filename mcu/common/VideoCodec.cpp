#include "VideoCodec.h"

#include "VisioFormat.h"
#include "ZenLog.h"

#include <cstring>

namespace {

// Bitstream readers fetch whole words ahead of the byte they decode: zeros after the input keep them inside it.
constexpr size_t kInputPadding = 64;

}  // namespace

bool VideoCodec::setInput(std::span<const uint8_t> bytes) {
  if (bytes.size() > m_inputCapacity || (m_input == nullptr && !bytes.empty())) return false;
  if (!bytes.empty()) std::memcpy(m_input, bytes.data(), bytes.size());
  m_inputLength = bytes.size();
  return true;
}

bool VideoCodec::checkSize() const {
  if (m_width % 4 == 0 && m_height % 4 == 0 && m_width <= kMaxSide && m_height <= kMaxSide) return true;
  ZENLOG(ZEN_LOG_ERROR, "Unsupported video size %ux%u", m_width, m_height);
  return false;
}

void VideoCodec::allocateBuffers() {
  release();
  m_inputCapacity = visio_format::frameSize(m_inputFormat, m_width, m_height);
  m_outputCapacity = visio_format::frameSize(m_outputFormat, m_width, m_height);
  m_outputLength = m_outputCapacity;
  if (m_ownsInput) {
    m_inputStorage.assign(m_inputCapacity + kInputPadding, 0);
    m_input = m_inputStorage.data();
  }
  if (m_ownsOutput) {
    m_outputStorage.assign(m_outputCapacity, 0);
    m_output = m_outputStorage.data();
  } else {
    useInputAsOutput();
  }
}

void VideoCodec::release() {
  // An output that is not owned points into the input: neither survives.
  m_inputStorage = {};
  m_outputStorage = {};
  m_input = nullptr;
  m_output = nullptr;
  m_inputCapacity = m_inputLength = 0;
  m_outputCapacity = m_outputLength = 0;
}

void VideoCodec::useInputAsOutput() {
  m_output = m_input;
  m_outputCapacity = m_inputCapacity;
  m_outputLength = m_inputLength;
}
