#pragma once

#include "Serializer.h"

#include <cstdint>

// A Serializer that stores nothing and counts the bytes written, to size a buffer before writing into it.
class FakeSerializer : public Serializer {
 public:
  FakeSerializer();
  ~FakeSerializer() override;

  void writeBytes(const void* data, size_t count) override;
  // There is nothing to read: throws SerializerException and leaves the count as it was.
  void readBytes(void* buffer, size_t count) override;
  void skip(size_t count) override;
  // Back to a count of 0.
  void rewind() override;

  uint64_t getCount() const;

 private:
  uint64_t m_count;
};
