/*
 * Keeps serialized bytes in a vector: writes append at its end, while reads advance a position of
 * their own, so content can be read back after writing without a rewind.
 */
#pragma once

#include "Serializer.h"

#include <cstring>
#include <vector>

// An in-memory medium for tests, standing in for a control datagram (or, when buffered, a whiteboard archive).
class BufferSerializer : public Serializer {
 public:
  explicit BufferSerializer(std::vector<uint8_t> content = {}, bool buffered = false)
      : bytes(std::move(content)), buffered(buffered) {}

  void writeBytes(const void* data, size_t count) override {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + count);
  }
  void readBytes(void* buffer, size_t count) override {
    // Thrown before anything is copied, so a failed read leaves both the caller's buffer and the
    // position as they were.
    if (count > bytes.size() - position) throw SerializerException("end of buffer");
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
  }
  void skip(size_t count) override { position += count; }
  // Moves only the reading position. The content stays, and later writes still go to the end.
  void rewind() override { position = 0; }
  bool isBuffered() const override { return buffered; }
  std::optional<uint64_t> remainingBytes() const override { return bytes.size() - position; }

  std::vector<uint8_t> bytes;
  size_t position = 0;
  bool buffered;
};
