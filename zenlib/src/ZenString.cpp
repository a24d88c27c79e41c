#include "ZenString.h"

#include "ZenHelpers.h"
#include "ZenValueArena.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

constexpr wchar_t kReplacement = L'?';
constexpr wchar_t kByteOrderMark = 0xFEFF;

// The number of bytes that follow a lead byte (forms of 2 to 6 bytes), or -1 for a byte that cannot lead.
int followingBytes(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  if ((lead & 0xFC) == 0xF8) return 4;
  if ((lead & 0xFE) == 0xFC) return 5;
  return -1;
}

template <class Units>
Units decodeUtf8(std::string_view bytes, bool dropByteOrderMark = true) {
  // No form gives more units than it has bytes: the units are written in place and the rest cut off.
  Units units(bytes.size(), L'\0');
  wchar_t* out = units.data();
  for (size_t index = 0; index < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[index++]);
    if (lead < 0x80) {
      *out++ = lead;
      continue;
    }
    const int following = followingBytes(lead);
    if (following < 0) {
      *out++ = kReplacement;
      continue;
    }
    uint32_t codePoint = lead & (0x3F >> following);
    if (static_cast<size_t>(following) > bytes.size() - index) {
      // A form cut short by the end: its bytes make one "?".
      *out++ = kReplacement;
      break;
    }
    // The following bytes give their low six bits whatever their high bits are.
    for (const size_t end = index + following; index < end; ++index)
      codePoint = (codePoint << 6) | (static_cast<uint8_t>(bytes[index]) & 0x3F);
    if (codePoint < 0x10000) {
      *out++ = static_cast<wchar_t>(codePoint);
    } else if (codePoint <= 0x10FFFF) {
      *out++ = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      *out++ = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      *out++ = kReplacement;
    }
  }
  units.resize(static_cast<size_t>(out - units.data()));
  if (dropByteOrderMark && !units.empty() && units.front() == kByteOrderMark) units.erase(0, 1);
  return units;
}

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls emit with each code point of the units: a surrogate pair joined, an unpaired surrogate as "?".
template <typename Emit>
void forEachCodePoint(std::wstring_view units, Emit emit) {
  for (size_t index = 0; index < units.size(); ++index) {
    const auto unit = static_cast<uint32_t>(units[index]);
    if (isHighSurrogate(unit) && index + 1 < units.size() && isLowSurrogate(static_cast<uint32_t>(units[index + 1]))) {
      emit(0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(units[++index]) - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      emit(static_cast<uint32_t>(kReplacement));
    } else {
      emit(unit);
    }
  }
}

size_t utf8Length(uint32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

template <typename Out>
void encodeUnits(std::wstring_view units, Out out) {
  forEachCodePoint(units, [&out](uint32_t codePoint) {
    switch (utf8Length(codePoint)) {
      case 1:
        *out++ = static_cast<uint8_t>(codePoint);
        return;
      case 2:
        *out++ = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        break;
      case 3:
        *out++ = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        break;
      default:
        *out++ = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        break;
    }
    *out++ = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
  });
}

constexpr uint64_t kHighBits = 0x8080808080808080;

// Byte i of the text is byte i of the word.
uint64_t loadWord(const char* bytes) { return boost::endian::load_little_u64(reinterpret_cast<const uint8_t*>(bytes)); }

// Where the first byte above 0x7f at or after the index is, or the size when there is none: a word at a time,
// the last word overlapping the one before.
size_t nextNonAscii(std::string_view bytes, size_t index) {
  constexpr size_t kWord = sizeof(uint64_t);
  for (; bytes.size() - index >= kWord; index += kWord) {
    if (const uint64_t high = loadWord(bytes.data() + index) & kHighBits) return index + std::countr_zero(high) / 8;
  }
  if (index == bytes.size()) return index;
  if (bytes.size() < kWord) {
    while (index < bytes.size() && static_cast<uint8_t>(bytes[index]) < 0x80) ++index;
    return index;
  }
  const size_t last = bytes.size() - kWord;
  // Bytes ahead of the index were looked at already.
  const unsigned checked = static_cast<unsigned>(index - last) * 8;
  const uint64_t high = (loadWord(bytes.data() + last) & kHighBits) >> checked << checked;
  return high ? last + std::countr_zero(high) / 8 : bytes.size();
}

// The length of the well-formed form that starts at the index (shortest form, no surrogate, at most U+10FFFF),
// 0 when the bytes there are none. The lead byte tells the length and the range its first follower must lie in.
size_t wellFormedLength(std::string_view bytes, size_t index) {
  const auto lead = static_cast<uint8_t>(bytes[index]);
  if (lead < 0xC2 || lead > 0xF4) return 0;
  const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  const uint8_t lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const uint8_t highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (length > bytes.size() - index) return 0;
  const auto first = static_cast<uint8_t>(bytes[index + 1]);
  if (first < lowest || first > highest) return 0;
  for (size_t next = index + 2; next < index + length; ++next) {
    if ((static_cast<uint8_t>(bytes[next]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Whether decoding the bytes and encoding the units again gives the same bytes: shortest forms of code points up
// to U+10FFFF that are not surrogates, and no byte-order mark first (decoding drops it).
bool isCanonicalUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return false;
  for (size_t index = nextNonAscii(bytes, 0); index < bytes.size(); index = nextNonAscii(bytes, index)) {
    const size_t length = wellFormedLength(bytes, index);
    if (length == 0) return false;
    index += length;
  }
  return true;
}

// Whether the UTF-8 form of the units decodes to them again.
bool roundTrips(std::wstring_view units) {
  if (!units.empty() && units.front() == kByteOrderMark) return false;
  for (size_t index = 0; index < units.size(); ++index) {
    const auto unit = static_cast<uint32_t>(units[index]);
    if (isHighSurrogate(unit) && index + 1 < units.size() && isLowSurrogate(static_cast<uint32_t>(units[index + 1]))) {
      ++index;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      return false;
    }
  }
  return true;
}

}  // namespace

ZenString::ZenString(std::string_view bytes) : ZenMsgType(ZEN_TYPE_STRING) {
  if (detectUtf8(std::string(bytes)) == 1) {
    *this = fromUtf8(bytes);
    return;
  }
  // ASCII, or bytes taken as ISO 8859-1: each byte is the unit of the same value.
  Units units(bytes.size(), L'\0');
  for (size_t index = 0; index < bytes.size(); ++index) units[index] = static_cast<uint8_t>(bytes[index]);
  assignUnits(std::move(units));
}

ZenString::ZenString(const ZenString& other) : ZenMsgType(other) {
  if (other.utf8.empty() && !other.exactUnits()) return;
  owned = std::make_unique<Owned>(Owned{std::string(other.utf8), other.owned ? other.owned->exactUnits : std::nullopt});
  utf8 = owned->bytes;
}

ZenString::ZenString(ZenString&& other) : ZenMsgType(std::move(other)) { take(other); }

ZenString& ZenString::operator=(const ZenString& other) {
  if (this != &other) *this = ZenString(other);
  return *this;
}

ZenString& ZenString::operator=(ZenString&& other) {
  if (this != &other) take(other);
  return *this;
}

ZenString::~ZenString() = default;

void ZenString::take(ZenString& other) {
  if (other.owned || other.utf8.empty()) {
    owned = std::move(other.owned);
    utf8 = std::exchange(other.utf8, std::string_view());
  } else {
    // Bytes stored after a value in an arena stay with it.
    *this = ZenString(other);
  }
}

ZenString ZenString::fromUtf8(std::string_view bytes) {
  ZenString text;
  if (isCanonicalUtf8(bytes)) {
    if (!bytes.empty()) {
      text.owned = std::make_unique<Owned>(Owned{std::string(bytes), std::nullopt});
      text.utf8 = text.owned->bytes;
    }
  } else {
    text.assignUnits(decodeUtf8<Units>(bytes));
  }
  return text;
}

std::unique_ptr<ZenString> ZenString::fromReceivedUtf8(std::string_view bytes, ZenValueArena& arena) {
  if (!isCanonicalUtf8(bytes)) return std::unique_ptr<ZenString>(new (arena) ZenString(fromUtf8(bytes)));
  return std::unique_ptr<ZenString>(new (arena, bytes.size()) ZenString(StoredAfter{}, bytes));
}

void ZenString::setFromValue(const ZenMsgType& value) { *this = fromUtf8(value.toString()); }

void ZenString::assignUnits(Units decoded) {
  auto text = std::make_unique<Owned>();
  encodeUnits(decoded, std::back_inserter(text->bytes));
  if (!roundTrips(decoded)) text->exactUnits = std::move(decoded);
  owned = std::move(text);
  utf8 = owned->bytes;
}

bool ZenString::operator==(const ZenString& other) const {
  if (!exactUnits() && !other.exactUnits()) return utf8 == other.utf8;
  return toWide() == other.toWide();
}

std::wstring ZenString::toWide() const {
  if (const Units* units = exactUnits()) return *units;
  return decodeUtf8<Units>(utf8, false);
}

std::string ZenString::toLatin1() const {
  const Units units = toWide();
  std::string bytes(units.size(), '\0');
  for (size_t index = 0; index < units.size(); ++index) bytes[index] = static_cast<char>(units[index] & 0xFF);
  return bytes;
}

void ZenString::encodeUtf8(uint8_t* out) const { std::copy(utf8.begin(), utf8.end(), out); }
