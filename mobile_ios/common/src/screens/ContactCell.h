#pragma once

#include "Checkbox.h"
#include "ImageView.h"
#include "Label.h"
#include "OutletTarget.h"
#include "TableViewCell.h"

#include <memory>

// The picker's row of one contact, loaded from the layout "ContactCell": the name, the e-mail, telephony and
// video icons, and the check box that shows the selection.
class ContactCell : public ui::TableViewCell, public ui::OutletTarget {
 public:
  static constexpr const char* kLayoutKind = "ContactCell";

  // Makes the kind, and the check box it holds, known to screen layouts; on the main thread.
  static void registerLayoutKind();

  ContactCell();

  std::shared_ptr<ui::Label> vLabel;
  std::shared_ptr<ui::ImageView> vEmailIcon;
  std::shared_ptr<ui::ImageView> vTwilioIcon;
  std::shared_ptr<ui::ImageView> vVisioIcon;
  std::shared_ptr<Checkbox> vCheckBox;
};
