#pragma once

#include "ZenValueArena.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

// Type codes of the typed values; readers use them to tell the class of an item. Code 2 is unused.
constexpr uint8_t ZEN_TYPE_INET = 0;
constexpr uint8_t ZEN_TYPE_INT4 = 1;
constexpr uint8_t ZEN_TYPE_BOOL = 3;
constexpr uint8_t ZEN_TYPE_STRING = 4;
constexpr uint8_t ZEN_TYPE_TEXT = 5;
constexpr uint8_t ZEN_TYPE_DATE = 6;
constexpr uint8_t ZEN_TYPE_TIMESTAMP = 7;
constexpr uint8_t ZEN_TYPE_LIST = 8;
constexpr uint8_t ZEN_TYPE_ARRAY = 9;
constexpr uint8_t ZEN_TYPE_RAW = 10;
constexpr uint8_t ZEN_TYPE_INET6 = 11;

// Base of every typed value exchanged with the session server. The type code belongs to the class that
// constructed the value: copying a value copies it, assigning one value to another never changes it.
class ZenMsgType {
 public:
  virtual ~ZenMsgType() = default;

  // The value as text, for logs.
  virtual std::string toString() const = 0;

  uint8_t getType() const { return type; }

  // A value lives on the heap or, once decoded, in its frame's arena: a word just ahead of it tells delete which.
  static void* operator new(size_t size);
  static void* operator new(size_t size, ZenValueArena& arena) { return operator new(size, arena, 0); }
  // A value in the arena with room for bytes of its own just after it.
  static void* operator new(size_t size, ZenValueArena& arena, size_t bytesAfter) {
    if (bytesAfter > SIZE_MAX - sizeof(ZenValueArena*) - size) throw std::bad_alloc();
    void* value =
        static_cast<char*>(arena.allocate(sizeof(ZenValueArena*) + size + bytesAfter, alignof(ZenValueArena*))) +
        sizeof(ZenValueArena*);
    *(static_cast<ZenValueArena**>(value) - 1) = &arena;
    return value;
  }
  static void operator delete(void* value) noexcept;
  // Give the block back when a constructor throws.
  static void operator delete(void* value, ZenValueArena& arena) noexcept;
  static void operator delete(void* value, ZenValueArena& arena, size_t bytesAfter) noexcept;

 protected:
  explicit ZenMsgType(uint8_t typeCode) : type(typeCode) {}
  // The arena the value was made in, nothing for the heap.
  static ZenValueArena* arenaOf(const ZenMsgType& value) {
    return *(static_cast<ZenValueArena* const*>(dynamic_cast<const void*>(&value)) - 1);
  }
  ZenMsgType(const ZenMsgType&) = default;
  ZenMsgType(ZenMsgType&&) = default;
  ZenMsgType& operator=(const ZenMsgType&) { return *this; }
  ZenMsgType& operator=(ZenMsgType&&) { return *this; }

 private:
  uint8_t type;
};
