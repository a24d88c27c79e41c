#include "ZenCollection.h"

#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenFrameReader.h"
#include "ZenFrameWriter.h"
#include "ZenHelpers.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenRaw.h"
#include "ZenReceivedText.h"
#include "ZenString.h"
#include "ZenText.h"
#include "ZenTimeStamp.h"

#include <boost/endian/conversion.hpp>

#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>

namespace {

constexpr uint64_t kMaxTextBytes = 0xFFFF;
constexpr uint64_t kMaxRawBytes = 0xFFFFFFFF;

// The fewest bytes of a body of each type code the core library reads, 0 for those it does not read.
constexpr uint8_t kMinBodySize[] = {4, 4, 0, 1, 1, 2, 4, 7, 2, 3, 4, 16};
// A list item: its type code and the smallest body.
constexpr size_t kMinListItemSize = 2;

size_t minBodySize(uint8_t typeCode) { return typeCode < std::size(kMinBodySize) ? kMinBodySize[typeCode] : 0; }

[[noreturn]] void throwUnsupported(uint8_t typeCode) {
  throw ZenFrameException(formatString("type code %u is not a core-library value", typeCode));
}

const ZenMsgType& filled(const std::unique_ptr<ZenMsgType>& slot) {
  if (!slot) throw ZenFrameException("an empty slot cannot be written");
  return *slot;
}

// The item as the class that the type code it is written under stands for.
template <typename Value>
const Value& itemAs(const ZenMsgType& item, uint8_t typeCode) {
  const auto* value = dynamic_cast<const Value*>(&item);
  if (!value)
    throw ZenFrameException(formatString("an item of type code %u cannot be written as %u", item.getType(), typeCode));
  return *value;
}

size_t checkedLength(uint64_t length, uint64_t maximum, const char* what) {
  if (length > maximum)
    throw ZenFrameException(formatString("%s of %llu bytes exceeds %llu", what, static_cast<unsigned long long>(length),
                                         static_cast<unsigned long long>(maximum)));
  return static_cast<size_t>(length);
}

size_t stringBytes(const ZenString& text) {
  return checkedLength(text.getUtf8Size(), ZenString::kMaxWireBytes, "a text");
}

uint64_t bodySize(const ZenMsgType& item, uint8_t typeCode) {
  switch (typeCode) {
    case ZEN_TYPE_INET:
      itemAs<ZenInet>(item, typeCode);
      return 4;
    case ZEN_TYPE_INT4:
      itemAs<ZenInt4>(item, typeCode);
      return 4;
    case ZEN_TYPE_BOOL:
      itemAs<ZenBool>(item, typeCode);
      return 1;
    case ZEN_TYPE_STRING:
      return 1 + stringBytes(itemAs<ZenString>(item, typeCode));
    case ZEN_TYPE_TEXT:
      return 2 + checkedLength(itemAs<ZenText>(item, typeCode).getText().size(), kMaxTextBytes, "a text");
    case ZEN_TYPE_DATE:
      itemAs<ZenDate>(item, typeCode);
      return 4;
    case ZEN_TYPE_TIMESTAMP:
      itemAs<ZenTimeStamp>(item, typeCode);
      return 7;
    case ZEN_TYPE_LIST:
    case ZEN_TYPE_ARRAY:
      return itemAs<ZenCollection>(item, typeCode).getEncodedSize();
    case ZEN_TYPE_RAW:
      return 4 + checkedLength(itemAs<ZenRaw>(item, typeCode).getSize(), kMaxRawBytes, "a raw block");
    case ZEN_TYPE_INET6:
      itemAs<ZenInet>(item, typeCode);
      return 16;
  }
  throwUnsupported(typeCode);
}

void writeBody(const ZenMsgType& item, uint8_t typeCode, ZenFrameWriter& out) {
  switch (typeCode) {
    case ZEN_TYPE_INET:
      return out.writeU32(itemAs<ZenInet>(item, typeCode).getIPv4());
    case ZEN_TYPE_INT4:
      return out.writeU32(static_cast<uint32_t>(itemAs<ZenInt4>(item, typeCode).getValue()));
    case ZEN_TYPE_BOOL:
      return out.writeU8(itemAs<ZenBool>(item, typeCode).getValue());
    case ZEN_TYPE_STRING: {
      const auto& text = itemAs<ZenString>(item, typeCode);
      const size_t length = stringBytes(text);
      out.writeU8(static_cast<uint8_t>(length));
      return text.encodeUtf8(out.reserve(length));
    }
    case ZEN_TYPE_TEXT: {
      const std::string& text = itemAs<ZenText>(item, typeCode).getText();
      out.writeU16(static_cast<uint16_t>(checkedLength(text.size(), kMaxTextBytes, "a text")));
      return out.writeBytes(text.data(), text.size());
    }
    case ZEN_TYPE_DATE:
    case ZEN_TYPE_TIMESTAMP: {
      const auto& date = itemAs<ZenDate>(item, typeCode);
      out.writeU8(date.getDay());
      out.writeU8(date.getMonth());
      out.writeU16(date.getYear());
      if (typeCode == ZEN_TYPE_DATE) return;
      const auto& stamp = itemAs<ZenTimeStamp>(item, typeCode);
      out.writeU8(stamp.getHour());
      out.writeU8(stamp.getMinute());
      return out.writeU8(stamp.getSecond());
    }
    case ZEN_TYPE_LIST:
    case ZEN_TYPE_ARRAY:
      return itemAs<ZenCollection>(item, typeCode).write(out);
    case ZEN_TYPE_RAW: {
      const auto& raw = itemAs<ZenRaw>(item, typeCode);
      out.writeU32(static_cast<uint32_t>(checkedLength(raw.getSize(), kMaxRawBytes, "a raw block")));
      return out.writeBytes(raw.getData(), raw.getSize());
    }
    case ZEN_TYPE_INET6: {
      const ZenIPv6Address& address = itemAs<ZenInet>(item, typeCode).getIPv6();
      return out.writeBytes(address.data(), address.size());
    }
  }
  throwUnsupported(typeCode);
}

// A value of the class, with a block of the given size of its own when that is not 0, charged to the budget.
template <typename Value>
void chargeValue(ZenFrameReader& in, size_t ownBlock = 0) {
  in.charge(sizeof(Value));
  if (ownBlock > 0) in.charge(ownBlock);
}

// A value in the reader's arena, which aligns values as pointers.
template <typename Value, typename... Arguments>
Value* makeIn(ZenValueArena& arena, Arguments&&... arguments) {
  static_assert(alignof(Value) <= alignof(void*));
  return new (arena) Value(std::forward<Arguments>(arguments)...);
}

// The kind of an item whose destructor would do nothing: its slot alone gives it back.
constexpr uint8_t kNothingToDestroy = 0xFF;

// An item the decoder made in its arena, and its kind: the type code of its class or kNothingToDestroy.
struct Decoded {
  ZenMsgType* item;
  uint8_t kind;
};

// Whether the text's bytes lie within the value, in the string's own short buffer, rather than on the heap.
bool isShortText(const ZenText& text) {
  const auto bytes = reinterpret_cast<uintptr_t>(text.getText().data());
  return bytes >= reinterpret_cast<uintptr_t>(&text) && bytes < reinterpret_cast<uintptr_t>(&text + 1);
}

// Inline, so that a collection's loop reads each item without a call and the register saves that come with it.
inline Decoded readBody(uint8_t typeCode, ZenFrameReader& in, ZenValueArena& arena) {
  switch (typeCode) {
    case ZEN_TYPE_INET:
      chargeValue<ZenInet>(in, sizeof(ZenIPv6Address));
      return {makeIn<ZenInet>(arena, in.readU32()), ZEN_TYPE_INET};
    case ZEN_TYPE_INT4:
      chargeValue<ZenInt4>(in);
      return {makeIn<ZenInt4>(arena, static_cast<int32_t>(in.readU32())), kNothingToDestroy};
    case ZEN_TYPE_BOOL:
      chargeValue<ZenBool>(in);
      return {makeIn<ZenBool>(arena, in.readU8()), kNothingToDestroy};
    case ZEN_TYPE_STRING: {
      const uint8_t length = in.readU8();
      // A byte of UTF-8 gives at most one wide unit.
      chargeValue<ZenString>(in, length > 0 ? (length + 1u) * sizeof(wchar_t) : 0);
      const ZenReceivedText text = ZenReceivedText::of(in.readBytes(length));
      return {ZenString::fromReceived(text, arena).release(), text.ascii ? kNothingToDestroy : ZEN_TYPE_STRING};
    }
    case ZEN_TYPE_TEXT: {
      const uint16_t length = in.readU16();
      chargeValue<ZenText>(in, length > 0 ? length + 1u : 0);
      ZenText* text = makeIn<ZenText>(arena, ZenReceivedText::of(in.readBytes(length)).bytes);
      return {text, isShortText(*text) ? kNothingToDestroy : ZEN_TYPE_TEXT};
    }
    case ZEN_TYPE_DATE: {
      const std::span<const uint8_t> field = in.readBytes(4);
      chargeValue<ZenDate>(in);
      return {makeIn<ZenDate>(arena, field[0], field[1], boost::endian::load_little_u16(field.data() + 2)),
              kNothingToDestroy};
    }
    case ZEN_TYPE_TIMESTAMP: {
      const std::span<const uint8_t> field = in.readBytes(7);
      chargeValue<ZenTimeStamp>(in);
      return {makeIn<ZenTimeStamp>(arena, field[0], field[1], boost::endian::load_little_u16(field.data() + 2), field[4],
                                   field[5], field[6]),
              kNothingToDestroy};
    }
    case ZEN_TYPE_LIST:
    case ZEN_TYPE_ARRAY:
      return {ZenCollection::readNew(typeCode, in).release(), typeCode};
    case ZEN_TYPE_RAW: {
      const uint32_t length = in.readU32();
      const std::span<const uint8_t> bytes = in.readBytes(length);
      chargeValue<ZenRaw>(in, length);
      return {makeIn<ZenRaw>(arena, bytes.data(), length), ZEN_TYPE_RAW};
    }
    case ZEN_TYPE_INET6: {
      ZenIPv6Address address;
      std::memcpy(address.data(), in.readBytes(address.size()).data(), address.size());
      chargeValue<ZenInet>(in, sizeof(ZenIPv6Address));
      // An address of either family, under type code 0.
      return {makeIn<ZenInet>(arena, address), ZEN_TYPE_INET};
    }
  }
  throwUnsupported(typeCode);
}

// Destroys an item that the decoder made, of the class its kind names, without a virtual call.
template <typename Value>
void destroyAs(ZenMsgType& item) {
  static_cast<Value&>(item).Value::~Value();
}

void destroyDecoded(ZenMsgType& item, uint8_t kind) {
  switch (kind) {
    case ZEN_TYPE_INET:
      return destroyAs<ZenInet>(item);
    case ZEN_TYPE_STRING:
      return destroyAs<ZenString>(item);
    case ZEN_TYPE_TEXT:
      return destroyAs<ZenText>(item);
    case ZEN_TYPE_LIST:
      return destroyAs<ZenList>(item);
    case ZEN_TYPE_ARRAY:
      return destroyAs<ZenArray>(item);
    case ZEN_TYPE_RAW:
      return destroyAs<ZenRaw>(item);
  }
}

void chargeSlots(ZenFrameReader& in, uint16_t count) {
  if (count > 0) in.charge(count * sizeof(std::unique_ptr<ZenMsgType>));
}

}  // namespace

