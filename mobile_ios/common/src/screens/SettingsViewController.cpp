/*
 * Titles the camera choice when the view loads and, on the "done:" action, saves it before telling
 * the delegate, so a listener that reads the preference at once finds the new value.
 */
#include "SettingsViewController.h"

#include "CaptureDevice.h"
#include "Helpers.h"
#include "Preferences.h"

SettingsViewController::SettingsViewController() : ui::ViewController("SettingsViewController") {
  declareOutlet("vCameraLabel", vCameraLabel);
  declareOutlet("vCameraControl", vCameraControl);
  declareOutlet("vTitle", vTitle);
  declareOutlet("vBack", vBack);
  declareAction("done:", [this](ui::UiObject*, const ui::Event*) { done(); });
}

void SettingsViewController::viewDidLoad() {
  vCameraLabel->setText(translate("CAMERA"));
  vTitle->setTitle(translate("SETTINGS"));
  vBack->setTitle(translate("BACK"));
  vCameraControl->setTitle(translate("CAMERA_FRONT"), 0);
  vCameraControl->setTitle(translate("CAMERA_BACK"), 1);
  // With a single camera there is nothing to choose.
  if (!platform::CaptureDevice::isCameraDeviceAvailable(platform::CaptureDevicePosition::Front) ||
      !platform::CaptureDevice::isCameraDeviceAvailable(platform::CaptureDevicePosition::Back)) {
    vCameraControl->setEnabled(false);
  }
}

void SettingsViewController::done() {
  platform::Preferences& preferences = platform::preferences();
  // Segment 0 is the front camera, as titled in viewDidLoad(); any other index is stored as
  // "back", so the titles and this test must keep the same order.
  preferences.setString("camera", vCameraControl->selectedSegmentIndex() == 0 ? "front" : "back");
  preferences.synchronize();
  // A delegate that no longer exists is skipped; the choice is saved all the same.
  if (auto listener = delegate.lock()) listener->settingsViewControllerDidFinish(*this);
}
