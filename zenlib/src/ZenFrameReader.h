#pragma once

#include "ZenFrameException.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A bounds-checked cursor over bytes it does not own, from which typed values are decoded. A field that
// would end past the last byte throws ZenFrameException and leaves the position where it was.
class ZenFrameReader {
 public:
  // Collections inside collections, the root counting as one.
  static constexpr unsigned kMaxDepth = 32;

  explicit ZenFrameReader(std::span<const uint8_t> bytes) : bytes(bytes) {}

  uint8_t readU8() { return *take(1); }
  uint16_t readU16();
  uint32_t readU32();
  // The next count bytes, without copying them.
  std::span<const uint8_t> readBytes(size_t count) { return {take(count), count}; }

  // Throws unless count items of at least itemSize bytes each can still follow, so that nothing is made
  // for a count the bytes cannot hold.
  void requireItems(size_t count, size_t itemSize) const;

  size_t getRemaining() const { return bytes.size() - position; }

  // Held while a collection reads its items; throws when the nesting goes beyond kMaxDepth.
  class Nesting {
   public:
    explicit Nesting(ZenFrameReader& reader);
    ~Nesting() { --depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    unsigned& depth;
  };

 private:
  const uint8_t* take(size_t count) {
    if (count > getRemaining()) throwShort(count);
    const uint8_t* field = bytes.data() + position;
    position += count;
    return field;
  }
  [[noreturn]] void throwShort(size_t count) const;

  std::span<const uint8_t> bytes;
  size_t position = 0;
  unsigned depth = 0;
};