ZenCollection::Slots::Slots(uint16_t number)
    : items(number > 0 ? new std::unique_ptr<ZenMsgType>[number] : nullptr), count(number) {}

ZenCollection::Slots::Slots(uint16_t number, ZenValueArena& from) : allDecoded(true) {
  if (number == 0) return;
  using Slot = std::unique_ptr<ZenMsgType>;
  // The kinds after the slots: a byte each, which the charge for each item covers (an item takes 8 bytes of the
  // arena less than it is charged).
  items = static_cast<Slot*>(from.allocate(number * (sizeof(Slot) + 1), alignof(Slot)));
  capacity = number;
  arena = &from;
}

void ZenCollection::Slots::release() noexcept {
  if (!arena) {
    delete[] items;
    return;
  }
  // The array and the items made beside it go back to the arena in one step; items put in their place
  // afterwards go back where they came from.
  if (allDecoded) {
    const auto* kinds = reinterpret_cast<const uint8_t*>(items + capacity);
    for (size_t index = 0; index < count; ++index) {
      if (kinds[index] != kNothingToDestroy) destroyDecoded(*items[index], kinds[index]);
    }
    arena->deallocate(1 + count);
    return;
  }
  size_t fromArena = 1;
  for (auto* slot = items; slot != items + count; ++slot) {
    ZenMsgType* item = slot->release();
    if (!item) continue;
    if (arenaOf(*item) == arena) {
      item->~ZenMsgType();
      ++fromArena;
    } else {
      delete item;
    }
  }
  arena->deallocate(fromArena);
}

