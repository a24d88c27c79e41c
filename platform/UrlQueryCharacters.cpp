/*
 * Compares with plain ASCII ranges, so the locale has no say, then with a list of marks that
 * leaves out the percent sign.
 */
#include "UrlQueryCharacters.h"

#include <string_view>

namespace platform {

bool isUrlQueryCharacter(char character) {
  constexpr std::string_view kMarks = "!$&'()*+,-./:;=?@_~";
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || (character != '\0' && kMarks.find(character) != kMarks.npos);
}

}  // namespace platform
