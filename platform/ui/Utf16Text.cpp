/*
 * Counts UTF-16 units by walking the bytes sequence by sequence, without converting them.
 */
#include "Utf16Text.h"

#include <cstdint>

namespace ui {

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  size_t index = 0;
  while (index < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[index]);
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC2) {
      length = 2;
    }
    bool valid = index + length <= utf8.size();
    for (size_t i = 1; valid && i < length; ++i) valid = (static_cast<uint8_t>(utf8[index + i]) & 0xC0) == 0x80;
    // A broken sequence advances by one byte only, so E2 82 at the end of a text counts 2.
    if (!valid) length = 1;
    // Only four-byte sequences need a surrogate pair: "a" followed by U+1F600 is 5 bytes and gives
    // 1 + 2 = 3.
    units += (valid && length == 4) ? 2 : 1;
    index += length;
  }
  return units;
}

}  // namespace ui
