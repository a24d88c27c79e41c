#include "ZenMessage.h"

#include "FrameBytes.h"
#include "LogCapture.h"
#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenFrameReader.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenRaw.h"
#include "ZenString.h"
#include "ZenText.h"
#include "ZenTimeStamp.h"
#include "ZenValueArena.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testing_support::hexBytes;
using testing_support::hexOf;
using testing_support::LogCapture;

namespace {

// A call of code 0x2a whose list holds one value of every type code, written by hand.
constexpr const char* kEveryValueCall =
    "4e 00 00 00 | 00 | 2a | 08 | 0b 00"
    " | 00 14 01 a8 c0"                                      // 192.168.1.20
    " | 01 fe ff ff ff"                                      // -2
    " | 03 02"                                               // a boolean byte 2
    " | 04 02 c3 a9"                                         // é
    " | 05 02 00 68 69"                                      // hi
    " | 06 19 0c e3 07"                                      // 25/12/2019
    " | 07 19 0c e3 07 08 05 09"                             // 2019-12-25 08:05:09
    " | 09 02 00 01 01 00 00 00 02 00 00 00"                 // array of 1 and 2
    " | 0a 02 00 00 00 aa bb"                                // two raw bytes
    " | 0b 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"  // 2001:db8::1
    " | 08 00 00";                                           // an empty list

std::unique_ptr<ZenList> everyValueList() {
  auto list = std::make_unique<ZenList>(11);
  const uint8_t raw[] = {0xAA, 0xBB};
  auto numbers = std::make_unique<ZenArray>(2, ZEN_TYPE_INT4);
  numbers->set(0, std::make_unique<ZenInt4>(1));
  numbers->set(1, std::make_unique<ZenInt4>(2));
  list->set(0, std::make_unique<ZenInet>(std::string("192.168.1.20")));
  list->set(1, std::make_unique<ZenInt4>(-2));
  list->set(2, std::make_unique<ZenBool>(2));
  list->set(3, std::make_unique<ZenString>("\xe9"));
  list->set(4, std::make_unique<ZenText>("hi"));
  list->set(5, std::make_unique<ZenDate>(25, 12, 2019));
  list->set(6, std::make_unique<ZenTimeStamp>(25, 12, 2019, 8, 5, 9));
  list->set(7, std::move(numbers));
  list->set(8, std::make_unique<ZenRaw>(raw, sizeof(raw)));
  list->set(9, std::make_unique<ZenInet6>(ZenInet(std::string("2001:db8::1"))));
  list->set(10, std::make_unique<ZenList>(0));
  return list;
}

std::vector<uint8_t> frameBytes(ZenMessage& frame) {
  return {frame.getBuffer(), frame.getBuffer() + frame.getLength() + 4};
}

// An incoming frame of the bytes as received, as the connection's reader makes it.
std::unique_ptr<ZenMessage> received(const std::vector<uint8_t>& wholeFrame) {
  return std::make_unique<ZenMessage>(wholeFrame);
}

}  // namespace

TEST(ZenMessage, WritesACall) {
  ZenList list(1);
  list.set(0, std::make_unique<ZenBool>(1));
  ZenMessage frame(0, 3, list);
  EXPECT_EQ(frame.getLength(), 7u);
  EXPECT_EQ(hexOf(frameBytes(frame)), "07 00 00 00 00 03 08 01 00 03 01");
  EXPECT_EQ(frame.getKind(), 0);
  ASSERT_NE(frame.getCode(), nullptr);
  EXPECT_EQ(frame.getCode()[0], 3);
}

TEST(ZenMessage, WritesEveryValue) {
  const auto list = everyValueList();
  ZenMessage frame(0, 0x2a, *list);
  EXPECT_EQ(hexOf(frameBytes(frame)), hexOf(hexBytes(kEveryValueCall)));
}

