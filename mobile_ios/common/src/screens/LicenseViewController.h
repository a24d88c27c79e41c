#pragma once

#include "Button.h"
#include "ImageView.h"
#include "TextView.h"
#include "ViewController.h"

#include <memory>
#include <string>

class LicenseViewController;

class LicenseViewControllerDelegate {
 public:
  virtual ~LicenseViewControllerDelegate() = default;
  virtual void onLicenseAccepted(LicenseViewController& screen) = 0;
  virtual void onLicenseRefused(LicenseViewController& screen) = 0;
};

// Shows the terms of use, or lets the user pick one of two texts of them first, and asks for their acceptance.
// A refusal leads to the refusal screen, which has no way back.
class LicenseViewController : public ui::ViewController {
 public:
  LicenseViewController();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

  void onAcceptClicked();
  void onRefuseClicked();

  std::weak_ptr<LicenseViewControllerDelegate> delegate;

  std::shared_ptr<ui::ImageView> vLogo;
  std::shared_ptr<ui::TextView> vLicense;
  std::shared_ptr<ui::Button> vAccept;
  std::shared_ptr<ui::Button> vRefuse;

 private:
  // Offers the choice between the texts; a screen must be shown before it presents anything.
  void offerChoice();

  bool choiceWanted = false;
};
