/*
 * Runs the identification dialog, where one text field serves both the phone number and the login,
 * and the password field shows only for the login. Loading fills the remembered values, picks the
 * starting mode and hooks up keyboard and tap handling. The selected segment then decides how the
 * confirmed input is checked and which delegate method hears it. Switching segments parks the
 * typed text in the member of the mode being left, so nothing typed is lost. Confirming and
 * cancelling both start the dismissal before they tell the delegate.
 */
#include "LoginViewController.h"

#include "BuildSwitches.h"
#include "ErrorAlert.h"
#include "Geometry.h"
#include "Helpers.h"
#include "Preferences.h"
#include "TapRecognizer.h"

#include <any>

LoginViewController::LoginViewController() : ui::ViewController("LoginViewController") {
  declareOutlet("vLoginLabel", vLoginLabel);
  declareOutlet("vPasswordLabel", vPasswordLabel);
  declareOutlet("vLoginField", vLoginField);
  declareOutlet("vPasswordField", vPasswordField);
  declareOutlet("vCancel", vCancel);
  declareOutlet("vOK", vOK);
  declareOutlet("vTitle", vTitle);
  declareOutlet("vBar", vBar);
  declareOutlet("vSegments", vSegments);
  declareOutlet("vLogo", vLogo);
  declareOutlet("vScrollView", vScrollView);
  declareAction("onOk:", [this](ui::UiObject*, const ui::Event*) { onOk(); });
  declareAction("onCancel:", [this](ui::UiObject*, const ui::Event*) { onCancel(); });
  declareAction("onSegmentSwitch:", [this](ui::UiObject*, const ui::Event*) { onSegmentSwitch(); });
  declareAction("textFieldReturn:", [this](ui::UiObject* sender, const ui::Event*) { textFieldReturn(sender); });
}

// The keyboard observers capture a bare this, so they must be gone before the object is; a later
// notification would otherwise call into a destroyed dialog.
LoginViewController::~LoginViewController() { platform::NotificationCenter::defaultCenter().removeAll(this); }

void LoginViewController::viewDidLoad() {
  vSegments->setTitle(translate("PHONE"), kPhoneNumberSegment);
  vSegments->setTitle(translate("LOGIN"), kLoginSegment);
  vPasswordLabel->setText(translate("PASSWORD"));

  platform::Preferences& preferences = platform::preferences();
  // Both values must be in their members before displayControls runs, because the shared field is
  // filled from them.
  phoneNumber = preferences.stringForKey("phoneNumber").value_or("");
  login = preferences.stringForKey("login").value_or("");
  vPasswordField->setText(preferences.stringForKey("password").value_or(""));

  vOK->setTitle(translate("OK"));
  vCancel->setTitle(translate("CANCEL"));
  vTitle->setTitle(translate("IDENTIFICATION"));
  vLogo->setHidden(!build::kShowLogo);
  vScrollView->setContentSize(ui::size(view().frame()));

  const bool usePhoneNumber = preferences.boolForKey("usePhoneNumber") || (phoneNumber.empty() && login.empty());
  displayControls(usePhoneNumber ? kPhoneNumberMode : kLoginMode);
  // Must agree with the mode shown just above: onOk and keyboardWasShown ask the segment, not the
  // mode, which is kept nowhere.
  vSegments->setSelectedSegmentIndex(usePhoneNumber ? kPhoneNumberSegment : kLoginSegment);

  applyThemeBackground(&view());
  applyThemeToLabel(vLoginLabel.get());
  applyThemeToLabel(vPasswordLabel.get());
  applyThemeToKeyboard(vLoginField.get());
  applyThemeToKeyboard(vPasswordField.get());
  applyThemeToBar(vBar.get());

  auto& center = platform::NotificationCenter::defaultCenter();
  center.observe(this, platform::notifications::kKeyboardDidShow, nullptr,
                 [this](const platform::Notification& notification) { keyboardWasShown(notification); });
  center.observe(this, platform::notifications::kKeyboardWillHide, nullptr,
                 [this](const platform::Notification&) { keyboardWillBeHidden(); });

  auto tap = std::make_shared<ui::TapRecognizer>();
  tap->setNumberOfTapsRequired(1);
  tap->setEnabled(true);
  // The tap only closes the keyboard; touches must still reach the fields and controls inside the
  // scroll view.
  tap->setCancelsTouchesInView(false);
  tap->setAction([this](ui::TapRecognizer&) { singleTap(); });
  vScrollView->addGestureRecognizer(std::move(tap));
}

void LoginViewController::viewDidAppear(bool) {
  // The alert waits for the appearance because a screen has to be shown before it can present
  // anything. Only whether error is empty counts here; its text is not displayed.
  if (!error.empty()) showErrorAlert("LOGIN_ERROR");
}

