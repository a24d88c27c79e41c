/*
 * Checks how strings turn bytes into UTF-16 units and back, and how they compare and take over
 * other values. Tables pair input bytes with the expected units and the UTF-8 written out again,
 * for the constructor and then for fromUtf8. The two differ on malformed input: the constructor
 * falls back to Latin-1, while fromUtf8 replaces or loosely decodes the bad forms.
 */
#include "ZenString.h"

#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenInt4.h"
#include "ZenText.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// Builds the text from numeric units, so surrogates can be given singly or as a pair.
std::wstring units(std::initializer_list<wchar_t> list) { return std::wstring(list); }

// The input bytes, the units they must become and the UTF-8 expected back, which may differ from
// the input.
struct ConversionCase {
  const char* label;
  std::string bytes;
  std::wstring units;
  std::string utf8;
};

}  // namespace

// One malformed form makes the whole text Latin-1: "a\xc3" becomes the units 0x61 and 0xC3, and
// 0xC3 is written back as the two bytes c3 83.
TEST(ZenString, NarrowTextIsAsciiUtf8OrLatin1) {
  const ConversionCase cases[] = {
      {"ascii", "abc", L"abc", "abc"},
      {"empty", "", L"", ""},
      {"utf-8", "\xc3\xa9", units({0xE9}), "\xc3\xa9"},
      {"latin-1", "\xe9", units({0xE9}), "\xc3\xa9"},
      {"latin-1 word", "caf\xe9", units({'c', 'a', 'f', 0xE9}), "caf\xc3\xa9"},
      {"cut utf-8 form is latin-1", "a\xc3", units({'a', 0xC3}), "a\xc3\x83"},
      {"surrogate pair", "\xf0\x9f\x98\x80", units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"},
      {"byte-order mark",
       "\xef\xbb\xbf"
       "a",
       L"a", "a"},
  };
  for (const ConversionCase& c : cases) {
    const ZenString text(c.bytes);
    EXPECT_EQ(text.toWide(), c.units) << c.label;
    EXPECT_EQ(text.toUtf8(), c.utf8) << c.label;
    EXPECT_EQ(text.toString(), c.utf8) << c.label;
    EXPECT_EQ(text.getUtf8Size(), c.utf8.size()) << c.label;
    EXPECT_EQ(text.getType(), ZEN_TYPE_STRING) << c.label;
  }
}

TEST(ZenString, FromUtf8ReplacesWhatCannotBeDecoded) {
  const ConversionCase cases[] = {
      {"continuation byte in lead position",
       "a\x80"
       "b",
       L"a?b", "a?b"},
      {"bytes that never lead", "\xfe\xff", L"??", "??"},
      {"leading byte-order mark",
       "\xef\xbb\xbf"
       "a",
       L"a", "a"},
      {"later byte-order mark stays", "a\xef\xbb\xbf", units({'a', 0xFEFF}), "a\xef\xbb\xbf"},
      {"form cut short by the end", "a\xe2\x82", L"a?", "a?"},
      {"beyond U+10FFFF",
       "\xf4\x90\x80\x80"
       "b",
       L"?b", "?b"},
      {"five-byte form", "\xf8\x88\x80\x80\x80", L"?", "?"},
      {"following bytes give their low bits", "\xc3\x41", units({0xC1}), "\xc3\x81"},
      {"pair from a four-byte form", "\xf0\x9f\x98\x80", units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"},
      {"pair from two three-byte forms", "\xed\xa0\xbd\xed\xb8\x80", units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"},
      {"unpaired high surrogate",
       "\xed\xa0\xbd"
       "a",
       units({0xD83D, 'a'}), "?a"},
      {"unpaired low surrogate", "a\xed\xb8\x80", units({'a', 0xDE00}), "a?"},
      {"two byte-order marks keep the second", "\xef\xbb\xbf\xef\xbb\xbf", units({0xFEFF}), "\xef\xbb\xbf"},
      {"overlong form", "\xc1\x81", L"A", "A"},
  };
  for (const ConversionCase& c : cases) {
    // Following bytes are not checked for their marker bits. For c3 41 the low bits 3 and 1 give 3
    // * 64 + 1 = 0xC1, and the overlong c1 81 gives 64 + 1 = 0x41, the letter A.
    const ZenString text = ZenString::fromUtf8(c.bytes);
    EXPECT_EQ(text.toWide(), c.units) << c.label;
    // An unpaired surrogate is kept as a unit but has no UTF-8 form, so it comes out as a question
    // mark here.
    EXPECT_EQ(text.toUtf8(), c.utf8) << c.label;
    EXPECT_EQ(text.getUtf8Size(), c.utf8.size()) << c.label;
  }
}

TEST(ZenString, Latin1KeepsTheLowByteOfEachUnit) {
  // The euro sign is U+20AC, so its low byte AC is what remains.
  EXPECT_EQ(ZenString::fromUtf8("A\xc3\xa9\xe2\x82\xac").toLatin1(), "\x41\xe9\xac");
}

TEST(ZenString, ComparesUnits) {
  EXPECT_EQ(ZenString("abc"), ZenString("abc"));
  EXPECT_FALSE(ZenString("abc") == ZenString("ab"));
  EXPECT_EQ(ZenString("\xe9"), ZenString("\xc3\xa9"));
  ZenString copy;
  copy = ZenString("x");
  EXPECT_EQ(copy, ZenString::fromUtf8("x"));

  // Texts whose UTF-8 forms agree but whose units differ are different texts.
  EXPECT_FALSE(ZenString::fromUtf8("\xed\xa0\xbd") == ZenString("?"));
  // Only the first byte-order mark is dropped, so the left text holds one unit and the right one
  // is empty.
  EXPECT_FALSE(ZenString::fromUtf8("\xef\xbb\xbf\xef\xbb\xbf") == ZenString::fromUtf8("\xef\xbb\xbf"));
  EXPECT_EQ(ZenString::fromUtf8("\xed\xa0\xbd"), ZenString::fromUtf8("\xed\xa0\xbd"));
  EXPECT_EQ(ZenString::fromUtf8("\xc1\x81"), ZenString("A"));
}

TEST(ZenString, SetFromValueReadsAnyValuesText) {
  ZenString text("old");
  text.setFromValue(ZenInt4(42));
  EXPECT_EQ(text.toWide(), L"42");
  text.setFromValue(ZenBool(1));
  EXPECT_EQ(text.toWide(), L"true");
  // The numbers appear in the order given, with day and month padded to two digits.
  text.setFromValue(ZenDate(5, 3, 2019));
  EXPECT_EQ(text.toWide(), L"05/03/2019");
  text.setFromValue(ZenText("caf\xc3\xa9"));
  EXPECT_EQ(text.toWide(), units({'c', 'a', 'f', 0xE9}));
  text.setFromValue(ZenString("\xf0\x9f\x98\x80"));
  EXPECT_EQ(text.toWide(), units({0xD83D, 0xDE00}));
}