TEST(ZenMessage, ReadsEveryValue) {
  auto frame = received(hexBytes(kEveryValueCall));
  const std::shared_ptr<ZenCollection> root = frame->getRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getType(), ZEN_TYPE_LIST);
  ASSERT_EQ(root->getCount(), 11);
  EXPECT_EQ(root->toString(),
            "{ 192.168.1.20, 4294967294, true, \xc3\xa9, hi, 25/12/2019, 2019-12-25 08:05:09, { 1, 2 }, "
            "Raw data can not be printed, 2001:db8::1, {  } }");
  EXPECT_EQ(root->getAs<ZenInet>(0)->getIPv4(), 0xC0A80114u);
  EXPECT_EQ(root->getAs<ZenInt4>(1)->getValue(), -2);
  EXPECT_EQ(root->getAs<ZenBool>(2)->getValue(), 2);
  EXPECT_EQ(root->getAs<ZenString>(3)->toWide(), std::wstring(1, 0xE9));
  EXPECT_EQ(root->getAs<ZenText>(4)->getText(), "hi");
  const auto* date = root->getAs<ZenDate>(5);
  EXPECT_EQ(date->getType(), ZEN_TYPE_DATE);
  EXPECT_EQ(date->getDay(), 25);
  EXPECT_EQ(date->getMonth(), 12);
  EXPECT_EQ(date->getYear(), 2019);
  const auto* stamp = root->getAs<ZenTimeStamp>(6);
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->getSecond(), 9);
  const auto* numbers = root->getAs<ZenArray>(7);
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->getElementType(), ZEN_TYPE_INT4);
  EXPECT_EQ(numbers->getAs<ZenInt4>(1)->getValue(), 2);
  const auto* raw = root->getAs<ZenRaw>(8);
  ASSERT_EQ(raw->getSize(), 2u);
  EXPECT_EQ(raw->getData()[1], 0xBB);
  // An IPv6 body reads as an address under type code 0.
  const auto* address = root->getAs<ZenInet>(9);
  EXPECT_EQ(address->getType(), ZEN_TYPE_INET);
  EXPECT_EQ(address->getIPv6String(), "2001:db8::1");
  EXPECT_FALSE(address->hasIPv4());
  EXPECT_EQ(root->getAs<ZenList>(10)->getCount(), 0);
}

// A frame's values share memory that goes with the last of them: the root must stay whole after its frame and
// bytes are gone, items a caller puts into it in place of decoded ones go back where they came from, and a
// refused frame leaves nothing behind.
TEST(ZenMessage, ARootOutlivesItsFrame) {
  const size_t before = ZenValueArena::liveArenas();
  std::shared_ptr<ZenCollection> root = received(hexBytes(kEveryValueCall))->getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ZenValueArena::liveArenas(), before + 1);
  EXPECT_EQ(root->getAs<ZenText>(4)->getText(), "hi");
  EXPECT_EQ(root->getAs<ZenArray>(7)->getAs<ZenInt4>(1)->getValue(), 2);

  EXPECT_TRUE(root->set(4, std::make_unique<ZenText>("a text of the caller's, longer than a short one")));
  EXPECT_TRUE(root->set(1, std::unique_ptr<ZenMsgType>(new ZenInt4(7))));
  EXPECT_EQ(root->getAs<ZenInt4>(1)->getValue(), 7);
  root.reset();
  EXPECT_EQ(ZenValueArena::liveArenas(), before);

  std::vector<uint8_t> cut = hexBytes(kEveryValueCall);
  cut.resize(cut.size() - 4);
  cut[0] -= 4;
  const LogCapture log;
  EXPECT_EQ(received(cut)->getRoot(), nullptr);
  EXPECT_EQ(ZenValueArena::liveArenas(), before);
}

TEST(ZenMessage, ParsesAReply) {
  auto frame = received(hexBytes("08 00 00 00 01 00 03 08 01 00 03 01"));
  EXPECT_EQ(frame->getLength(), 8u);
  EXPECT_EQ(frame->getKind(), 1);
  ASSERT_NE(frame->getCode(), nullptr);
  EXPECT_EQ(frame->getCode()[0], 0);  // status
  EXPECT_EQ(frame->getCode()[1], 3);  // method
  const auto root = frame->getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getType(), ZEN_TYPE_LIST);
  ASSERT_EQ(root->getCount(), 1);
  ASSERT_NE(root->getAs<ZenBool>(0), nullptr);
  EXPECT_TRUE(root->getAs<ZenBool>(0)->isTrue());
  EXPECT_EQ(frame->getRoot(), root);
  frame.reset();
  EXPECT_EQ(root->getCount(), 1);  // the root outlives its frame
}

