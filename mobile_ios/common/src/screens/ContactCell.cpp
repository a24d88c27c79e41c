/*
 * Binds the row's outlets by name and registers a factory for its layout kind, after the kind of
 * the check box it holds.
 */
#include "ContactCell.h"

#include "LayoutLoader.h"

void ContactCell::registerLayoutKind() {
  Checkbox::registerLayoutKind();
  ui::LayoutLoader::registerClass(kLayoutKind, [] { return std::make_shared<ContactCell>(); });
}

ContactCell::ContactCell() {
  declareOutlet("vLabel", vLabel);
  declareOutlet("vEmailIcon", vEmailIcon);
  declareOutlet("vTwilioIcon", vTwilioIcon);
  declareOutlet("vVisioIcon", vVisioIcon);
  declareOutlet("vCheckBox", vCheckBox);
}
