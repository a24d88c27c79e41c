/*
 * Runs the phone number dialog: it fills the field from the stored "phoneNumber" preference,
 * checks what the user typed and passes a valid number to the delegate. The two buttons differ in
 * who decides: onOk() starts closing and then tells the delegate, while onCancel() asks the
 * delegate first and closes only if it agrees.
 */
#include "PhoneNumberViewController.h"

#include "BuildSwitches.h"
#include "ErrorAlert.h"
#include "Helpers.h"
#include "Preferences.h"
#include "RefuseViewController.h"

PhoneNumberViewController::PhoneNumberViewController() : ui::ViewController("PhoneNumberViewController") {
  declareOutlet("vTextField", vTextField);
  declareOutlet("vLabel", vLabel);
  declareOutlet("vOK", vOK);
  declareOutlet("vCancel", vCancel);
  declareOutlet("vTitle", vTitle);
  declareOutlet("vBar", vBar);
  declareOutlet("vLogo", vLogo);
  declareAction("onOk:", [this](ui::UiObject*, const ui::Event*) { onOk(); });
  declareAction("onCancel:", [this](ui::UiObject*, const ui::Event*) { onCancel(); });
}

void PhoneNumberViewController::viewDidLoad() {
  vTextField->setText(platform::preferences().stringForKey("phoneNumber").value_or(""));
  vTextField->setPlaceholder(translate("PHONENUMBER_PLACEHOLDER"));
  vTextField->setDelegate(this);
  vLabel->setText(translate("PHONENUMBER_UNKNOWN_TEXT"));
  vOK->setTitle(translate("OK"));
  vCancel->setTitle(translate("CANCEL"));
  vTitle->setTitle(translate("PHONENUMBER"));
  vLogo->setHidden(!build::kShowLogo);
  applyThemeBackground(&view());
  applyThemeToLabel(vLabel.get());
  applyThemeToKeyboard(vTextField.get());
  applyThemeToBar(vBar.get());
}

void PhoneNumberViewController::viewDidAppear(bool) {
  vTextField->becomeFirstResponder();
  // The alert waits until the view is on screen, since iOS cannot present over a view that has not
  // appeared yet.
  if (!error.empty()) showErrorAlert("PHONENUMBER_ERROR");
}

void PhoneNumberViewController::onOk() {
  const std::string number = vTextField->text();
  // An invalid number leaves the dialog open with the typed text in place, and the delegate hears
  // nothing.
  if (!isValidPhoneNumber(number)) {
    showErrorAlert("PHONENUMBER_INVALID");
    return;
  }
  // The dialog may go with its presenter's last reference while the delegate hears.
  auto keep = shared_from_this();
  dismiss(true);
  if (auto listener = delegate.lock()) listener->onPhoneNumberOk(*this, number);
}

void PhoneNumberViewController::onCancel() {
  auto listener = delegate.lock();
  // A delegate that no longer exists counts as a no: the refusal screen is then shown over the
  // dialog, which stays open.
  if (listener && listener->onPhoneNumberCancel(*this)) {
    dismiss(true);
    return;
  }
  auto refusal = std::make_shared<RefuseViewController>();
  refusal->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  present(std::move(refusal), true);
}

// The Return key only hides the keyboard; the number is submitted by onOk() alone.
bool PhoneNumberViewController::shouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}
