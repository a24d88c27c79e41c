#pragma once

#include "BarButtonItem.h"
#include "ImageView.h"
#include "Label.h"
#include "NavigationBar.h"
#include "TextField.h"
#include "ViewController.h"

#include <memory>
#include <string>

class PhoneNumberViewController;

class PhoneNumberViewControllerDelegate {
 public:
  virtual ~PhoneNumberViewControllerDelegate() = default;
  // The dialog has already begun to close.
  virtual void onPhoneNumberOk(PhoneNumberViewController& dialog, const std::string& phoneNumber) = 0;
  // True lets the dialog close; false keeps it under the refusal screen.
  virtual bool onPhoneNumberCancel(PhoneNumberViewController& dialog) = 0;
};

// Asks for the user's phone number, starting from the remembered one; it stores nothing.
class PhoneNumberViewController : public ui::ViewController, private ui::TextFieldDelegate {
 public:
  PhoneNumberViewController();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void onOk();
  void onCancel();

  std::weak_ptr<PhoneNumberViewControllerDelegate> delegate;
  // Set by the presenter when the last identification failed: the dialog then opens with an alert.
  std::string error;

  std::shared_ptr<ui::TextField> vTextField;
  std::shared_ptr<ui::Label> vLabel;
  std::shared_ptr<ui::BarButtonItem> vOK;
  std::shared_ptr<ui::BarButtonItem> vCancel;
  std::shared_ptr<ui::NavigationItem> vTitle;
  std::shared_ptr<ui::NavigationBar> vBar;
  std::shared_ptr<ui::ImageView> vLogo;

 private:
  bool shouldReturn(ui::TextField& field) override;
};
