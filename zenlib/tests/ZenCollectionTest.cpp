/*
 * Checks the values a message can carry and the two containers that hold them, ZenList and
 * ZenArray. Items go in through set(), which takes them over and tells whether it accepted them;
 * they come back through get() or getAs(), are printed by toString(), measured by getEncodedSize()
 * and serialised by write(). Measured size and written bytes have to agree, and an item that
 * cannot be encoded has to fail in both calls with ZenFrameException.
 */
#include "ZenCollection.h"

#include "FrameBytes.h"
#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenFrameException.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenRaw.h"
#include "ZenString.h"
#include "ZenText.h"
#include "ZenTimeStamp.h"

#include <gtest/gtest.h>

#include <memory>

using testing_support::hexOf;
using testing_support::taggedBytes;

namespace {

ZenInet6 ipv6Value(const char* text) { return ZenInet6(ZenInet(std::string(text))); }

}  // namespace

TEST(ZenValues, TextForms) {
  const uint8_t bytes[] = {1, 2};
  struct Case {
    std::shared_ptr<ZenMsgType> value;
    const char* text;
    uint8_t type;
  };
  // -1 comes out as 4294967295 because the 32 bits are printed unsigned. A lone byte e9 is turned
  // into its UTF-8 form, c3 a9. The address 0xC0A80114 is read from its high byte down: c0 = 192,
  // a8 = 168, 01 = 1, 14 = 20.
  const Case cases[] = {
      {std::make_shared<ZenInt4>(-1), "4294967295", ZEN_TYPE_INT4},
      {std::make_shared<ZenInt4>(5), "5", ZEN_TYPE_INT4},
      {std::make_shared<ZenBool>(2), "true", ZEN_TYPE_BOOL},
      {std::make_shared<ZenBool>(0), "false", ZEN_TYPE_BOOL},
      {std::make_shared<ZenBool>(256), "false", ZEN_TYPE_BOOL},  // the low byte is kept
      {std::make_shared<ZenString>("\xe9t\xe9"), "\xc3\xa9t\xc3\xa9", ZEN_TYPE_STRING},
      {std::make_shared<ZenText>("abc"), "abc", ZEN_TYPE_TEXT},
      {std::make_shared<ZenDate>(25, 12, 2019), "25/12/2019", ZEN_TYPE_DATE},
      {std::make_shared<ZenTimeStamp>(25, 12, 2019, 8, 5, 9), "2019-12-25 08:05:09", ZEN_TYPE_TIMESTAMP},
      {std::make_shared<ZenRaw>(bytes, sizeof(bytes)), "Raw data can not be printed", ZEN_TYPE_RAW},
      {std::make_shared<ZenInet>(0xC0A80114), "192.168.1.20", ZEN_TYPE_INET},
      {std::make_shared<ZenInet6>(ipv6Value("2001:db8::1")), "2001:db8::1", ZEN_TYPE_INET6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value->toString(), c.text);
    EXPECT_EQ(c.value->getType(), c.type) << c.text;
  }
}

TEST(ZenCollection, TextForms) {
  EXPECT_EQ(ZenList(0).toString(), "{  }");
  EXPECT_EQ(ZenArray(0, ZEN_TYPE_INT4).toString(), "{  }");

  // Slot 2 is left unset at first: an empty slot prints as null and still takes its place in the
  // text.
  ZenList list(3);
  list.set(0, std::make_unique<ZenInt4>(5));
  list.set(1, std::make_unique<ZenBool>(1));
  EXPECT_EQ(list.toString(), "{ 5, true, null }");

  // The inner array is filled before the move, since the list owns it afterwards and this pointer
  // is then null.
  auto inner = std::make_unique<ZenArray>(2, ZEN_TYPE_INT4);
  inner->set(0, std::make_unique<ZenInt4>(1));
  inner->set(1, std::make_unique<ZenInt4>(2));
  list.set(2, std::move(inner));
  EXPECT_EQ(list.toString(), "{ 5, true, { 1, 2 } }");
}

