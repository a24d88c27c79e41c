#pragma once

#include <cstddef>
#include <string_view>

namespace ui {

// A range of a text in UTF-16 code units, as text-editing hooks count them.
struct Utf16Range {
  size_t location = 0;
  size_t length = 0;

  bool operator==(const Utf16Range&) const = default;
};

// The length of a UTF-8 text in UTF-16 code units: characters beyond the basic plane count 2. A byte that does
// not start a valid sequence counts as one replacement character.
size_t utf16Length(std::string_view utf8);

}  // namespace ui
