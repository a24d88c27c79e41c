// Session frames as the session server sends them: the bytes after the length field, read both in place
// (parseRoot) and through an incoming frame (getRoot), under a small decode budget. A root that reads must write back,
// as the root of an outgoing frame, to a frame no longer than the one read, whose root reads back as the same value;
// the two outgoing frames must be byte for byte the same unless a text had to be normalised.
#include "FuzzSupport.h"
#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenFrameException.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenMessage.h"
#include "ZenRaw.h"
#include "ZenString.h"
#include "ZenText.h"
#include "ZenTimeStamp.h"

#include <boost/endian/conversion.hpp>

#include <cstring>
#include <functional>

namespace {

using fuzz_support::Bytes;

constexpr uint8_t kReplyKind = 1;

// Small enough that inputs of a few kilobytes of one-byte items pass it, so that refusals are fuzzed too; a root
// that reads within it writes back to one that does.
const bool g_budgetSet = (ZenMessage::setDecodeBudget(64 * 1024), true);

// What decoding the UTF-8 of a text gives back: an unpaired surrogate was written as "?", a receiver keeps what
// comes before the first zero, and a leading byte-order mark is dropped.
std::wstring afterRoundTrip(const std::wstring& units) {
  std::wstring result;
  for (size_t index = 0; index < units.size(); ++index) {
    const wchar_t unit = units[index];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && index + 1 < units.size() && units[index + 1] >= 0xDC00 && units[index + 1] <= 0xDFFF) {
      result += unit;
      result += units[++index];
    } else if (high || low) {
      result += L'?';
    } else if (unit == 0) {
      break;
    } else {
      result += unit;
    }
  }
  if (!result.empty() && result.front() == 0xFEFF) result.erase(0, 1);
  return result;
}

template <typename Value>
const Value& as(const ZenMsgType* item) {
  const auto* value = dynamic_cast<const Value*>(item);
  FUZZ_REQUIRE(value != nullptr);
  return *value;
}

// The item read again after writing must be the first one as written under its type code. Sets normalised when
// a text changed on the way, the only change the format allows.
void requireSameItem(const ZenMsgType* first, const ZenMsgType* again, uint8_t typeCode, bool& normalised);

void requireSameCollection(const ZenCollection& first, const ZenCollection& again, bool& normalised) {
  FUZZ_REQUIRE(again.getType() == first.getType());
  FUZZ_REQUIRE(again.getCount() == first.getCount());
  const auto* firstArray = dynamic_cast<const ZenArray*>(&first);
  const auto* againArray = dynamic_cast<const ZenArray*>(&again);
  FUZZ_REQUIRE((firstArray == nullptr) == (againArray == nullptr));
  if (firstArray) FUZZ_REQUIRE(againArray->getElementType() == firstArray->getElementType());
  for (uint16_t index = 0; index < first.getCount(); ++index) {
    const ZenMsgType* item = first.get(index);
    FUZZ_REQUIRE(item != nullptr);
    // A list writes each item under its own type code, an array under its element type.
    requireSameItem(item, again.get(index), firstArray ? firstArray->getElementType() : item->getType(), normalised);
  }
}

