#pragma once

#include "BarButtonItem.h"
#include "DebugViewController.h"
#include "Label.h"
#include "NavigationBar.h"
#include "ScrollView.h"
#include "TextView.h"
#include "ViewController.h"

#include <cstdint>
#include <memory>

class AboutViewController;

class AboutViewControllerDelegate {
 public:
  virtual ~AboutViewControllerDelegate() = default;
  virtual void aboutViewControllerDidFinish(AboutViewController& screen) = 0;
};

// The product, its version and build, the telephony SDK's version and the licences. Taps on the product's name
// are counted for the whole process: from the fifth on, each opens the debug screen.
class AboutViewController : public ui::ViewController, public DebugViewControllerDelegate {
 public:
  AboutViewController();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void done();
  void onClick();
  void debugViewControllerDidFinish(DebugViewController& screen) override;

  // The process-wide count of taps before the debug screen opens; tests start from a fresh process's count.
  static int32_t tapCount();
  static void resetTapCount();

  std::weak_ptr<AboutViewControllerDelegate> delegate;

  std::shared_ptr<ui::Label> vProduct;
  std::shared_ptr<ui::Label> vCopyright;
  std::shared_ptr<ui::Label> vVersion;
  std::shared_ptr<ui::Label> vIdentifier;
  std::shared_ptr<ui::Label> vBuild;
  std::shared_ptr<ui::Label> vTwilioVersion;
  std::shared_ptr<ui::Label> vDescription;
  std::shared_ptr<ui::Label> vLicensesTitle;
  std::shared_ptr<ui::TextView> vWebsite;
  std::shared_ptr<ui::TextView> vLicenses;
  std::shared_ptr<ui::NavigationItem> vTitle;
  std::shared_ptr<ui::BarButtonItem> vBack;
  std::shared_ptr<ui::ScrollView> vScrollView;
  std::shared_ptr<ui::NavigationBar> vBar;
};
