#pragma once

#include "Control.h"

#include <string>
#include <vector>

namespace ui {

class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;

  using Control::Control;

  int numberOfSegments() const { return static_cast<int>(titles.size()); }
  void setSegments(std::vector<std::string> value);
  // Out of range segments are ignored.
  void setTitle(std::string title, int segment);
  std::string titleForSegment(int segment) const;
  int selectedSegmentIndex() const { return selected; }
  // Selects without sending actions; an index out of range selects nothing.
  void setSelectedSegmentIndex(int index);
  // What a tap on a segment does: selects it and sends value-changed.
  void selectSegment(int index);

  void touchesEnded(const Touches& touches, const Event& event) override;
  std::string accessibilityValue() const override { return titleForSegment(selected); }

 private:
  std::vector<std::string> titles;
  int selected = kNoSegment;
};

}  // namespace ui
