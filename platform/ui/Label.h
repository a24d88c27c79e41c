#pragma once

#include "View.h"

#include <string>

namespace ui {

enum class TextAlignment { kLeft, kCenter, kRight };

class Label : public View {
 public:
  using View::View;

  const std::string& text() const { return labelText; }
  void setText(std::string value);
  const Color& textColor() const { return color; }
  void setTextColor(Color value);
  double fontSize() const { return pointSize; }
  void setFontSize(double value);
  bool isBold() const { return bold; }
  void setBold(bool value) { bold = value; }
  TextAlignment textAlignment() const { return alignment; }
  void setTextAlignment(TextAlignment value) { alignment = value; }
  // 0 for as many lines as the text needs.
  int numberOfLines() const { return lines; }
  void setNumberOfLines(int value) { lines = value; }

  // An estimate: the widest line at 0.6 of the font size per character, one font size and a fifth per line.
  Size sizeThatFits(Size available) const override;
  uint64_t accessibilityTraits() const override { return accessibility::kTraitStaticText; }

 private:
  std::string labelText;
  Color color = Color::black();
  double pointSize = 17;
  bool bold = false;
  TextAlignment alignment = TextAlignment::kLeft;
  int lines = 1;
};

// The estimated size of a text in lines at a font size; shared by the views that show text.
Size estimatedTextSize(const std::string& text, double fontSize);

}  // namespace ui
