/*
 * A view that displays one shared image, which may be null.
 */
#pragma once

#include "Image.h"
#include "View.h"

namespace ui {

class ImageView : public View {
 public:
  using View::View;

  const ImagePtr& image() const { return shown; }
  void setImage(ImagePtr value);

  // Replaces the traits of View rather than adding to them.
  uint64_t accessibilityTraits() const override { return accessibility::kTraitImage; }
  Size sizeThatFits(Size available) const override;

 private:
  ImagePtr shown;
};

}  // namespace ui
