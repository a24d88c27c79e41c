#pragma once

#include "Serializer.h"

#include <cstdint>
#include <span>
#include <vector>

// A serializer over a growable byte array in which whiteboard frames are built and read. It answers isBuffered
// with true, which makes readById take the whiteboard registry.
class MessageMemoryArchive : public Serializer {
 public:
  // Empty, with room for capacity bytes; it grows by that step whenever a write would pass its end.
  static MessageMemoryArchive forWriting(uint64_t capacity);
  // size bytes, all counting as present (zero until filled through getData).
  static MessageMemoryArchive forReading(uint64_t size);
  static MessageMemoryArchive forReading(std::span<const uint8_t> content);
  // Reads the bytes given, without copying them.
  static MessageMemoryArchive forReading(std::vector<uint8_t>&& content);

  ~MessageMemoryArchive() override;
  MessageMemoryArchive(MessageMemoryArchive&&) = default;
  MessageMemoryArchive& operator=(MessageMemoryArchive&&) = default;

  void writeBytes(const void* data, size_t count) override;
  // Never reads past the size: a read that would throws SerializerException and moves nothing.
  void readBytes(void* buffer, size_t count) override;
  // Moves the position only when it stays below the capacity.
  void skip(size_t count) override;
  void rewind() override;
  int close() override;
  bool isBuffered() const override;
  std::optional<uint64_t> remainingBytes() const override;

  // The number of valid bytes: the highest position ever written, or the size read.
  uint64_t getSize() const;
  uint64_t getCapacity() const;
  uint64_t getPosition() const;
  uint8_t* getData();
  const uint8_t* getData() const;

 private:
  MessageMemoryArchive(uint64_t storageSize, uint64_t validSize);

  std::vector<uint8_t> m_storage;
  uint64_t m_position = 0;
  uint64_t m_size;
  uint64_t m_capacity;
  uint64_t m_growthStep;
};