void ZenCollection::Slots::swap(Slots& other) noexcept {
  std::swap(items, other.items);
  std::swap(count, other.count);
  std::swap(capacity, other.capacity);
  std::swap(allDecoded, other.allDecoded);
  std::swap(arena, other.arena);
}

ZenCollection::~ZenCollection() = default;

bool ZenCollection::set(uint32_t index, std::unique_ptr<ZenMsgType> item) {
  if (!item || index >= slots.size()) return false;
  slots.replace(index, std::move(item));
  return true;
}

std::unique_ptr<ZenCollection> ZenCollection::readNew(uint8_t typeCode, ZenFrameReader& in) {
  std::unique_ptr<ZenCollection> collection;
  if (typeCode == ZEN_TYPE_LIST) {
    chargeValue<ZenList>(in);
    collection.reset(makeIn<ZenList>(in.getArena(), 0));
  } else if (typeCode == ZEN_TYPE_ARRAY) {
    chargeValue<ZenArray>(in);
    collection.reset(makeIn<ZenArray>(in.getArena(), 0, 0));
  } else {
    throw ZenFrameException(formatString("type code %u is not a collection", typeCode));
  }
  collection->read(in);
  return collection;
}

std::string ZenCollection::toString() const {
  std::string text = "{ ";
  for (size_t index = 0; index < slots.size(); ++index) {
    if (index > 0) text += ", ";
    const ZenMsgType* item = slots.get(index);
    text += item ? item->toString() : "null";
  }
  text += " }";
  return text;
}

