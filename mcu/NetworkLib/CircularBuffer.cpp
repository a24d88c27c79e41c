#include "CircularBuffer.h"

#include <sanitizer/asan_interface.h>

#include <stdexcept>

CircularBuffer::CircularBuffer(size_t size) : m_base(std::make_unique_for_overwrite<uint8_t[]>(size)), m_size(size) {}

CircularBuffer::~CircularBuffer() { ASAN_UNPOISON_MEMORY_REGION(m_base.get(), m_size); }

void CircularBuffer::startLap(size_t n) {
  if (n > m_size) throw std::overflow_error("Circular buffer overflow");
  m_lapStart += m_size;
  m_cursor = 0;
}

void CircularBuffer::trimLast(const uint8_t* end) {
  const uint8_t* lastSlice = m_base.get() + m_lastSlice;
  if (end < lastSlice || end > m_base.get() + m_cursor) throw std::invalid_argument("Not within the last slice");
  // Nothing was written past end since the slice was handed out: views of the lap before over those bytes are
  // intact, and live again.
  m_cursor = static_cast<size_t>(end - m_base.get());
  m_position.store(m_lapStart + m_cursor, std::memory_order_relaxed);
}
