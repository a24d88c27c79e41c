#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

// Copies the text and its NUL into a caller's buffer, cut to its capacity; a null buffer or a capacity of 0 is
// skipped.
inline void copyText(const std::string& text, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  const size_t count = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
}
