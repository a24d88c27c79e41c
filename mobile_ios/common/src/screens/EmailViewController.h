#pragma once

#include "BarButtonItem.h"
#include "Label.h"
#include "NavigationBar.h"
#include "TextField.h"
#include "ViewController.h"

#include <memory>
#include <string>

class EmailViewController;

// Hears the dialog's answer before the dialog closes.
class EmailViewControllerDelegate {
 public:
  virtual ~EmailViewControllerDelegate() = default;
  virtual void onEmailOk(EmailViewController& dialog, const std::string& email) = 0;
  virtual void onEmailCancel(EmailViewController& dialog) = 0;
};

// Asks for the user's e-mail address, starting from the remembered one; it stores nothing.
class EmailViewController : public ui::ViewController, private ui::TextFieldDelegate {
 public:
  EmailViewController();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void onOk();
  void onCancel();

  std::weak_ptr<EmailViewControllerDelegate> delegate;

  std::shared_ptr<ui::TextField> vTextField;
  std::shared_ptr<ui::Label> vLabel;
  std::shared_ptr<ui::BarButtonItem> vOK;
  std::shared_ptr<ui::BarButtonItem> vCancel;
  std::shared_ptr<ui::NavigationItem> vTitle;

 private:
  bool shouldReturn(ui::TextField& field) override;
};
