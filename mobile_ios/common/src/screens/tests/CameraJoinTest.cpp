#include "CameraControl.h"
#include "CameraViewController.h"
#include "CaptureSession.h"
#include "MainScreenTest.h"
#include "Reachability.h"
#include "ViewControllerWrapper.h"

#include <atomic>
#include <thread>

namespace {

using screens_test::MainScreenTest;

// The main screen with the program's own in-call factory.
class CameraJoinTest : public MainScreenTest {
 protected:
  CameraJoinTest() { platform::CameraControl::reset(); }
  ~CameraJoinTest() override { platform::CameraControl::reset(); }

  void showScreenWithCamera() {
    auto reachability = std::make_unique<platform::Reachability>(routeTables.path(), [this] { return upInterfaces; });
    screen = std::make_shared<ViewController>(*webClient, std::move(reachability), device,
                                              cameraViewControllerFactory(*webClient));
    // Identified and connected, so that nothing is shown over the main screen.
    preferences.setBool("licenseAccepted", true);
    preferences.setString("login", "dr.house");
    preferences.setString("password", "secret");
    scriptLoginReply();
    showScreen();
    waitUntilConnected();
    settleRequests();
    ASSERT_EQ(screen->presentedViewController(), nullptr);
  }

  // The in-call screen onJoined opens, with the camera it opened, then closed again by hideCamera.
  void joinAndLeave(bool offline, platform::CaptureDevicePosition camera) {
    InCallScreen::setOfflineMode(offline);
    showScreenWithCamera();
    screen->onJoined();
    ASSERT_TRUE(runUntil([&] { return presented<CameraViewController>() != nullptr; }));
    auto inCall = presented<CameraViewController>();
    EXPECT_EQ(screen->cameraViewController, inCall);
    EXPECT_EQ(inCall->delegate.lock().get(), static_cast<CameraViewControllerDelegate*>(screen.get()));
    ASSERT_NE(inCall->videoDevice, nullptr);
    EXPECT_EQ(inCall->videoDevice->position(), camera);
    EXPECT_TRUE(inCall->session->isRunning());

    // The call's end closes it and stops its camera.
    screen->hideCamera();
    settle();
    EXPECT_EQ(screen->cameraViewController, nullptr);
    EXPECT_EQ(inCall->videoDevice, nullptr);
    EXPECT_FALSE(inCall->session->isRunning());
    ASSERT_TRUE(runUntil([&] { return screen->presentedViewController() == nullptr; }));
    dropScreen();
    // The screen's remote video reader paces itself on the fake clock: it ends once the clock moves on.
    std::atomic<bool> released{false};
    std::thread ticker([&] {
      while (!released) clock->advance(std::chrono::milliseconds(10));
    });
    std::weak_ptr<CameraViewController> gone = inCall;
    inCall.reset();
    released = true;
    ticker.join();
    EXPECT_TRUE(gone.expired());
  }
};

TEST_F(CameraJoinTest, OnJoinedInACallOpensTheInCallScreenWithTheFrontCamera) {
  joinAndLeave(false, platform::CaptureDevicePosition::Front);
}

TEST_F(CameraJoinTest, OnJoinedOfflineOpensTheInCallScreenWithTheBackCamera) {
  joinAndLeave(true, platform::CaptureDevicePosition::Back);
}

}  // namespace
