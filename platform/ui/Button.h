#pragma once

#include "Control.h"
#include "Image.h"
#include "Label.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ui {

// A control with a title and an image per state. The image and title shown are chosen when the button lays out:
// those set for the exact state, else the normal state's.
class Button : public Control {
 public:
  Button();
  explicit Button(const Rect& frame);

  void setTitle(std::string title, uint64_t state = control_state::kNormal);
  // The title set for exactly this state.
  std::optional<std::string> title(uint64_t state) const;
  void setImage(ImagePtr image, uint64_t state = control_state::kNormal);
  // The image set for exactly this state.
  ImagePtr image(uint64_t state) const;
  void setTitleColor(Color color) { titleLabel->setTextColor(color); }

  // Chosen at the last layout.
  const ImagePtr& currentImage() const { return shownImage; }
  const std::string& currentTitle() const { return titleLabel->text(); }
  Label& label() { return *titleLabel; }

  void layoutSubviews() override;
  uint64_t accessibilityTraits() const override { return Control::accessibilityTraits() | accessibility::kTraitButton; }

 private:
  std::map<uint64_t, std::string> titles;
  std::map<uint64_t, ImagePtr> images;
  ImagePtr shownImage;
  std::shared_ptr<Label> titleLabel;
};

}  // namespace ui
