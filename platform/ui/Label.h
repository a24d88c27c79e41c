#pragma once

#include "View.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

enum class TextAlignment { kLeft, kCenter, kRight };

// A text split into its lines and measured once: a view that shows it again and again makes no pass over it.
class TextLayout {
 public:
  TextLayout() = default;
  explicit TextLayout(std::string text) { setText(std::move(text)); }

  // Lays the text out again only when it changed; true when it did.
  bool setText(std::string text);
  const std::string& text() const { return shown; }
  size_t lineCount() const { return lines.size(); }
  std::string_view line(size_t index) const;
  // An estimate: the widest line at 0.6 of the font size per character, one font size and a fifth per line.
  Size estimatedSize(double fontSize) const;
  // How many times a text was laid out.
  int layouts() const { return layoutCount; }

 private:
  std::string shown;
  // Where each line starts in the text, and its length without the line feed.
  std::vector<std::pair<size_t, size_t>> lines{{0, 0}};
  // The widest line's length in UTF-16 code units.
  size_t widest = 0;
  int layoutCount = 0;
};

class Label : public View {
 public:
  using View::View;

  const std::string& text() const { return layout.text(); }
  // The same text again asks for no drawing.
  void setText(std::string value);
  const TextLayout& textLayout() const { return layout; }
  const Color& textColor() const { return color; }
  void setTextColor(Color value);
  double fontSize() const { return pointSize; }
  void setFontSize(double value);
  bool isBold() const { return bold; }
  void setBold(bool value) { bold = value; }
  TextAlignment textAlignment() const { return alignment; }
  void setTextAlignment(TextAlignment value) { alignment = value; }
  // The text is drawn wrapped at word boundaries within the width, in up to this many lines (0: as many as the
  // view holds); a longer text ends with an ellipsis.
  int numberOfLines() const { return lines; }
  void setNumberOfLines(int value) { lines = value; }

  // The text layout's estimate.
  Size sizeThatFits(Size available) const override;
  uint64_t accessibilityTraits() const override { return accessibility::kTraitStaticText; }

 private:
  TextLayout layout;
  Color color = Color::black();
  double pointSize = 17;
  bool bold = false;
  TextAlignment alignment = TextAlignment::kLeft;
  int lines = 1;
};

// The estimated size of a text in lines at a font size; shared by the views that show text.
Size estimatedTextSize(const std::string& text, double fontSize);

}  // namespace ui