ZenList::~ZenList() = default;

uint64_t ZenList::getEncodedSize() const {
  uint64_t size = 2;
  for (const auto& slot : slots) {
    const ZenMsgType& item = filled(slot);
    size += 1 + bodySize(item, item.getType());
  }
  return size;
}

void ZenList::write(ZenFrameWriter& out) const {
  out.writeU16(getCount());
  for (const auto& slot : slots) {
    const ZenMsgType& item = filled(slot);
    out.writeU8(item.getType());
    writeBody(item, item.getType(), out);
  }
}

void ZenList::read(ZenFrameReader& in) {
  const ZenFrameReader::Nesting nesting(in);
  const uint16_t count = in.readU16();
  in.requireItems(count, kMinListItemSize);
  chargeSlots(in, count);
  ZenValueArena& arena = in.getArena();
  Slots items(count, arena);
  for (uint16_t index = 0; index < count; ++index) {
    const Decoded item = readBody(in.readU8(), in, arena);
    items.addDecoded(item.item, item.kind);
  }
  slots.swap(items);
}

ZenArray::~ZenArray() = default;

bool ZenArray::set(uint32_t index, std::unique_ptr<ZenMsgType> item) {
  if (!item || item->getType() != elementType) return false;
  return ZenCollection::set(index, std::move(item));
}

uint64_t ZenArray::getEncodedSize() const {
  uint64_t size = 3;
  for (const auto& slot : slots) size += bodySize(filled(slot), elementType);
  return size;
}

void ZenArray::write(ZenFrameWriter& out) const {
  out.writeU16(getCount());
  out.writeU8(elementType);
  for (const auto& slot : slots) writeBody(filled(slot), elementType, out);
}

void ZenArray::read(ZenFrameReader& in) {
  const ZenFrameReader::Nesting nesting(in);
  const uint16_t count = in.readU16();
  const uint8_t type = in.readU8();
  Slots items;
  // An element type the core library does not read is harmless while there is no item to read with it.
  if (count > 0) {
    if (minBodySize(type) == 0) throwUnsupported(type);
    in.requireItems(count, minBodySize(type));
    chargeSlots(in, count);
    ZenValueArena& arena = in.getArena();
    items = Slots(count, arena);
    for (uint16_t index = 0; index < count; ++index) {
      const Decoded item = readBody(type, in, arena);
      items.addDecoded(item.item, item.kind);
    }
  }
  slots.swap(items);
  elementType = type;
}
