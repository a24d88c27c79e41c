/*
 * Declares the camera settings screen and the interface through which it reports that the user is
 * done; the screen passes itself along, so one listener can tell screens apart.
 */
#pragma once

#include "BarButtonItem.h"
#include "Label.h"
#include "NavigationBar.h"
#include "SegmentedControl.h"
#include "ViewController.h"

#include <memory>

class SettingsViewController;

class SettingsViewControllerDelegate {
 public:
  virtual ~SettingsViewControllerDelegate() = default;
  virtual void settingsViewControllerDidFinish(SettingsViewController& screen) = 0;
};

// The choice between the front and the back camera, stored in the preferences under "camera".
class SettingsViewController : public ui::ViewController {
 public:
  SettingsViewController();

  void viewDidLoad() override;

  void done();

  // Held weakly, so the screen does not keep its listener alive.
  std::weak_ptr<SettingsViewControllerDelegate> delegate;

  std::shared_ptr<ui::Label> vCameraLabel;
  std::shared_ptr<ui::SegmentedControl> vCameraControl;
  std::shared_ptr<ui::NavigationItem> vTitle;
  std::shared_ptr<ui::BarButtonItem> vBack;
};
