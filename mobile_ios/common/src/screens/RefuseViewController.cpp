/*
 * Fills the text view with the translated refusal text, the translated phone number formatted into
 * it, and applies the theme once loaded.
 */
#include "RefuseViewController.h"

#include "FormatTranslated.h"
#include "Helpers.h"

RefuseViewController::RefuseViewController() : ui::ViewController("RefuseViewController") {
  declareOutlet("vText", vText);
}

void RefuseViewController::viewDidLoad() {
  vText->setText(formatTranslated(translate("REFUSE_TEXT"), translate("LICENSE_REFUSED_PHONENUMBER")));
  applyThemeBackground(&view());
  applyThemeToTextView(vText.get());
}