TEST(ZenMessage, ParsesANotificationInOrder) {
  // A time stamp takes exactly seven bytes; the next item follows right after them.
  auto frame = received(hexBytes("12 00 00 00 02 05 08 02 00 07 01 02 e4 07 03 04 05 01 2a 00 00 00"));
  EXPECT_EQ(frame->getKind(), 2);
  EXPECT_EQ(frame->getCode()[0], 5);
  const auto root = frame->getRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getCount(), 2);
  EXPECT_EQ(root->get(0)->toString(), "2020-02-01 03:04:05");
  EXPECT_EQ(root->getAs<ZenInt4>(1)->getValue(), 42);
}

TEST(ZenMessage, ReadsAnArrayRoot) {
  auto frame = received(hexBytes("08 00 00 00 02 07 09 02 00 03 01 00"));
  const auto root = frame->getRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getType(), ZEN_TYPE_ARRAY);
  EXPECT_EQ(root->toString(), "{ true, false }");
  EXPECT_EQ(root->getAs<ZenBool>(0)->getValue(), 1);
}

TEST(ZenMessage, ShortAndForeignFramesHaveNoRoot) {
  auto shortFrame = received(hexBytes("04 00 00 00 01 00 03 08"));
  EXPECT_EQ(shortFrame->getKind(), ZenMessage::kShortFrameKind);
  EXPECT_EQ(shortFrame->getCode(), nullptr);
  EXPECT_EQ(shortFrame->getRoot(), nullptr);

  ZenMessage empty(hexBytes("00 00 00 00"));
  EXPECT_EQ(empty.getLength(), 0u);
  EXPECT_EQ(empty.getBuffer(), nullptr);
  EXPECT_EQ(empty.getBody(), nullptr);
  EXPECT_EQ(empty.getKind(), ZenMessage::kShortFrameKind);
  EXPECT_EQ(empty.getRoot(), nullptr);

  // The property-list form belongs to the typed message protocol: no root, and nothing malformed.
  LogCapture log;
  auto propertyList = received(hexBytes("05 00 00 00 80 09 00 00 16"));
  EXPECT_EQ(propertyList->getKind(), 0x80);
  EXPECT_EQ(propertyList->getRoot(), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST(ZenMessage, IncomingFrameHoldsItsLength) {
  ZenMessage frame(hexBytes("02 00 00 00 01 02"));
  EXPECT_EQ(frame.getLength(), 2u);
  EXPECT_EQ(hexOf({frame.getBuffer(), 6}), "02 00 00 00 01 02");
  EXPECT_EQ(frame.getBody(), frame.getBuffer() + 4);
}

TEST(ZenMessage, OutgoingFrameReadsBackItsRoot) {
  const auto list = everyValueList();
  ZenMessage frame(0, 1, *list);
  const auto root = frame.getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->toString(), list->toString());
}

TEST(ZenMessage, AnArrayOfIPv6AddressesStaysOneAfterReading) {
  ZenArray addresses(1, ZEN_TYPE_INET6);
  addresses.set(0, std::make_unique<ZenInet6>(ZenInet(std::string("::ffff:10.0.0.1"))));
  ZenMessage sent(0, 1, addresses);
  const auto read = sent.getRoot();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->get(0)->getType(), ZEN_TYPE_INET);
  EXPECT_EQ(read->getAs<ZenInet>(0)->getIPv4String(), "10.0.0.1");
  ZenMessage again(0, 1, *read);
  EXPECT_EQ(hexOf(frameBytes(again)), hexOf(frameBytes(sent)));
}

namespace {

// A notification whose root list holds the bytes as a text of each kind: type code 4, then type code 5.
std::vector<uint8_t> textsNotification(const std::string& bytes) {
  std::vector<uint8_t> body{0x02, 0x00, ZEN_TYPE_LIST, 0x02, 0x00, ZEN_TYPE_STRING, static_cast<uint8_t>(bytes.size())};
  body.insert(body.end(), bytes.begin(), bytes.end());
  body.insert(body.end(), {ZEN_TYPE_TEXT, static_cast<uint8_t>(bytes.size()), 0x00});
  body.insert(body.end(), bytes.begin(), bytes.end());
  return body;
}

}  // namespace

