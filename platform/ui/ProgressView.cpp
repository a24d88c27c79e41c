/*
 * Keeps the progress within 0 to 1 and reads it out as a whole percentage.
 */
#include "ProgressView.h"

#include <algorithm>
#include <cmath>

namespace ui {

void ProgressView::setProgress(float progress, bool) {
  requireMain("ProgressView::setProgress");
  // clamp alone would let NaN through, as comparisons with it are false.
  value = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  setNeedsDisplay();
}

std::string ProgressView::accessibilityValue() const {
  return std::to_string(static_cast<int>(std::lround(value * 100))) + "%";
}

}  // namespace ui
