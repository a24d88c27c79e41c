/*
 * Both readers skip blanks and one sign with the same helper; one then judges the first character
 * after the zeros, the other adds up a run of digits.
 */
#include "TextValues.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace platform {
namespace {

// Skips blanks, then a sign; tells whether the sign was a minus.
size_t skipBlanksAndSign(const std::string& text, bool& negative) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  return at;
}

}  // namespace

bool textReadsAsTrue(const std::string& text) {
  bool negative;
  size_t at = skipBlanksAndSign(text, negative);
  while (at < text.size() && text[at] == '0') ++at;
  if (at == text.size()) return false;
  const char first = text[at];
  // A text such as 0.5 is false, because the dot is what follows the zeros.
  return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

int leadingInteger(const std::string& text) {
  bool negative;
  long long value = 0;
  for (size_t at = skipBlanksAndSign(text, negative);
       at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    // Capped after each digit so that a long run cannot overflow. The cap is 2147483648, one above
    // INT_MAX, so that -2147483648 can still be reached; without the minus the last line brings it
    // down to 2147483647.
    value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) return static_cast<int>(std::max<long long>(-value, INT_MIN));
  return static_cast<int>(std::min<long long>(value, INT_MAX));
}

}  // namespace platform
