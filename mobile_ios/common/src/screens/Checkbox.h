#pragma once

#include "Control.h"

#include <string>

// A drawn check box: a single tap toggles it and sends value-changed; it draws in the tint colour in force.
class Checkbox : public ui::Control {
 public:
  Checkbox();
  explicit Checkbox(const ui::Rect& frame);

  // Makes "Checkbox" a kind that screen layouts can name.
  static void registerLayoutKind();

  bool isChecked() const { return checked; }
  void setChecked(bool value);

  void draw(ui::Canvas& target, const ui::Rect& bounds) override;
  void tintColorDidChange() override { setNeedsDisplay(); }

  std::string accessibilityValue() const override { return checked ? "Enabled" : "Disabled"; }
  uint64_t accessibilityTraits() const override {
    return Control::accessibilityTraits() | ui::accessibility::kTraitButton;
  }

  // Only a single tap's end counts; the other phases are swallowed so the box never shows a highlight.
  void touchesBegan(const ui::Touches& touches, const ui::Event& event) override;
  void touchesMoved(const ui::Touches& touches, const ui::Event& event) override;
  void touchesEnded(const ui::Touches& touches, const ui::Event& event) override;
  void touchesCancelled(const ui::Touches& touches, const ui::Event& event) override;

 private:
  bool checked = false;
};