// Texts are read a word at a time: a zero byte or a byte above 0x7f must count wherever it falls in a word, the
// last and partial one included.
TEST(ZenMessage, ReceivedTextsEndAtTheirFirstZeroByteWhereverItFalls) {
  for (size_t length = 0; length <= 20; ++length) {
    const std::string letters = std::string("abcdefghijklmnopqrstu").substr(0, length);
    for (size_t zero = 0; zero <= length; ++zero) {
      SCOPED_TRACE(testing::Message() << length << " bytes, zero at " << zero);
      std::string bytes = letters;
      if (zero < length) bytes[zero] = '\0';
      const auto root = ZenMessage::parseRoot(textsNotification(bytes));
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->getAs<ZenString>(0)->toUtf8(), letters.substr(0, zero));
      EXPECT_EQ(root->getAs<ZenText>(1)->getText(), letters.substr(0, zero));
    }
  }
}

TEST(ZenMessage, ReceivedTextsAreDecodedWhereverTheirFirstNonAsciiByteFalls) {
  for (size_t length = 1; length <= 20; ++length) {
    for (size_t position = 0; position < length; ++position) {
      SCOPED_TRACE(testing::Message() << length << " bytes, non-ASCII at " << position);
      // A byte that never leads a form becomes "?"; a whole two-byte form is kept as it came.
      std::string lone(length, 'a');
      lone[position] = '\xff';
      std::string expected = lone;
      expected[position] = '?';
      EXPECT_EQ(ZenMessage::parseRoot(textsNotification(lone))->getAs<ZenString>(0)->toUtf8(), expected);
      if (position + 1 < length) {
        std::string form = lone;
        form[position + 1] = '\xa9';
        form[position] = '\xc3';
        EXPECT_EQ(ZenMessage::parseRoot(textsNotification(form))->getAs<ZenString>(0)->toUtf8(), form);
      }
    }
  }
}

// The zero byte and the bytes above 0x7f are found in the same pass: only those before the zero count.
TEST(ZenMessage, ReceivedTextsIgnoreWhatFollowsTheirFirstZeroByte) {
  for (size_t length = 2; length <= 20; ++length) {
    for (size_t zero = 0; zero < length; ++zero) {
      for (size_t position = 0; position < length; ++position) {
        if (position == zero) continue;
        SCOPED_TRACE(testing::Message() << length << " bytes, zero at " << zero << ", 0xff at " << position);
        std::string bytes(length, 'a');
        bytes[zero] = '\0';
        bytes[position] = '\xff';
        std::string expected(zero, 'a');
        if (position < zero) expected[position] = '?';
        EXPECT_EQ(ZenMessage::parseRoot(textsNotification(bytes))->getAs<ZenString>(0)->toUtf8(), expected);
      }
    }
  }
}

// Well-formed UTF-8 is kept as it came and anything else is decoded, which never gives the same bytes back. The
// check skips ASCII a word at a time, so a form must be judged wherever it falls: across two words, in the last
// word that overlaps the one before, cut short by the end.
TEST(ZenMessage, ReceivedTextsKeepOnlyWellFormedUtf8AsItCame) {
  struct FormCase {
    const char* label;
    std::string bytes;
    bool wellFormed;
  };
  const FormCase forms[] = {
      {"two bytes", "\xc3\xa9", true},
      {"lowest two-byte form", "\xc2\x80", true},
      {"highest two-byte form", "\xdf\xbf", true},
      {"three bytes", "\xe2\x82\xac", true},
      {"lowest three-byte form", "\xe0\xa0\x80", true},
      {"last before the surrogates", "\xed\x9f\xbf", true},
      {"first after the surrogates", "\xee\x80\x80", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"lowest four-byte form", "\xf0\x90\x80\x80", true},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"two forms in a row", "\xc3\xbc\xe2\x82\xac", true},
      {"overlong two-byte form", "\xc1\xbf", false},
      {"overlong three-byte form", "\xe0\x9f\xbf", false},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf", false},
      {"high surrogate", "\xed\xa0\x80", false},
      {"low surrogate", "\xed\xbf\xbf", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead beyond U+10FFFF", "\xf5\x80\x80\x80", false},
      {"five-byte form", "\xf8\x88\x80\x80\x80", false},
      {"lone follower", "\x80", false},
      {"ASCII in place of the last follower", "\xe2\x82z", false},
      {"a lead in place of a follower", "\xc3\xc3\xa9", false},
      {"a good form, then a lone follower", "\xc3\xa9\xbf", false},
  };
  const std::string letters = "abcdefghijklmnopq";
  for (const FormCase& form : forms) {
    for (size_t before = 0; before <= 16; ++before) {
      for (size_t after = 0; after <= 9; ++after) {
        SCOPED_TRACE(testing::Message() << form.label << " after " << before << " letters, before " << after);
        const std::string bytes = letters.substr(0, before) + form.bytes + letters.substr(0, after);
        const auto text = ZenMessage::parseRoot(textsNotification(bytes))->getAs<ZenString>(0)->toUtf8();
        EXPECT_EQ(text == bytes, form.wellFormed);
      }
      if (!form.wellFormed) continue;
      for (size_t cut = 1; cut < form.bytes.size(); ++cut) {
        // A cut between two forms leaves whole forms.
        if ((static_cast<uint8_t>(form.bytes[cut]) & 0xC0) != 0x80) continue;
        SCOPED_TRACE(testing::Message() << form.label << " after " << before << " letters, cut to " << cut);
        const std::string bytes = letters.substr(0, before) + form.bytes.substr(0, cut);
        EXPECT_NE(ZenMessage::parseRoot(textsNotification(bytes))->getAs<ZenString>(0)->toUtf8(), bytes);
      }
    }
  }
}

