/*
 * Checks the length before any matching, then compiles the pattern anew on each call; an error
 * thrown while matching also counts as no match.
 */
#include "WholeTextMatch.h"

#include <regex>

namespace platform {

bool matchesWholeText(const std::string& pattern, const std::string& text) {
  if (text.size() > kLongestMatchedText) return false;
  try {
    return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript | std::regex::icase));
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace platform
