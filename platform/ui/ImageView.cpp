/*
 * Holds the image to show and sizes the view by it.
 */
#include "ImageView.h"

namespace ui {

void ImageView::setImage(ImagePtr value) {
  requireMain("ImageView::setImage");
  shown = std::move(value);
  setNeedsDisplay();
}

// An image without pixels gives a zero size.
Size ImageView::sizeThatFits(Size available) const { return shown ? shown->size() : View::sizeThatFits(available); }

}  // namespace ui
