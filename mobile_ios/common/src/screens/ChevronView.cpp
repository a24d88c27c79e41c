/*
 * Strokes an open two-segment line across the bounds, with the tip at 30% of the height when
 * pointing up and at 70% when pointing down.
 */
#include "ChevronView.h"

#include "Canvas.h"

namespace {

constexpr double kSide = 14;
constexpr double kChevronLineWidth = 3;

}  // namespace

ChevronView::ChevronView(bool pointsUp, ui::Color colour)
    : ui::View(ui::Rect{0, 0, kSide, kSide}), up(pointsUp), strokeColour(colour) {}

void ChevronView::draw(ui::Canvas& target, const ui::Rect& bounds) {
  // In 14 x 14 bounds an up chevron runs (3, 9.8), (7, 4.2), (11, 9.8).
  const double inset = kChevronLineWidth;
  const double top = bounds.y + bounds.height * 0.3;
  const double bottom = bounds.y + bounds.height * 0.7;
  const double tip = up ? top : bottom;
  const double ends = up ? bottom : top;
  target.setStrokeColor(strokeColour);
  target.setLineWidth(kChevronLineWidth);
  target.moveTo(bounds.x + inset, ends);
  target.lineTo(bounds.x + bounds.width / 2, tip);
  target.lineTo(bounds.x + bounds.width - inset, ends);
  target.strokePath();
}
