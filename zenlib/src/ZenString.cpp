#include "ZenString.h"

#include "ZenHelpers.h"

#include <algorithm>
#include <iterator>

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

// Whether decoding the bytes and encoding the units again gives the same bytes: shortest forms of code points up
// to U+10FFFF that are not surrogates, and no byte-order mark first (decoding drops it).
bool isCanonicalUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return false;
  for (size_t index = 0; index < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[index]);
    if (lead < 0x80) {
      ++index;
      continue;
    }
    size_t following;
    uint32_t codePoint;
    if ((lead & 0xE0) == 0xC0) {
      following = 1;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      following = 2;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      following = 3;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (following >= bytes.size() - index) return false;
    for (size_t next = index + 1; next <= index + following; ++next) {
      const auto byte = static_cast<uint8_t>(bytes[next]);
      if ((byte & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    if (utf8Length(codePoint) != following + 1 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    index += following + 1;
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

ZenString::~ZenString() = default;

ZenString ZenString::fromUtf8(std::string_view bytes) {
  ZenString text;
  if (isCanonicalUtf8(bytes)) {
    text.utf8.assign(bytes);
  } else {
    text.assignUnits(decodeUtf8<Units>(bytes));
  }
  return text;
}

void ZenString::setFromValue(const ZenMsgType& value) { *this = fromUtf8(value.toString()); }

void ZenString::assignUnits(Units decoded) {
  utf8.clear();
  encodeUnits(decoded, std::back_inserter(utf8));
  keepsUnits = !roundTrips(decoded);
  exactUnits = keepsUnits ? std::move(decoded) : Units();
}

bool ZenString::operator==(const ZenString& other) const {
  if (!keepsUnits && !other.keepsUnits) return utf8 == other.utf8;
  return toWide() == other.toWide();
}

std::wstring ZenString::toWide() const {
  if (keepsUnits) return exactUnits;
  return decodeUtf8<Units>(utf8, false);
}

std::string ZenString::toLatin1() const {
  const Units units = toWide();
  std::string bytes(units.size(), '\0');
  for (size_t index = 0; index < units.size(); ++index) bytes[index] = static_cast<char>(units[index] & 0xFF);
  return bytes;
}

void ZenString::encodeUtf8(uint8_t* out) const { std::copy(utf8.begin(), utf8.end(), out); }
