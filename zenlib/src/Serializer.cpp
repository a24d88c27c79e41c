/*
 * Turns scalars and strings into a byte layout independent of the host's byte order, on top of the
 * writeBytes and readBytes that derived classes supply. Integers go out little-endian, floats as
 * their 32-bit pattern, and strings as a 32-bit byte count followed by the bytes. The layout
 * carries no type tags, so values must be read in the order and with the types they were written.
 * The write and read methods return the serializer for chaining.
 */
#include "Serializer.h"

#include "ZenHelpers.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kStringPieceSize = 256;

// For example, the 32-bit value 0x12345678 goes out as the bytes 78 56 34 12.
template <typename Unsigned>
void writeUnsigned(Serializer& serializer, Unsigned value) {
  uint8_t bytes[sizeof(Unsigned)];
  boost::endian::endian_store<Unsigned, sizeof(Unsigned), boost::endian::order::little>(bytes, value);
  serializer.writeBytes(bytes, sizeof bytes);
}

// When readBytes throws, only the local array was touched, so the caller's variable keeps its
// value.
template <typename Unsigned>
Unsigned readUnsigned(Serializer& serializer) {
  uint8_t bytes[sizeof(Unsigned)];
  serializer.readBytes(bytes, sizeof bytes);
  return boost::endian::endian_load<Unsigned, sizeof(Unsigned), boost::endian::order::little>(bytes);
}

}  // namespace

int Serializer::close() {
  rewind();
  return 0;
}

bool Serializer::isBuffered() const { return false; }

// Nothing means unknown, not zero: readString then falls back on its fixed limit.
std::optional<uint64_t> Serializer::remainingBytes() const { return std::nullopt; }

Serializer& Serializer::writeUChar(uint8_t value) {
  writeBytes(&value, 1);
  return *this;
}

Serializer& Serializer::writeChar(char value) {
  writeBytes(&value, 1);
  return *this;
}

Serializer& Serializer::writeBool(bool value) { return writeUChar(value ? 1 : 0); }

Serializer& Serializer::writeU16(uint16_t value) {
  writeUnsigned(*this, value);
  return *this;
}

Serializer& Serializer::writeU32(uint32_t value) {
  writeUnsigned(*this, value);
  return *this;
}

// For example, -1 goes out as 0xFFFFFFFF, four FF bytes, and readI32 casts it back.
Serializer& Serializer::writeI32(int32_t value) { return writeU32(static_cast<uint32_t>(value)); }

Serializer& Serializer::writeU64(uint64_t value) {
  writeUnsigned(*this, value);
  return *this;
}

Serializer& Serializer::writeFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return writeU32(bits);
}

Serializer& Serializer::writeString(const std::string& value) {
  // Checked before the prefix is written, so a refused string leaves no bytes behind.
  if (value.size() > UINT32_MAX)
    throw SerializerException(formatString("String of %zu bytes is too long to write", value.size()));
  writeU32(static_cast<uint32_t>(value.size()));
  writeBytes(value.data(), value.size());
  return *this;
}

Serializer& Serializer::readUChar(uint8_t& value) {
  readBytes(&value, 1);
  return *this;
}

Serializer& Serializer::readChar(char& value) {
  readBytes(&value, 1);
  return *this;
}

Serializer& Serializer::readBool(bool& value) {
  uint8_t byte;
  readUChar(byte);
  value = byte != 0;
  return *this;
}

Serializer& Serializer::readU16(uint16_t& value) {
  value = readUnsigned<uint16_t>(*this);
  return *this;
}

Serializer& Serializer::readU32(uint32_t& value) {
  value = readUnsigned<uint32_t>(*this);
  return *this;
}

Serializer& Serializer::readI32(int32_t& value) {
  value = static_cast<int32_t>(readUnsigned<uint32_t>(*this));
  return *this;
}

Serializer& Serializer::readU64(uint64_t& value) {
  value = readUnsigned<uint64_t>(*this);
  return *this;
}

Serializer& Serializer::readFloat(float& value) {
  const uint32_t bits = readUnsigned<uint32_t>(*this);
  std::memcpy(&value, &bits, sizeof value);
  return *this;
}

Serializer& Serializer::readString(std::string& value) {
  uint32_t count;
  readU32(count);
  // Asked after the prefix is read, so it counts only what follows: with 6 bytes left, a count of
  // 6 passes and 7 throws.
  const std::optional<uint64_t> remaining = remainingBytes();
  if (remaining && count > *remaining)
    throw SerializerException(formatString("String of %u bytes exceeds the %llu bytes that remain", count,
                                           static_cast<unsigned long long>(*remaining)));
  if (!remaining && count > kMaxStringLength)
    throw SerializerException(formatString("String of %u bytes exceeds the maximum of %u", count, kMaxStringLength));

  // Read into a copy so that a medium ending early leaves the destination as it was.
  std::string text;
  // The count comes from the input; the checks above are what bound this allocation.
  text.reserve(count);
  char piece[kStringPieceSize];
  // A count of 600 is read in pieces of 256, 256 and 88 bytes; a count of 0 reads nothing.
  for (uint32_t left = count; left > 0;) {
    const size_t pieceSize = std::min<size_t>(left, sizeof piece);
    readBytes(piece, pieceSize);
    text.append(piece, pieceSize);
    left -= static_cast<uint32_t>(pieceSize);
  }
  value.swap(text);
  return *this;
}