void requireSameItem(const ZenMsgType* first, const ZenMsgType* again, uint8_t typeCode, bool& normalised) {
  FUZZ_REQUIRE(again != nullptr);
  switch (typeCode) {
    case ZEN_TYPE_INET:
      FUZZ_REQUIRE(as<ZenInet>(again).getIPv4() == as<ZenInet>(first).getIPv4());
      return;
    case ZEN_TYPE_INET6:
      FUZZ_REQUIRE(as<ZenInet>(again).getIPv6() == as<ZenInet>(first).getIPv6());
      return;
    case ZEN_TYPE_INT4:
      FUZZ_REQUIRE(as<ZenInt4>(again).getValue() == as<ZenInt4>(first).getValue());
      return;
    case ZEN_TYPE_BOOL:
      // The byte travels unchanged, 0 and 1 or not.
      FUZZ_REQUIRE(as<ZenBool>(again).getValue() == as<ZenBool>(first).getValue());
      return;
    case ZEN_TYPE_STRING: {
      const std::wstring units = as<ZenString>(first).toWide();
      const std::wstring expected = afterRoundTrip(units);
      FUZZ_REQUIRE(as<ZenString>(again).toWide() == expected);
      if (expected != units) normalised = true;
      return;
    }
    case ZEN_TYPE_TEXT:
      FUZZ_REQUIRE(as<ZenText>(again).getText() == as<ZenText>(first).getText());
      return;
    case ZEN_TYPE_DATE:
    case ZEN_TYPE_TIMESTAMP: {
      const auto& firstDate = as<ZenDate>(first);
      const auto& againDate = as<ZenDate>(again);
      FUZZ_REQUIRE(againDate.getType() == typeCode);
      FUZZ_REQUIRE(againDate.getDay() == firstDate.getDay() && againDate.getMonth() == firstDate.getMonth() &&
                   againDate.getYear() == firstDate.getYear());
      if (typeCode == ZEN_TYPE_DATE) return;
      const auto& firstStamp = as<ZenTimeStamp>(first);
      const auto& againStamp = as<ZenTimeStamp>(again);
      FUZZ_REQUIRE(againStamp.getHour() == firstStamp.getHour() && againStamp.getMinute() == firstStamp.getMinute() &&
                   againStamp.getSecond() == firstStamp.getSecond());
      return;
    }
    case ZEN_TYPE_LIST:
    case ZEN_TYPE_ARRAY:
      return requireSameCollection(as<ZenCollection>(first), as<ZenCollection>(again), normalised);
    case ZEN_TYPE_RAW: {
      const auto& firstRaw = as<ZenRaw>(first);
      const auto& againRaw = as<ZenRaw>(again);
      FUZZ_REQUIRE(againRaw.getSize() == firstRaw.getSize());
      FUZZ_REQUIRE(firstRaw.getSize() == 0 ||
                   std::memcmp(againRaw.getData(), firstRaw.getData(), firstRaw.getSize()) == 0);
      return;
    }
  }
  fuzz_support::fail("an item read under a type code the reader does not know", __FILE__, __LINE__);
}

std::span<const uint8_t> bodyOf(ZenMessage& frame) { return {frame.getBody(), frame.getLength()}; }

// An outgoing frame writes the form of a call: a reply's status goes where a call's code goes.
std::shared_ptr<ZenCollection> writeAndRead(uint8_t kind, uint8_t code, const ZenCollection& root, Bytes& frameBytes) {
  ZenMessage frame(kind == kReplyKind ? 0 : kind, code, root);
  frameBytes.assign(frame.getBuffer(), frame.getBuffer() + 4 + frame.getLength());
  std::shared_ptr<ZenCollection> again = ZenMessage::parseRoot(bodyOf(frame));
  FUZZ_REQUIRE(again != nullptr);
  return again;
}

// The body of a frame our writer makes, checked to read back as the root given.
Bytes canonical(uint8_t kind, uint8_t code, const ZenCollection& root) {
  ZenMessage frame(kind, code, root);
  Bytes body(frame.getBody(), frame.getBody() + frame.getLength());
  bool normalised = false;
  std::shared_ptr<ZenCollection> again = ZenMessage::parseRoot(body);
  FUZZ_REQUIRE(again != nullptr);
  requireSameCollection(root, *again, normalised);
  FUZZ_REQUIRE(!normalised);
  return body;
}

// A reply: status, then the method answered, then the root.
Bytes reply(uint8_t status, uint8_t method, const ZenCollection& root) {
  Bytes body = canonical(0, status, root);
  body[0] = kReplyKind;
  body.insert(body.begin() + 2, method);
  return body;
}

template <typename... Items>
std::unique_ptr<ZenList> listOf(std::unique_ptr<Items>... items) {
  auto list = std::make_unique<ZenList>(static_cast<uint16_t>(sizeof...(items)));
  uint16_t index = 0;
  (list->set(index++, std::move(items)), ...);
  return list;
}

std::unique_ptr<ZenArray> arrayOf(uint8_t elementType, uint16_t count,
                                  const std::function<std::unique_ptr<ZenMsgType>(uint16_t)>& item) {
  auto array = std::make_unique<ZenArray>(count, elementType);
  for (uint16_t index = 0; index < count; ++index) FUZZ_REQUIRE(array->set(index, item(index)));
  return array;
}

