#pragma once

#include "ZenException.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A medium that cannot supply what a read asks for (its end, a closed file, a corrupt length), or refused a write.
class SerializerException : public ZenException {
 public:
  using ZenException::ZenException;
};

// The byte stream through which objects write and read themselves. Every value is little-endian without
// padding or type tags; a string is its u32 byte count followed by the bytes. The typed helpers return the
// serializer so that calls chain. A failed read throws SerializerException and leaves its destination as it was.
class Serializer {
 public:
  // Strings read from a medium that cannot tell how many bytes remain may not be longer than this.
  static constexpr uint32_t kMaxStringLength = 16 * 1024 * 1024;

  virtual ~Serializer() = default;

  virtual void writeBytes(const void* data, size_t count) = 0;
  // Reads exactly count bytes or throws SerializerException.
  virtual void readBytes(void* buffer, size_t count) = 0;
  virtual void skip(size_t count) = 0;
  virtual void rewind() = 0;
  // Releases the medium; returns 0 on success.
  virtual int close();
  // True for a medium held in memory.
  virtual bool isBuffered() const;
  // The bytes left to read, when the medium can tell.
  virtual std::optional<uint64_t> remainingBytes() const;

  Serializer& writeUChar(uint8_t value);
  Serializer& writeChar(char value);
  Serializer& writeBool(bool value);
  Serializer& writeU16(uint16_t value);
  Serializer& writeU32(uint32_t value);
  Serializer& writeI32(int32_t value);
  Serializer& writeU64(uint64_t value);
  Serializer& writeFloat(float value);
  Serializer& writeString(const std::string& value);

  Serializer& readUChar(uint8_t& value);
  Serializer& readChar(char& value);
  // Any non-zero byte reads as true.
  Serializer& readBool(bool& value);
  Serializer& readU16(uint16_t& value);
  Serializer& readU32(uint32_t& value);
  Serializer& readI32(int32_t& value);
  Serializer& readU64(uint64_t& value);
  Serializer& readFloat(float& value);
  // The byte count is checked against the bytes that remain (or kMaxStringLength) before anything is reserved;
  // the bytes are then read in pieces of at most 256.
  Serializer& readString(std::string& value);
};
