/*
 * Refuses a control character anywhere in the name, then cuts after the last slash: "a/b.pdf"
 * gives "b.pdf", while "a/" and "a/.." give none.
 */
#include "ReceivedFileName.h"

#include <algorithm>

std::optional<std::string> receivedFileName(std::string_view name) {
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (control) return std::nullopt;
  const size_t slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}
