#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Texts longer than this never match: the standard library's matcher recurses once per character and would
// exhaust the stack on texts of some ten thousand characters and more.
inline constexpr size_t kLongestMatchedText = 1024;

// Whether the regular expression (ECMAScript grammar) matches the whole text, ignoring case. A pattern that does
// not compile matches nothing.
bool matchesWholeText(const std::string& pattern, const std::string& text);

}  // namespace platform
