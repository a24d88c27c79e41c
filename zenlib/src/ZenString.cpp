#include "ZenString.h"

#include "ZenHelpers.h"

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
Units decodeUtf8(std::string_view bytes) {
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
  if (!units.empty() && units.front() == kByteOrderMark) units.erase(0, 1);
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

}  // namespace

ZenString::ZenString(std::string_view bytes) : ZenMsgType(ZEN_TYPE_STRING) {
  if (detectUtf8(std::string(bytes)) == 1) {
    units = decodeUtf8<Units>(bytes);
    return;
  }
  // ASCII, or bytes taken as ISO 8859-1: each byte is the unit of the same value.
  units.assign(bytes.size(), L'\0');
  for (size_t index = 0; index < bytes.size(); ++index) units[index] = static_cast<uint8_t>(bytes[index]);
}

ZenString::~ZenString() = default;

ZenString ZenString::fromUtf8(std::string_view bytes) {
  ZenString text;
  text.units = decodeUtf8<Units>(bytes);
  return text;
}

void ZenString::setFromValue(const ZenMsgType& value) { units = decodeUtf8<Units>(value.toString()); }

std::string ZenString::toUtf8() const {
  std::string bytes(getUtf8Size(), '\0');
  encodeUtf8(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

std::string ZenString::toLatin1() const {
  std::string bytes(units.size(), '\0');
  for (size_t index = 0; index < units.size(); ++index) bytes[index] = static_cast<char>(units[index] & 0xFF);
  return bytes;
}

size_t ZenString::getUtf8Size() const {
  size_t size = 0;
  forEachCodePoint(units, [&size](uint32_t codePoint) { size += utf8Length(codePoint); });
  return size;
}

void ZenString::encodeUtf8(uint8_t* out) const {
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
