#include "CameraScreenTest.h"

namespace {

using screens_test::CameraScreenTest;

class CameraCaptureTest : public CameraScreenTest {};

TEST_F(CameraCaptureTest, LoadsItsLayoutWithEveryOutlet) {
  auto screen = openScreen();
  for (ui::View* outlet :
       {static_cast<ui::View*>(screen->vPhotoButton.get()), static_cast<ui::View*>(screen->vSwitchButton.get()),
        static_cast<ui::View*>(screen->vFlashButton.get()), static_cast<ui::View*>(screen->vSpeakerButton.get()),
        static_cast<ui::View*>(screen->vGalleryButton.get()), static_cast<ui::View*>(screen->vHangupButton.get()),
        static_cast<ui::View*>(screen->vBackground.get()), static_cast<ui::View*>(screen->vLogo.get())}) {
    EXPECT_NE(outlet, nullptr);
  }
}

}  // namespace
