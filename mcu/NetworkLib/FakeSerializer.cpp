/*
 * Runs a message's own serialize without a buffer: writes and skips both add to one running total,
 * which computeCtrlPacketSize reads to size a datagram.
 */
#include "FakeSerializer.h"

FakeSerializer::FakeSerializer() : m_count(0) {}

FakeSerializer::~FakeSerializer() = default;

void FakeSerializer::writeBytes(const void*, size_t count) { m_count += count; }

void FakeSerializer::readBytes(void*, size_t) {
  throw SerializerException("A counting serializer has nothing to read");
}

void FakeSerializer::skip(size_t count) { m_count += count; }

void FakeSerializer::rewind() { m_count = 0; }

uint64_t FakeSerializer::getCount() const { return m_count; }
