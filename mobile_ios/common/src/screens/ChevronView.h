#pragma once

#include "Color.h"
#include "View.h"

// A chevron drawn in a colour of its own, pointing up or down: a group header's open or closed mark.
class ChevronView : public ui::View {
 public:
  ChevronView(bool pointsUp, ui::Color colour);

  bool pointsUp() const { return up; }
  const ui::Color& colour() const { return strokeColour; }

  void draw(ui::Canvas& target, const ui::Rect& bounds) override;

 private:
  bool up;
  ui::Color strokeColour;
};
