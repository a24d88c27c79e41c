#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ZenValueArena;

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
  virtual ~ZenMsgType();

  // The value as text, for logs.
  virtual std::string toString() const = 0;

  uint8_t getType() const { return type; }

  // A value lives on the heap or, once decoded, in its frame's arena: a word just ahead of it tells delete which.
  static void* operator new(size_t size);
  static void* operator new(size_t size, ZenValueArena& arena);
  static void operator delete(void* value) noexcept;
  // Gives the block back when a constructor throws.
  static void operator delete(void* value, ZenValueArena& arena) noexcept;

 protected:
  explicit ZenMsgType(uint8_t typeCode) : type(typeCode) {}
  ZenMsgType(const ZenMsgType&) = default;
  ZenMsgType(ZenMsgType&&) = default;
  ZenMsgType& operator=(const ZenMsgType&) { return *this; }
  ZenMsgType& operator=(ZenMsgType&&) { return *this; }

 private:
  uint8_t type;
};
