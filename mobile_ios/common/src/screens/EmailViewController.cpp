/*
 * Prefills the field from the "email" preference, then reports the answer to a weakly held
 * delegate and dismisses itself. Both answers follow the same order, delegate first and dismissal
 * second, and the dialog closes even when the delegate is gone.
 */
#include "EmailViewController.h"

#include "ErrorAlert.h"
#include "Helpers.h"
#include "Preferences.h"

EmailViewController::EmailViewController() : ui::ViewController("EmailViewController") {
  declareOutlet("vTextField", vTextField);
  declareOutlet("vLabel", vLabel);
  declareOutlet("vOK", vOK);
  declareOutlet("vCancel", vCancel);
  declareOutlet("vTitle", vTitle);
  declareAction("onOk:", [this](ui::UiObject*, const ui::Event*) { onOk(); });
  declareAction("onCancel:", [this](ui::UiObject*, const ui::Event*) { onCancel(); });
}

void EmailViewController::viewDidLoad() {
  vTextField->setText(platform::preferences().stringForKey("email").value_or(""));
  vTextField->setPlaceholder(translate("EMAIL_PLACEHOLDER"));
  vTextField->setDelegate(this);
  vLabel->setText(translate("EMAIL_UNKNOWN_TEXT"));
  vOK->setTitle(translate("OK"));
  vCancel->setTitle(translate("CANCEL"));
  vTitle->setTitle(translate("EMAIL"));
}

void EmailViewController::viewDidAppear(bool) { vTextField->becomeFirstResponder(); }

void EmailViewController::onOk() {
  const std::string address = vTextField->text();
  if (!isValidEmail(address)) {
    showErrorAlert("EMAIL_INVALID");
    // An invalid address leaves the dialog open and the delegate uncalled.
    return;
  }
  // The delegate may release the last outside reference to this dialog during the call; the local
  // one keeps it alive for dismiss.
  auto keep = shared_from_this();
  if (auto listener = delegate.lock()) listener->onEmailOk(*this, address);
  dismiss(true);
}

void EmailViewController::onCancel() {
  auto keep = shared_from_this();
  if (auto listener = delegate.lock()) listener->onEmailCancel(*this);
  dismiss(true);
}

bool EmailViewController::shouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}
