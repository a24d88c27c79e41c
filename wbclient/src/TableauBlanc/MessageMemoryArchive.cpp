/*
 * Builds and reads frames in one vector, through a single position shared by writing, reading and
 * skipping. The storage can be larger than the valid bytes: writes grow the storage and raise the
 * valid size, while reads stop at that size. To read back what was written, rewind first.
 */
#include "MessageMemoryArchive.h"

#include "ZenHelpers.h"

#include <algorithm>
#include <cstring>

MessageMemoryArchive MessageMemoryArchive::forWriting(uint64_t capacity) { return {capacity, 0}; }

MessageMemoryArchive MessageMemoryArchive::forReading(uint64_t size) { return {size, size}; }

MessageMemoryArchive MessageMemoryArchive::forReading(std::span<const uint8_t> content) {
  MessageMemoryArchive archive(content.size(), content.size());
  if (!content.empty()) std::memcpy(archive.getData(), content.data(), content.size());
  return archive;
}

MessageMemoryArchive MessageMemoryArchive::forReading(std::vector<uint8_t>&& content) {
  MessageMemoryArchive archive(0, 0);
  archive.m_storage = std::move(content);
  // These are taken from the storage after the move, since the constructor set them all to 0.
  archive.m_size = archive.m_capacity = archive.m_growthStep = archive.m_storage.size();
  return archive;
}

MessageMemoryArchive::MessageMemoryArchive(uint64_t storageSize, uint64_t validSize)
    : m_storage(storageSize), m_size(validSize), m_capacity(storageSize), m_growthStep(storageSize) {}

MessageMemoryArchive::~MessageMemoryArchive() = default;

void MessageMemoryArchive::writeBytes(const void* data, size_t count) {
  const uint64_t end = m_position + count;
  // With capacity 100 and step 100, a write ending at 110 grows the storage to 200, one ending at
  // 390 to 390.
  if (end > m_capacity) {
    // The capacity always describes the storage, also when one write needs more than a growth step.
    m_capacity = std::max(m_capacity + m_growthStep, end);
    m_storage.resize(m_capacity);
  }
  if (count > 0) std::memcpy(m_storage.data() + m_position, data, count);
  m_position = end;
  m_size = std::max(m_size, m_position);
}

void MessageMemoryArchive::readBytes(void* buffer, size_t count) {
  // Testing the count first keeps the subtraction from wrapping. With size 10 and position 8, 2
  // bytes pass (8 is not above 8) and 3 throw (8 is above 7).
  if (count > m_size || m_position > m_size - count)
    throw SerializerException(formatString("Read of %zu bytes at %llu passes the archive's %llu bytes", count,
                                           static_cast<unsigned long long>(m_position),
                                           static_cast<unsigned long long>(m_size)));
  if (count > 0) std::memcpy(buffer, m_storage.data() + m_position, count);
  m_position += count;
}

void MessageMemoryArchive::skip(size_t count) {
  if (count < m_capacity && m_position < m_capacity - count) m_position += count;
}

void MessageMemoryArchive::rewind() { m_position = 0; }

int MessageMemoryArchive::close() { return 0; }

bool MessageMemoryArchive::isBuffered() const { return true; }

std::optional<uint64_t> MessageMemoryArchive::remainingBytes() const {
  // A skip is bounded by the capacity, not the size, so the position can lie past the size, where
  // the subtraction would wrap.
  return m_position < m_size ? m_size - m_position : 0;
}

uint64_t MessageMemoryArchive::getSize() const { return m_size; }

uint64_t MessageMemoryArchive::getCapacity() const { return m_capacity; }

uint64_t MessageMemoryArchive::getPosition() const { return m_position; }

uint8_t* MessageMemoryArchive::getData() { return m_storage.data(); }

const uint8_t* MessageMemoryArchive::getData() const { return m_storage.data(); }