// A decoded text may keep its bytes in its frame's memory: what a caller takes from it must not.
TEST(ZenMessage, TextsTakenFromADecodedFrameOutliveIt) {
  const size_t before = ZenValueArena::liveArenas();
  const std::string longText = "a text long enough to be kept out of a short string";
  std::vector<uint8_t> body{0x02, 0x00, ZEN_TYPE_LIST, 0x03, 0x00};
  for (const std::string& bytes : {longText, std::string("short"), std::string("\xed\xa0\xbd")}) {
    body.insert(body.end(), {ZEN_TYPE_STRING, static_cast<uint8_t>(bytes.size())});
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  std::shared_ptr<ZenCollection> root = ZenMessage::parseRoot(body);
  ASSERT_NE(root, nullptr);
  const ZenString copied(*root->getAs<ZenString>(0));
  ZenString assigned("something else");
  assigned = *root->getAs<ZenString>(1);
  ZenString movedFromACopy(ZenString(*root->getAs<ZenString>(0)));
  ZenString read;
  read.setFromValue(*root->getAs<ZenString>(0));
  // An unpaired surrogate keeps its unit in the copy.
  const ZenString surrogate(*root->getAs<ZenString>(2));
  root.reset();
  EXPECT_EQ(ZenValueArena::liveArenas(), before);

  EXPECT_EQ(copied.toUtf8(), longText);
  EXPECT_EQ(assigned.toUtf8(), "short");
  EXPECT_EQ(movedFromACopy.toUtf8(), longText);
  EXPECT_EQ(read.toUtf8(), longText);
  EXPECT_EQ(surrogate.toWide(), std::wstring(1, static_cast<wchar_t>(0xD83D)));
  EXPECT_EQ(surrogate.toUtf8(), "?");
}

// A caller's own list reads frames in place: each read's items live in that read's memory, which goes with them.
TEST(ZenMessage, ACallersListReadsFramesOneAfterTheOther) {
  const size_t before = ZenValueArena::liveArenas();
  ZenList list(0);
  const std::vector<uint8_t> first = hexBytes("02 00 01 05 00 00 00 04 05 66 69 72 73 74");
  const std::vector<uint8_t> second = hexBytes("01 00 08 01 00 03 01");
  {
    ZenFrameReader in(first);
    list.read(in);
  }
  EXPECT_EQ(ZenValueArena::liveArenas(), before + 1);
  EXPECT_EQ(list.toString(), "{ 5, first }");
  EXPECT_TRUE(list.set(0, std::make_unique<ZenInt4>(6)));
  {
    ZenFrameReader in(second);
    list.read(in);
  }
  EXPECT_EQ(ZenValueArena::liveArenas(), before + 1);
  EXPECT_EQ(list.toString(), "{ { true } }");
  {
    const std::vector<uint8_t> empty = hexBytes("00 00");
    ZenFrameReader in(empty);
    list.read(in);
  }
  EXPECT_EQ(ZenValueArena::liveArenas(), before);
  EXPECT_EQ(list.getCount(), 0);
}
