#pragma once

#include "ZenMsgType.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>

class ZenFrameReader;
class ZenFrameWriter;

// An ordered, fixed number of slots, each empty or owning one typed value. A list carries each item with
// its type code; an array carries one element type and its items' bodies alone.
class ZenCollection : public ZenMsgType {
 public:
  ~ZenCollection() override;
  ZenCollection(const ZenCollection&) = delete;
  ZenCollection& operator=(const ZenCollection&) = delete;

  uint16_t getCount() const { return slots.size(); }
  // The item in the slot, or nothing when the slot is empty or beyond the count.
  const ZenMsgType* get(uint32_t index) const { return index < slots.size() ? slots.get(index) : nullptr; }
  // The item as the class Value, or nothing when there is none or it is of another class.
  template <typename Value>
  const Value* getAs(uint32_t index) const {
    return dynamic_cast<const Value*>(get(index));
  }
  // Stores the item, deleting the one it replaces, when the slot exists and the collection takes the item
  // (an array only items of its element type). Returns whether it did; a refused item is deleted.
  virtual bool set(uint32_t index, std::unique_ptr<ZenMsgType> item);

  // Bytes of the body on the wire, the collection's own type code not counted. Throws ZenFrameException for
  // what cannot be encoded: an empty slot, a text beyond its length field.
  virtual uint64_t getEncodedSize() const = 0;
  // Writes the body; throws ZenFrameException as getEncodedSize does, or when the room runs out.
  virtual void write(ZenFrameWriter& out) const = 0;
  // Replaces the items by a body read from the cursor. A malformed body (a field past the end, a count the
  // bytes cannot hold, nesting too deep, a type code the core library does not read) throws
  // ZenFrameException and leaves the items as they were.
  virtual void read(ZenFrameReader& in) = 0;

  // A new list (type code 8) or array (9) read from the cursor; any other code is malformed.
  static std::unique_ptr<ZenCollection> readNew(uint8_t typeCode, ZenFrameReader& in);

  // "{ a, b }"; an empty slot prints null.
  std::string toString() const override;

 protected:
  // A fixed number of slots, each empty or owning its item. Those of a decoded collection come from the
  // decoder's arena (a collection never grows, so the array is taken once) and hold what the decoder made
  // there. Beside each such item the array keeps its kind: the type code of its class, or a code no class has
  // when its destructor has nothing to do. The items are destroyed without a virtual call, most of them without
  // being looked at, and given back to the arena in one step, unless an item was put in their place.
  class Slots {
   public:
    Slots() = default;
    // Empty slots on the heap.
    explicit Slots(uint16_t count);
    // Room for count items in the arena, filled in order by addDecoded; only the arena's holder may make it.
    Slots(uint16_t count, ZenValueArena& arena);
    Slots(Slots&& other) noexcept { swap(other); }
    Slots& operator=(Slots&& other) noexcept {
      Slots(std::move(other)).swap(*this);
      return *this;
    }
    // No array, as a newly made collection gives up when it has read its items: nothing to give back.
    ~Slots() {
      if (items) release();
    }

    uint16_t size() const { return count; }
    const std::unique_ptr<ZenMsgType>* begin() const { return items; }
    const std::unique_ptr<ZenMsgType>* end() const { return items + count; }
    const ZenMsgType* get(size_t index) const { return items[index].get(); }
    // Puts the item in the slot, deleting the one it replaces.
    void replace(size_t index, std::unique_ptr<ZenMsgType> item) {
      items[index] = std::move(item);
      allDecoded = false;
    }
    // Takes the other's items and leaves it those it had, so that a collection read anew keeps its own until
    // the read succeeded.
    void swap(Slots& other) noexcept;
    // Appends an item the decoder made in the slots' arena, with its kind.
    void addDecoded(ZenMsgType* item, uint8_t kind) {
      new (items + count) std::unique_ptr<ZenMsgType>(item);
      reinterpret_cast<uint8_t*>(items + capacity)[count] = kind;
      ++count;
    }

   private:
    // Destroys the items and gives the array back.
    void release() noexcept;

    std::unique_ptr<ZenMsgType>* items = nullptr;
    uint16_t count = 0;
    // The slots an arena array has room for, and so where their kinds begin.
    uint16_t capacity = 0;
    // Whether every item is one the decoder made in the arena.
    bool allDecoded = false;
    // Where the array came from; nothing for the heap.
    ZenValueArena* arena = nullptr;
  };

  ZenCollection(uint8_t typeCode, uint16_t count) : ZenMsgType(typeCode), slots(count) {}

  Slots slots;
};

class ZenList : public ZenCollection {
 public:
  explicit ZenList(uint16_t count) : ZenCollection(ZEN_TYPE_LIST, count) {}
  ~ZenList() override;

  uint64_t getEncodedSize() const override;
  void write(ZenFrameWriter& out) const override;
  void read(ZenFrameReader& in) override;
};

class ZenArray : public ZenCollection {
 public:
  ZenArray(uint16_t count, uint8_t elementType) : ZenCollection(ZEN_TYPE_ARRAY, count), elementType(elementType) {}
  ~ZenArray() override;

  uint8_t getElementType() const { return elementType; }
  bool set(uint32_t index, std::unique_ptr<ZenMsgType> item) override;

  uint64_t getEncodedSize() const override;
  // Every item in the element type's layout (an address read from an IPv6 body is written back as one).
  void write(ZenFrameWriter& out) const override;
  void read(ZenFrameReader& in) override;

 private:
  uint8_t elementType;
};
