#pragma once

#include "View.h"

namespace ui {

// A bar that shows a progress from 0 to 1, drawn scaled by its scale factors.
class ProgressView : public View {
 public:
  using View::View;

  float progress() const { return value; }
  // Clamped to 0..1; a value that is not a number counts as 0.
  void setProgress(float progress, bool animated = false);
  Size scale() const { return factors; }
  void setScale(Size value) { factors = value; }

  std::string accessibilityValue() const override;

 private:
  float value = 0;
  Size factors{1, 1};
};

}  // namespace ui
