#pragma once

#include "FakeVisioClient.h"
#include "FakeWebService.h"
#include "InCallScreen.h"
#include "MainScreen.h"
#include "ScreenTest.h"
#include "TestSupport.h"
#include "WebClient.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace screens_test {

// Stands in for the in-call screen: a plain controller that records what it is asked, from any thread.
class StubInCallScreen : public ui::ViewController, public InCallScreen {
 public:
  std::shared_ptr<ui::ViewController> controller() override { return shared_from_this(); }
  void setDelegate(std::weak_ptr<CameraViewControllerDelegate> listener) override { delegate = std::move(listener); }
  void stopVideo() override { record("stopVideo"); }
  void stopAudio() override { record("stopAudio"); }
  void setProgress(float fraction) override { record("setProgress " + std::to_string(fraction)); }
  void hideProgress(int32_t progress) override { record("hideProgress " + std::to_string(progress)); }
  void takePhoto(uint32_t whiteboardId) override { record("takePhoto " + std::to_string(whiteboardId)); }
  void switchFlash() override { record("switchFlash"); }
  void switchCamera() override { record("switchCamera"); }
  void updateGallery() override { record("updateGallery"); }
  void updateVideoPreviews() override { record("updateVideoPreviews"); }

  std::vector<std::string> calls() const {
    std::lock_guard guard(lock);
    return recorded;
  }

  std::weak_ptr<CameraViewControllerDelegate> delegate;
  // The offline mode in force when the screen was made.
  bool madeOffline = InCallScreen::offlineMode();

 private:
  void record(const std::string& call) {
    std::lock_guard guard(lock);
    recorded.push_back(call);
  }

  mutable std::mutex lock;
  std::vector<std::string> recorded;
};

// How the route table lets the device reach the network.
enum class Network { kNone, kWifi, kMobile };

// The main screen with the real bridge and threads over the fake conference client, the real web-service client
// against the fake web service, the network from a route table and the battery from a power-supply folder the
// test writes, and stub in-call screens. The clock moves only when a test says so; requests and the bridge's
// threads run for real, and runUntil turns the main loop while they work.
class MainScreenTest : public ScreenTest {
 protected:
  // The longest real wait for the threads and the network; passing tests never wait it out.
  static constexpr std::chrono::milliseconds kPatience{60000};

  MainScreenTest();
  ~MainScreenTest() override;

  // A fresh main screen, not loaded yet.
  void makeScreen();
  // Makes the screen (when there is none) the window's root: it loads and appears, and the loop settles.
  void showScreen();
  // Removes the screen from the window and lets it go; fails the test when something still holds it.
  void dropScreen();

  // Runs the main loop, without moving the clock, until the condition holds; false on time-out.
  bool runUntil(const std::function<bool()>& condition);
  // Waits until every request the web-service client started has been answered and handled.
  void settleRequests();
  // Waits until the session server took the login and the screen has shown it. The actions thread sets the state
  // before it posts the screen's answer, so the state alone may come first and the answer land in a later step.
  void waitUntilConnected();

  // Writes the route table and the interfaces that are up.
  void setNetwork(Network network);
  // Writes the battery's charge in percent; none removes the battery.
  void setBattery(std::optional<int> percent);

  // The web service's reply to cmd=login, from the changes merged into a password login's reply.
  void scriptLoginReply(const nlohmann::json& changes = nlohmann::json::object());
  // The requests of the path and command received, in order.
  std::vector<testing_support::ReceivedRequest> received(const std::string& path, const std::string& command) const;

  // The preferences file as written, empty when there is none.
  std::string preferencesFileText() const;

  // The screen presented over the main screen, if any, as its class.
  template <class Screen>
  std::shared_ptr<Screen> presented() const {
    ui::ViewController* shown = screen ? screen->presentedViewController() : nullptr;
    if (!shown) return nullptr;
    return std::dynamic_pointer_cast<Screen>(shown->shared_from_this());
  }

  testing_support::FakeVisioClient fake;
  testing_support::FakeWebService service;
  testing_support::TemporaryDirectory routeTables;
  testing_support::TemporaryDirectory powerSupplies;
  std::set<std::string> upInterfaces;
  platform::DeviceInfo device{powerSupplies.path()};
  std::unique_ptr<WebClient> webClient;
  // Every in-call screen the factory made, in order.
  std::vector<std::shared_ptr<StubInCallScreen>> inCallScreens;
  std::shared_ptr<ViewController> screen;

 private:
  const uint32_t savedLogMask;
};

}  // namespace screens_test
