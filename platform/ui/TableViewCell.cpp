/*
 * Builds a row's title, detail and optional accessory view and places them by hand at each layout
 * pass. The detail label exists in every cell, but is hidden and left unplaced unless the style is
 * subtitle.
 */
#include "TableViewCell.h"

#include <algorithm>

namespace ui {

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : identifier(std::move(reuseIdentifier)),
      cellStyle(style),
      title(std::make_shared<Label>()),
      detail(std::make_shared<Label>()) {
  addSubview(title);
  detail->setHidden(style != Style::kSubtitle);
  detail->setFontSize(12);
  addSubview(detail);
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
  requireMain("TableViewCell::setAccessoryView");
  if (accessory) accessory->removeFromSuperview();
  accessory = std::move(view);
  if (accessory) addSubview(accessory);
  setNeedsLayout();
}

void TableViewCell::setSelected(bool value, bool) { selected = value; }

void TableViewCell::layoutSubviews() {
  // The text starts 15 from the left and gives up the accessory's width: in a cell 320 wide, an
  // accessory of 50 leaves 320 - 15 - 50 = 255. The clamp keeps a narrow cell from a negative
  // width.
  const double accessoryWidth = accessory ? accessory->frame().width : 0;
  const double width = std::max(0.0, frame().width - 15 - accessoryWidth);
  if (cellStyle == Style::kSubtitle) {
    title->setFrame({15, 0, width, frame().height * 0.6});
    detail->setFrame({15, frame().height * 0.6, width, frame().height * 0.4});
  } else {
    title->setFrame({15, 0, width, frame().height});
  }
  if (accessory) {
    const Rect shape = accessory->frame();
    accessory->setFrame({frame().width - shape.width, (frame().height - shape.height) / 2, shape.width, shape.height});
  }
}

}  // namespace ui
