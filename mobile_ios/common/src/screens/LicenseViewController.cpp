/*
 * Shows the licence terms and takes the user's answer. When there is one text, viewDidLoad fills
 * it in; when there are several, it only sets choiceWanted, and viewDidAppear then offers the
 * choice, whose answer fills the same text view. Accepting tells the delegate and dismisses the
 * screen, while refusing tells the delegate and presents the refusal screen over this one.
 */
#include "LicenseViewController.h"

#include "AlertController.h"
#include "BuildConstants.h"
#include "FormatTranslated.h"
#include "Helpers.h"
#include "RefuseViewController.h"
#include "ZenHelpers.h"

namespace {

// A text of the terms with the product's name in its "%s".
std::string termsText(const char* key) { return formatTranslated(translate(key), build::kDisplayName); }

}  // namespace

LicenseViewController::LicenseViewController() : ui::ViewController("LicenseViewController") {
  declareOutlet("vLogo", vLogo);
  declareOutlet("vLicense", vLicense);
  declareOutlet("vAccept", vAccept);
  declareOutlet("vRefuse", vRefuse);
  declareAction("onAcceptClicked:", [this](ui::UiObject*, const ui::Event*) { onAcceptClicked(); });
  declareAction("onRefuseClicked:", [this](ui::UiObject*, const ui::Event*) { onRefuseClicked(); });
}

void LicenseViewController::viewDidLoad() {
  loadLocalizedLogo(vLogo.get());
  int32_t count = 0;
  // A count that cannot be read as a number is treated like 0 or 1: the single text is shown. A
  // count of "2" leads to the choice.
  choiceWanted = toInt(loadAllTranslations("LICENSES_COUNT"), count) && count > 1;
  if (!choiceWanted) {
    const std::string text = translate("LICENSE");
    // Only a text with the product's place is filled: any other "%" shows as written.
    vLicense->setText(text.find("%s") == std::string::npos ? text : termsText("LICENSE"));
  }
  vAccept->setTitle(translate("ACCEPT"));
  vRefuse->setTitle(translate("REFUSE"));
  applyThemeBackground(&view());
  applyThemeToTextView(vLicense.get());
  applyThemeToButton(vAccept.get(), true);
  applyThemeToButton(vRefuse.get(), false);
}

void LicenseViewController::viewDidAppear(bool) {
  if (!choiceWanted) return;
  // Cleared first, so that coming back from a screen presented over this one does not ask again.
  choiceWanted = false;
  offerChoice();
}

// Each layout scrolls the terms back to their beginning.
void LicenseViewController::viewDidLayoutSubviews() { vLicense->setContentOffset({0, 0}, false); }

void LicenseViewController::offerChoice() {
  auto sheet =
      std::make_shared<ui::AlertController>("", translate("LICENSES_CHOICE"), ui::AlertController::Style::kActionSheet);
  // Held weakly, so an action that runs after the text view is gone does nothing.
  std::weak_ptr<ui::TextView> terms = vLicense;
  // Each choice points to a string literal, which lives as long as the program, so the action may
  // keep the bare pointer after the loop.
  for (const char* choice : {"LICENSE", "LICENSE1"}) {
    const std::string label = std::string(choice) + "_LABEL";
    sheet->addAction(
        {translate(label.c_str()), ui::AlertAction::Style::kDefault, [terms, choice](const ui::AlertAction&) {
           if (auto view = terms.lock()) view->setText(termsText(choice));
         }});
  }
  sheet->setPopoverAnchor(vLicense, vLicense->bounds());
  present(std::move(sheet), true);
}

void LicenseViewController::onAcceptClicked() {
  // The listener may drop its last reference to this screen while it is being told; this one keeps
  // the object alive until dismiss has returned.
  auto keep = shared_from_this();
  if (auto listener = delegate.lock()) listener->onLicenseAccepted(*this);
  dismiss(true);
}

void LicenseViewController::onRefuseClicked() {
  if (auto listener = delegate.lock()) listener->onLicenseRefused(*this);
  auto refusal = std::make_shared<RefuseViewController>();
  refusal->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  present(std::move(refusal), true);
}
