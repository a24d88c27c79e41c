/*
 * Splits text into lines once per change and estimates its size from the line count and the
 * longest line, without measuring a font. Label hands its text to TextLayout and redraws only when
 * that reports a change.
 */
#include "Label.h"

#include "Utf16Text.h"

#include <algorithm>

namespace ui {

bool TextLayout::setText(std::string text) {
  // While layoutCount is zero even unchanged text is laid out, so empty text still gets its one
  // empty line.
  if (layoutCount > 0 && text == shown) return false;
  shown = std::move(text);
  lines.clear();
  widest = 0;
  size_t start = 0;
  while (true) {
    const size_t end = shown.find('\n', start);
    const size_t length = (end == std::string::npos ? shown.size() : end) - start;
    lines.emplace_back(start, length);
    widest = std::max(widest, utf16Length(std::string_view(shown).substr(start, length)));
    // The last line is stored before this test, so "a\n" gives two lines, the second empty.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ++layoutCount;
  return true;
}

std::string_view TextLayout::line(size_t index) const {
  const auto& [start, length] = lines.at(index);
  return std::string_view(shown).substr(start, length);
}

Size TextLayout::estimatedSize(double fontSize) const {
  // Two lines, the longest of 10 units, at font size 10 give 60 by 24.
  return {static_cast<double>(widest) * fontSize * 0.6, static_cast<double>(lines.size()) * fontSize * 1.2};
}

Size estimatedTextSize(const std::string& text, double fontSize) { return TextLayout(text).estimatedSize(fontSize); }

void Label::setText(std::string value) {
  requireMain("Label::setText");
  if (layout.setText(std::move(value))) setNeedsDisplay();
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

Size Label::sizeThatFits(Size) const { return layout.estimatedSize(pointSize); }

}  // namespace ui
