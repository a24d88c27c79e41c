#include "Label.h"

#include "Utf16Text.h"

#include <algorithm>

namespace ui {

Size estimatedTextSize(const std::string& text, double fontSize) {
  size_t widest = 0;
  size_t lineCount = 1;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    widest = std::max(widest, utf16Length(line));
    if (end == std::string::npos) break;
    ++lineCount;
    start = end + 1;
  }
  return {static_cast<double>(widest) * fontSize * 0.6, static_cast<double>(lineCount) * fontSize * 1.2};
}

void Label::setText(std::string value) {
  requireMain("Label::setText");
  labelText = std::move(value);
  setNeedsDisplay();
}

void Label::setTextColor(Color value) {
  requireMain("Label::setTextColor");
  color = value;
  setNeedsDisplay();
}

void Label::setFontSize(double value) {
  requireMain("Label::setFontSize");
  if (value > 0) pointSize = value;
}

Size Label::sizeThatFits(Size) const { return estimatedTextSize(labelText, pointSize); }

}  // namespace ui
