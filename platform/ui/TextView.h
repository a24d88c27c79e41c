#pragma once

#include "Label.h"
#include "ScrollView.h"

#include <string>

namespace ui {

// Text over several lines, scrolling when longer than the view; editable unless told otherwise.
class TextView : public ScrollView {
 public:
  using ScrollView::ScrollView;

  const std::string& text() const { return layout.text(); }
  void setText(std::string value);
  const TextLayout& textLayout() const { return layout; }
  bool isEditable() const { return editable; }
  void setEditable(bool value) { editable = value; }
  const Color& textColor() const { return color; }
  void setTextColor(Color value) { color = value; }
  double fontSize() const { return pointSize; }
  void setFontSize(double value) { pointSize = value > 0 ? value : pointSize; }

  // Appends one typed character (UTF-8), a line feed included.
  void typeCharacter(const std::string& character);

  Size sizeThatFits(Size available) const override;
  bool canBecomeFirstResponder() const override { return editable; }
  bool wantsKeyboard() const override { return editable; }
  std::string accessibilityValue() const override { return layout.text(); }

 private:
  TextLayout layout;
  bool editable = true;
  Color color = Color::black();
  double pointSize = 14;
};

}  // namespace ui