std::unique_ptr<ZenInet> address(const char* literal) { return std::make_unique<ZenInet>(std::string(literal)); }

std::unique_ptr<ZenInet6> address6(const char* literal) {
  return std::make_unique<ZenInet6>(ZenInet(std::string(literal)));
}

// One item of each type code, the index telling them apart.
std::unique_ptr<ZenMsgType> itemOf(uint8_t typeCode, uint16_t index) {
  const uint8_t small = static_cast<uint8_t>(index + 1);
  switch (typeCode) {
    case ZEN_TYPE_INET:
      return std::make_unique<ZenInet>(0xC0000200u + index);
    case ZEN_TYPE_INT4:
      return std::make_unique<ZenInt4>(index == 0 ? -1 : index * 1000);
    case ZEN_TYPE_BOOL:
      return std::make_unique<ZenBool>(index);
    case ZEN_TYPE_STRING:
      return std::make_unique<ZenString>(std::string("item ") + std::to_string(index));
    case ZEN_TYPE_TEXT:
      return std::make_unique<ZenText>(std::string(index * 3, 't'));
    case ZEN_TYPE_DATE:
      return std::make_unique<ZenDate>(small, 12, 2019);
    case ZEN_TYPE_TIMESTAMP:
      return std::make_unique<ZenTimeStamp>(small, 2, 2020, 23, 59, index);
    case ZEN_TYPE_LIST:
      return listOf(std::make_unique<ZenInt4>(index), std::make_unique<ZenText>("in a list"));
    case ZEN_TYPE_ARRAY:
      return arrayOf(ZEN_TYPE_INT4, index, [](uint16_t i) { return std::make_unique<ZenInt4>(i); });
    case ZEN_TYPE_RAW: {
      const uint8_t bytes[] = {0x00, 0xFF, small, 0x80};
      return std::make_unique<ZenRaw>(bytes, sizeof(bytes));
    }
    case ZEN_TYPE_INET6:
      return address6(index == 0 ? "2001:db8::1" : "::ffff:10.0.0.1");
  }
  return nullptr;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  const uint8_t raw[] = {0xAA, 0x00, 0xBB};
  const auto everyValue =
      listOf(address("192.168.1.20"), std::make_unique<ZenInt4>(-2), std::make_unique<ZenBool>(2),
             std::make_unique<ZenString>("\xe9t\xe9"), std::make_unique<ZenText>("hi"),
             std::make_unique<ZenDate>(25, 12, 2019), std::make_unique<ZenTimeStamp>(25, 12, 2019, 8, 5, 9),
             arrayOf(ZEN_TYPE_INT4, 2, [](uint16_t i) { return std::make_unique<ZenInt4>(i + 1); }),
             std::make_unique<ZenRaw>(raw, sizeof(raw)), address6("2001:db8::1"), std::make_unique<ZenList>(0));
  const auto contact = [](const char* name, int32_t id) {
    return listOf(std::make_unique<ZenString>(std::string(name)), std::make_unique<ZenInt4>(id),
                  listOf(std::make_unique<ZenBool>(1), std::make_unique<ZenTimeStamp>(1, 3, 2021, 9, 30, 0)));
  };
  const auto contacts = listOf(std::make_unique<ZenInt4>(0), listOf(contact("alice", 1), contact("bob", 2)),
                               arrayOf(ZEN_TYPE_LIST, 2, [](uint16_t i) {
                                 return listOf(std::make_unique<ZenInt4>(i), std::make_unique<ZenList>(0));
                               }));
  const auto texts = listOf(std::make_unique<ZenString>(std::string(255, 's')),
                            std::make_unique<ZenString>(ZenString::fromUtf8("\xf0\x9f\x98\x80 \xe2\x82\xac")),
                            std::make_unique<ZenText>(std::string(300, 'x')), std::make_unique<ZenText>(""),
                            std::make_unique<ZenString>(std::string()));
  const auto addresses = listOf(address("10.0.0.1"), address("127.0.0.1"), address6("::1"), address6("fe80::2"),
                                arrayOf(ZEN_TYPE_INET6, 2, [](uint16_t i) { return itemOf(ZEN_TYPE_INET6, i); }),
                                arrayOf(ZEN_TYPE_INET, 2, [](uint16_t i) { return itemOf(ZEN_TYPE_INET, i); }));
  // As deep as the reader accepts.
  std::unique_ptr<ZenMsgType> nested = std::make_unique<ZenList>(0);
  for (unsigned level = 1; level < 32; ++level) nested = listOf(std::move(nested));
  const auto& deepest = dynamic_cast<const ZenCollection&>(*nested);

  std::vector<Seed> seeds = {
      {"call_every_value", canonical(0, 0x2a, *everyValue)},
      {"call_empty", canonical(0, 3, ZenList(0))},
      {"reply_nested_lists", reply(0, 7, *contacts)},
      {"reply_error", reply(5, 7, *listOf(std::make_unique<ZenText>("denied")))},
      {"notification_texts", canonical(2, 9, *texts)},
      {"notification_addresses", canonical(2, 4, *addresses)},
      {"stun_kind", canonical(3, 1, *listOf(address("192.0.2.1"), std::make_unique<ZenInt4>(3478)))},
      {"nested", canonical(0, 1, deepest)},
      {"empty_array_of_unread_type", canonical(0, 1, ZenArray(0, 2))},
  };
  for (uint8_t typeCode : {ZEN_TYPE_INET, ZEN_TYPE_INT4, ZEN_TYPE_BOOL, ZEN_TYPE_STRING, ZEN_TYPE_TEXT, ZEN_TYPE_DATE,
                           ZEN_TYPE_TIMESTAMP, ZEN_TYPE_LIST, ZEN_TYPE_ARRAY, ZEN_TYPE_RAW, ZEN_TYPE_INET6}) {
    const auto array = arrayOf(typeCode, 3, [typeCode](uint16_t i) { return itemOf(typeCode, i); });
    seeds.push_back({"array_of_type_" + std::to_string(typeCode), canonical(2, 0x10, *array)});
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > ZenMessage::kMaxLength) return 0;
  fuzz_support::ReceivedBytes received(data, size);
  const std::span<const uint8_t> body(received.data(), received.size());
  const uint8_t kind = ZenMessage::kindOf(body);
  FUZZ_REQUIRE(kind == (size >= 5 ? data[0] : ZenMessage::kShortFrameKind));

  std::shared_ptr<ZenCollection> root;
  try {
    root = ZenMessage::parseRoot(body);
  } catch (const ZenFrameException&) {
  }

  // The connection's reader: the frame as received, length field included, then asked for its root.
  Bytes wire(4 + size);
  boost::endian::store_little_u32(wire.data(), static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(wire.data() + 4, data, size);
  ZenMessage incoming(std::move(wire));
  FUZZ_REQUIRE(incoming.getKind() == kind);
  FUZZ_REQUIRE((incoming.getCode() != nullptr) == (size >= 5));
  const std::shared_ptr<ZenCollection> incomingRoot = incoming.getRoot();
  FUZZ_REQUIRE(incoming.getRoot() == incomingRoot);
  FUZZ_REQUIRE((incomingRoot != nullptr) == (root != nullptr));
  if (!root) return 0;
  FUZZ_REQUIRE(kind <= 3);
  root->toString();

  const uint8_t code = data[1];
  Bytes firstFrame;
  const std::shared_ptr<ZenCollection> again = writeAndRead(kind, code, *root, firstFrame);
  // Texts only shrink when written back (a form of more bytes than needed, a bad byte written as one "?"), an
  // IPv6 list item is written as IPv4, and a reply loses its method byte.
  FUZZ_REQUIRE(firstFrame.size() - 4 + (kind == kReplyKind ? 1 : 0) <= size);
  bool normalised = false;
  requireSameCollection(*root, *again, normalised);
  requireSameCollection(*incomingRoot, *again, normalised);

  Bytes secondFrame;
  writeAndRead(kind, code, *again, secondFrame);
  if (!normalised) FUZZ_REQUIRE(secondFrame == firstFrame);
  return 0;
}
