#pragma once

#include "ZenFrameException.h"
#include "ZenValueArena.h"

#include <boost/endian/conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

// A bounds-checked cursor over bytes it does not own, from which typed values are decoded. A field that
// would end past the last byte throws ZenFrameException and leaves the position where it was.
//
// The values decoded from a frame may take many times the frame's size (a one-byte item becomes an object and
// its slot), so the reader also holds a budget of memory: each value is charged before it is made, and the
// charge that would pass the budget throws ZenFrameException instead.
//
// The values read from one reader share one arena, freed when the last of them is gone (see ZenValueArena).
class ZenFrameReader {
 public:
  // Collections inside collections, the root counting as one.
  static constexpr unsigned kMaxDepth = 32;
  // What the allocator adds to every block, as charged.
  static constexpr size_t kAllocationOverhead = 16;
  // Room for the values of any frame a peer of ours sends, far from what a hostile one could make us take.
  static constexpr size_t kDefaultDecodeBudget = 32 * 1024 * 1024;

  explicit ZenFrameReader(std::span<const uint8_t> bytes, size_t decodeBudget = kDefaultDecodeBudget)
      : begin(bytes.data()), cursor(bytes.data()), end(bytes.data() + bytes.size()), budgetLeft(decodeBudget) {}
  ~ZenFrameReader() {
    if (arena) arena->releaseHold();
  }
  ZenFrameReader(const ZenFrameReader&) = delete;
  ZenFrameReader& operator=(const ZenFrameReader&) = delete;

  // The arena that values read from these bytes are made in; made at the first value.
  ZenValueArena& getArena() {
    if (!arena) arena = &ZenValueArena::make();
    return *arena;
  }

  // Takes one allocation of the given size from the budget; throws when the budget cannot cover it.
  void charge(size_t allocationSize) { charge(1, allocationSize); }
  // The same for count blocks of the given size.
  void charge(size_t count, size_t allocationSize) {
    size_t each;
    size_t total;
    if (__builtin_add_overflow(allocationSize, kAllocationOverhead, &each) ||
        __builtin_mul_overflow(count, each, &total) || total > budgetLeft)
      throwOverBudget();
    budgetLeft -= total;
  }

  uint8_t readU8() { return *take(1); }
  uint16_t readU16() { return boost::endian::load_little_u16(take(2)); }
  uint32_t readU32() { return boost::endian::load_little_u32(take(4)); }
  // The next count bytes, without copying them.
  std::span<const uint8_t> readBytes(size_t count) { return {take(count), count}; }

  // Throws unless count items of at least itemSize bytes each can still follow, so that nothing is made
  // for a count the bytes cannot hold.
  void requireItems(size_t count, size_t itemSize) const {
    size_t total;
    if (__builtin_mul_overflow(count, itemSize, &total) || total > getRemaining()) throwTooMany(count);
  }

  size_t getRemaining() const { return static_cast<size_t>(end - cursor); }

  // Held while a collection reads its items; throws when the nesting goes beyond kMaxDepth.
  class Nesting {
   public:
    explicit Nesting(ZenFrameReader& reader) : depth(reader.depth) {
      if (depth >= kMaxDepth) throwTooDeep();
      ++depth;
    }
    ~Nesting() { --depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    [[noreturn]] static void throwTooDeep();

    unsigned& depth;
  };

 private:
  const uint8_t* take(size_t count) {
    if (count > getRemaining()) throwShort(count);
    const uint8_t* field = cursor;
    cursor += count;
    return field;
  }
  [[noreturn]] void throwShort(size_t count) const;
  [[noreturn]] void throwTooMany(size_t count) const;
  [[noreturn]] void throwOverBudget() const;

  size_t position() const { return static_cast<size_t>(cursor - begin); }

  // The bytes from begin to end, of which those before the cursor were read.
  const uint8_t* begin;
  const uint8_t* cursor;
  const uint8_t* end;
  unsigned depth = 0;
  size_t budgetLeft;
  ZenValueArena* arena = nullptr;
};
