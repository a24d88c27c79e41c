/*
 * Manages the input and output buffers of an audio codec, sized from the formats, rates and sample
 * width. Allocation releases the old buffers first, and ending either direction releases them
 * again. The output either has its own storage or shares the input's.
 */
#include "AudioCodec.h"

#include "VisioFormat.h"

#include <cstring>

bool AudioCodec::compressEnd() {
  release();
  return true;
}

bool AudioCodec::decompressEnd() {
  release();
  return true;
}

uint64_t AudioCodec::getInputFrameSize() const {
  if (m_inputFormat == visio_format::kPcm && m_outputFormat == visio_format::kSpeex) {
    // At 16000 Hz and 16 bits: 256000 / 400 x 3 = 1920 bytes. The 64-bit first factor keeps the
    // product from wrapping.
    return uint64_t{m_inputRate} * m_bitsPerSample / 400 * 3;  // 60 ms
  }
  if (m_inputFormat == visio_format::kSpeex && m_outputFormat == visio_format::kPcm) {
    return uint64_t{m_inputRate} * m_bitsPerSample / 8;  // one second
  }
  return uint64_t{m_inputRate} * 4;
}

uint64_t AudioCodec::getOutputFrameSize() const {
  if (m_inputFormat == visio_format::kPcm && m_outputFormat == visio_format::kSpeex) {
    return uint64_t{m_outputRate} * m_bitsPerSample / 400 * 3;
  }
  if (m_inputFormat == visio_format::kSpeex && m_outputFormat == visio_format::kPcm) {
    return uint64_t{m_outputRate} * m_bitsPerSample / 8;
  }
  return uint64_t{m_outputRate} * 4;
}

bool AudioCodec::setInput(std::span<const uint8_t> bytes) {
  // Oversized input is refused whole, leaving the previous bytes and length; empty input passes
  // even without a buffer.
  if (bytes.size() > m_inputCapacity || (m_input == nullptr && !bytes.empty())) return false;
  if (!bytes.empty()) std::memcpy(m_input, bytes.data(), bytes.size());
  m_inputLength = bytes.size();
  return true;
}

void AudioCodec::allocateBuffers() {
  // Also leaves the input pointer null when the input is not owned.
  release();
  m_inputCapacity = getInputFrameSize();
  m_inputLength = m_inputCapacity;
  m_outputCapacity = getOutputFrameSize();
  m_outputLength = m_outputCapacity;
  if (m_ownsInput) {
    m_inputStorage.assign(m_inputCapacity, 0);
    m_input = m_inputStorage.data();
  }
  if (m_ownsOutput) {
    m_outputStorage.assign(m_outputCapacity, 0);
    m_output = m_outputStorage.data();
  } else {
    useInputAsOutput();
  }
}

void AudioCodec::release() {
  // An output that is not owned points into the input: neither survives.
  m_inputStorage = {};
  m_outputStorage = {};
  m_input = nullptr;
  m_output = nullptr;
  m_inputCapacity = m_inputLength = 0;
  m_outputCapacity = m_outputLength = 0;
}

// Replaces the computed output size by the input's. Release does not restore ownership, so later
// allocations share again.
void AudioCodec::useInputAsOutput() {
  m_ownsOutput = false;
  m_output = m_input;
  m_outputCapacity = m_inputCapacity;
  m_outputLength = m_inputLength;
}