TEST(ZenCollection, SetKeepsToTheCountAndTheElementType) {
  ZenArray array(2, ZEN_TYPE_INT4);
  EXPECT_EQ(array.getCount(), 2);
  EXPECT_EQ(array.getElementType(), ZEN_TYPE_INT4);
  // The refused item must leave the slot as it was, here still empty.
  EXPECT_FALSE(array.set(0, std::make_unique<ZenBool>(1)));
  EXPECT_EQ(array.get(0), nullptr);
  EXPECT_TRUE(array.set(0, std::make_unique<ZenInt4>(7)));
  ASSERT_NE(array.getAs<ZenInt4>(0), nullptr);
  EXPECT_EQ(array.getAs<ZenInt4>(0)->getValue(), 7);
  // With a count of 2 the valid indexes are 0 and 1, so 2 is the first one refused; set() does not
  // grow the array.
  EXPECT_FALSE(array.set(2, std::make_unique<ZenInt4>(8)));
  EXPECT_EQ(array.get(2), nullptr);
  EXPECT_FALSE(array.set(1, nullptr));

  ZenList list(1);
  EXPECT_TRUE(list.set(0, std::make_unique<ZenInt4>(1)));
  EXPECT_TRUE(list.set(0, std::make_unique<ZenString>("x")));  // the replaced item is deleted
  EXPECT_EQ(list.get(0)->getType(), ZEN_TYPE_STRING);
  EXPECT_FALSE(list.set(1, std::make_unique<ZenInt4>(1)));
  // The largest index checks the range test itself: one written as index + 1 <= count would wrap
  // to 0 and let it pass.
  EXPECT_EQ(list.get(UINT32_MAX), nullptr);
}

TEST(ZenCollection, GetAsChecksTheClass) {
  ZenList list(3);
  list.set(0, std::make_unique<ZenTimeStamp>(1, 2, 2020, 3, 4, 5));
  list.set(1, std::make_unique<ZenInet6>(ipv6Value("::1")));
  // getAs() goes by class, not by type code: a ZenTimeStamp is also a ZenDate, and a ZenInet6 is
  // also a ZenInet. A wrong class, the empty slot 2 and index 3 past the end all give null, so the
  // result alone does not tell them apart.
  EXPECT_NE(list.getAs<ZenTimeStamp>(0), nullptr);
  EXPECT_NE(list.getAs<ZenDate>(0), nullptr);
  EXPECT_EQ(list.getAs<ZenInt4>(0), nullptr);
  EXPECT_NE(list.getAs<ZenInet>(1), nullptr);
  EXPECT_EQ(list.getAs<ZenString>(2), nullptr);
  EXPECT_EQ(list.getAs<ZenString>(3), nullptr);
}