void LoginViewController::displayControls(int mode) {
  if (mode == kPhoneNumberMode) {
    showPhoneNumber();
  } else {
    showLogin();
  }
}

void LoginViewController::showPhoneNumber() {
  vLoginLabel->setText(translate("PHONENUMBER"));
  vLoginField->setPlaceholder(translate("PHONENUMBER_PLACEHOLDER"));
  vLoginField->setText(phoneNumber);
  // Hiding leaves the password's text in place, so it is still there when the user goes back to
  // the login mode.
  vPasswordLabel->setHidden(true);
  vPasswordField->setHidden(true);
  vLoginField->setKeyboardType(ui::KeyboardType::kPhonePad);
  vLoginField->setReturnKeyType(ui::ReturnKeyType::kDone);
}

void LoginViewController::showLogin() {
  vLoginLabel->setText(translate("LOGIN"));
  vLoginField->setPlaceholder(translate("LOGIN_PLACEHOLDER"));
  vLoginField->setText(login);
  vPasswordLabel->setHidden(false);
  vPasswordField->setHidden(false);
  vLoginField->setKeyboardType(ui::KeyboardType::kEmailAddress);
  vLoginField->setReturnKeyType(ui::ReturnKeyType::kNext);
}

void LoginViewController::onOk() {
  const std::string identifier = vLoginField->text();
  const std::string password = vPasswordField->text();
  // The dialog may go with its presenter's last reference while the delegate hears.
  auto keep = shared_from_this();
  // An invalid phone number skips the login branch altogether and reaches the alert at the end,
  // with the dialog still open for correction.
  if (vSegments->selectedSegmentIndex() == kPhoneNumberSegment) {
    if (isValidPhoneNumber(identifier)) {
      dismiss(true);
      if (auto listener = delegate.lock()) listener->onLoginWithPhoneNumberOk(*this, identifier);
      return;
    }
  } else if (isValidEmail(identifier) && !password.empty()) {
    // The dismissal goes first because the delegate may present a screen of its own, which has to
    // wait until this one is leaving. If the delegate is gone, the dialog just closes.
    dismiss(true);
    if (auto listener = delegate.lock()) listener->onLoginWithLoginOk(*this, identifier, password);
    return;
  }
  showErrorAlert("LOGIN_INVALID");
}

void LoginViewController::onCancel() {
  auto keep = shared_from_this();
  dismiss(true);
  if (auto listener = delegate.lock()) listener->onLoginCancel(*this);
}

void LoginViewController::onSegmentSwitch() {
  // The segment has already changed when this runs, so the text in the field belongs to the other
  // mode. Typing "0612" and then choosing the login segment stores "0612" in phoneNumber and shows
  // login; switching back restores it.
  const std::string typed = vLoginField->text();
  if (vSegments->selectedSegmentIndex() == kLoginSegment) {
    phoneNumber = typed;
    showLogin();
  } else {
    login = typed;
    showPhoneNumber();
  }
}

void LoginViewController::textFieldReturn(ui::UiObject* sender) {
  if (sender == vLoginField.get()) vPasswordField->becomeFirstResponder();
}

void LoginViewController::singleTap() {
  if (vLoginField->isFirstResponder()) vLoginField->resignFirstResponder();
  if (vPasswordField->isFirstResponder()) vPasswordField->resignFirstResponder();
}

void LoginViewController::keyboardWasShown(const platform::Notification& notification) {
  const auto found = notification.userInfo.find(platform::notifications::kKeyboardFrameEnd);
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so a
  // missing or foreign frame simply leaves the layout alone.
  const ui::Rect* keyboard = found == notification.userInfo.end() ? nullptr : std::any_cast<ui::Rect>(&found->second);
  if (!keyboard) return;
  const double height = keyboard->height;
  vScrollView->setContentInset({0, 0, height, 0});
  vScrollView->setScrollIndicatorInsets({0, 0, height, 0});

  ui::Rect visible = view().frame();
  visible.height -= height;
  // In the login mode the password field is watched even while the login field has the focus.
  const ui::TextField& watched = vSegments->selectedSegmentIndex() == kLoginSegment ? *vPasswordField : *vLoginField;
  // The bar's height is added to the field's own offset. With a view 480 high at the origin and a
  // keyboard of 216, 264 remain visible; a bar of 44 and a field at 200 with height 31 end at 275,
  // so the field is scrolled into view.
  const ui::Point bottom{0, vBar->frame().height + watched.frame().y + watched.frame().height};
  if (!ui::contains(visible, bottom)) vScrollView->scrollRectToVisible(watched.frame(), true);
}

void LoginViewController::keyboardWillBeHidden() {
  vScrollView->setContentInset({});
  vScrollView->setScrollIndicatorInsets({});
  // A one-point rectangle in the top left corner is enough to bring the content back to its start.
  vScrollView->scrollRectToVisible({0, 0, 1, 1}, true);
}
