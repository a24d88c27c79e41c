#pragma once

#include <string>

// Texts read as numbers and booleans the way the platform's stored values and replies are read.
namespace platform {

// True when the text begins, after blanks, a sign and zeros, with Y, y, T, t or a digit 1 to 9.
bool textReadsAsTrue(const std::string& text);

// The integer at the start of the text after blanks and a sign, clamped to the int range; 0 without one.
int leadingInteger(const std::string& text);

}  // namespace platform
