#pragma once

#include "BarButtonItem.h"
#include "ImageView.h"
#include "Label.h"
#include "NavigationBar.h"
#include "NotificationCenter.h"
#include "ScrollView.h"
#include "SegmentedControl.h"
#include "TextField.h"
#include "ViewController.h"

#include <memory>
#include <string>

class LoginViewController;

// Hears what the user chose in the identification dialog; the dialog has already begun to close.
class LoginViewControllerDelegate {
 public:
  virtual ~LoginViewControllerDelegate() = default;
  virtual void onLoginWithPhoneNumberOk(LoginViewController& dialog, const std::string& phoneNumber) = 0;
  virtual void onLoginWithLoginOk(LoginViewController& dialog, const std::string& login,
                                  const std::string& password) = 0;
  virtual void onLoginCancel(LoginViewController& dialog) = 0;
};

// Asks who the user is: a phone number (segment 0) or a login with a password (segment 1). It reads the
// remembered values from the preferences and stores nothing.
class LoginViewController : public ui::ViewController {
 public:
  static constexpr int kPhoneNumberSegment = 0;
  static constexpr int kLoginSegment = 1;
  // What displayControls takes for the phone-number mode; any other value shows the login mode.
  static constexpr int kPhoneNumberMode = 1;
  static constexpr int kLoginMode = 2;

  LoginViewController();
  ~LoginViewController() override;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void displayControls(int mode);
  void showPhoneNumber();
  void showLogin();

  void onOk();
  void onCancel();
  void onSegmentSwitch();
  void textFieldReturn(ui::UiObject* sender);
  void singleTap();
  void keyboardWasShown(const platform::Notification& notification);
  void keyboardWillBeHidden();

  std::weak_ptr<LoginViewControllerDelegate> delegate;
  // Set by the presenter when the last identification failed: the dialog then opens with an alert.
  std::string error;
  // The login while the phone-number mode shows, and the phone number while the login mode shows.
  std::string login;
  std::string phoneNumber;

  std::shared_ptr<ui::Label> vLoginLabel;
  std::shared_ptr<ui::Label> vPasswordLabel;
  std::shared_ptr<ui::TextField> vLoginField;
  std::shared_ptr<ui::TextField> vPasswordField;
  std::shared_ptr<ui::BarButtonItem> vCancel;
  std::shared_ptr<ui::BarButtonItem> vOK;
  std::shared_ptr<ui::NavigationItem> vTitle;
  std::shared_ptr<ui::NavigationBar> vBar;
  std::shared_ptr<ui::SegmentedControl> vSegments;
  std::shared_ptr<ui::ImageView> vLogo;
  std::shared_ptr<ui::ScrollView> vScrollView;
};