TEST(ZenCollection, EncodedSizes) {
  ZenList text(1);
  text.set(0, std::make_unique<ZenString>("abc"));
  EXPECT_EQ(text.getEncodedSize(), 7u);  // count, type code, length byte, three bytes
  // An empty list is just its two-byte count; an array adds one byte for its element type.
  EXPECT_EQ(ZenList(0).getEncodedSize(), 2u);
  EXPECT_EQ(ZenArray(0, ZEN_TYPE_STRING).getEncodedSize(), 3u);

  const uint8_t bytes[] = {1, 2, 3};
  ZenList every(11);
  every.set(0, std::make_unique<ZenInet>(1u));                        // 1 + 4
  every.set(1, std::make_unique<ZenInt4>(1));                         // 1 + 4
  every.set(2, std::make_unique<ZenBool>(1));                         // 1 + 1
  every.set(3, std::make_unique<ZenString>("\xc3\xa9"));              // 1 + 1 + 2
  every.set(4, std::make_unique<ZenText>("abcd"));                    // 1 + 2 + 4
  every.set(5, std::make_unique<ZenDate>(1, 1, 2000));                // 1 + 4
  every.set(6, std::make_unique<ZenTimeStamp>(1, 1, 2000, 0, 0, 0));  // 1 + 7
  every.set(7, std::make_unique<ZenList>(0));                         // 1 + 2
  every.set(8, std::make_unique<ZenArray>(0, ZEN_TYPE_BOOL));         // 1 + 3
  every.set(9, std::make_unique<ZenRaw>(bytes, sizeof(bytes)));       // 1 + 4 + 3
  every.set(10, std::make_unique<ZenInet6>(ipv6Value("::1")));        // 1 + 16
  // The terms stand in slot order after the two count bytes and add up to 70. The tagged form has
  // one more byte in front, 71 in all.
  EXPECT_EQ(every.getEncodedSize(), 2u + 5 + 5 + 2 + 4 + 7 + 5 + 8 + 3 + 4 + 8 + 17);
  EXPECT_EQ(taggedBytes(every).size(), 1 + every.getEncodedSize());
}

TEST(ZenCollection, TextsWriteTheirLengthUpToTheLimit) {
  ZenList longest(1);
  // 255 is the largest length one byte can state. The tag is at index 0 and the count at 1 and 2,
  // which puts the type code at 3 and the length at 4.
  longest.set(0, std::make_unique<ZenString>(std::string(255, 'a')));
  const std::vector<uint8_t> bytes = taggedBytes(longest);
  ASSERT_EQ(bytes.size(), 1u + 2 + 1 + 1 + 255);
  EXPECT_EQ(bytes[3], ZEN_TYPE_STRING);
  EXPECT_EQ(bytes[4], 0xFF);
}

TEST(ZenCollection, RefusesWhatCannotBeEncoded) {
  struct Case {
    const char* label;
    std::unique_ptr<ZenMsgType> item;
  };
  // The limit counts encoded bytes, not letters: 128 letters e9 become 128 * 2 = 256 bytes in
  // UTF-8, one too many for the length byte. A ZenText has a two-byte length, so it ends at 65535.
  Case cases[] = {
      {"text of 256 bytes", std::make_unique<ZenString>(std::string(256, 'a'))},
      {"text of 128 two-byte letters", std::make_unique<ZenString>(std::string(128, '\xe9'))},
      {"big text of 65536 bytes", std::make_unique<ZenText>(std::string(65536, 'a'))},
      {"empty slot", nullptr},
  };
  for (Case& c : cases) {
    ZenList list(1);
    list.set(0, std::move(c.item));
    EXPECT_THROW(list.getEncodedSize(), ZenFrameException) << c.label;
    // A megabyte holds even the longest of these items, so the exception comes from the item and
    // not from a lack of room.
    std::vector<uint8_t> room(1024 * 1024);
    ZenFrameWriter out(room);
    EXPECT_THROW(list.write(out), ZenFrameException) << c.label;
  }
  // An array slot that was never set is refused just like an empty list slot.
  ZenArray nested(1, ZEN_TYPE_LIST);
  EXPECT_THROW(nested.getEncodedSize(), ZenFrameException);
}

TEST(ZenCollection, ACopiedTimeStampEncodesUnderItsOwnTypeCode) {
  const ZenTimeStamp stamp(25, 12, 2019, 8, 5, 9);
  ZenList list(1);
  list.set(0, std::make_unique<ZenTimeStamp>(stamp));
  // After the tag 08 and the count 01 00 comes the type code 07, then day 19 = 25, month 0c = 12,
  // year e3 07 = 0x07E3 = 2019 with the low byte first, and 8, 5, 9 for the time. As a
  // ZenTimeStamp is also a ZenDate, a copy that took over the base's code would show here.
  EXPECT_EQ(hexOf(taggedBytes(list)), "08 01 00 07 19 0c e3 07 08 05 09");
}
