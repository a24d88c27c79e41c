#include "AppScenario.h"

#include <cstdio>

namespace {

// Generous for two sanitised instances on a loaded machine of two cores; a good run never waits them out.
constexpr const char* kStartTimeout = "60000";
constexpr const char* kNetworkTimeout = "60000";
// Five seconds of pictures at the session's 15 frames a second.
constexpr const char* kCallFrames = "75";
// Three seconds more: the peer counts no picture before the first its decoder is in step with.
constexpr const char* kSettleFrames = "45";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

void AppScenario::shoot(const std::string& name) {
  char number[8];
  std::snprintf(number, sizeof number, "%02zu-", screenshotNames.size() + 1);
  const std::string& file = screenshotNames.emplace_back(number + name + ".png");
  add(R"({"do":"screenshot","file":)" + quoted(file) + "}");
}

void AppScenario::logIn(const AppWorld::Account& self) {
  add(R"({"do":"wait_screen","screen":"LicenseViewController","timeout_ms":)" + std::string(kStartTimeout) + "}");
  shoot("terms");
  add(R"({"do":"tap","outlet":"vAccept"})");
  add(R"({"do":"wait_screen","screen":"LoginViewController"})");
  add(R"({"do":"segment","outlet":"vSegments","index":1})");
  // Before typing, which brings up the keyboard.
  shoot("login");
  add(R"({"do":"type","outlet":"vLoginField","text":)" + quoted(self.email()) + "}");
  add(R"({"do":"type","outlet":"vPasswordField","text":)" + quoted(self.password()) + "}");
  add(R"({"do":"tap","outlet":"vOK"})");
  add(R"({"do":"wait_screen","screen":"ViewController"})");
  shoot("main-connecting");
  // The session server's connection holds ("... Press the button to call." or "... to begin.").
  add(R"({"do":"wait_text","outlet":"vMessageLabel","text":"Press the button to","timeout_ms":)" +
      std::string(kNetworkTimeout) + "}");
  loggedInStep = steps.size() - 1;
  shoot("main-connected");
}

void AppScenario::enterTheCall() {
  add(R"({"do":"wait_screen","screen":"CameraViewController","timeout_ms":)" + std::string(kNetworkTimeout) + "}");
  inCallStep = steps.size() - 1;
  shoot("call-setup");
  add(R"({"do":"wait_frames","count":)" + std::string(kCallFrames) + R"(,"timeout_ms":)" + kNetworkTimeout + "}");
  shoot("in-call");
}

void AppScenario::call(const AppWorld::Account& callee) {
  add(R"({"do":"tap","outlet":"vCallButton"})");
  add(R"({"do":"wait_screen","screen":"CallContactsViewController"})");
  add(R"({"do":"row","outlet":"vTable","text":"Contacts"})");
  add(R"({"do":"row","outlet":"vTable","text":)" + quoted(callee.shownName()) + "}");
  shoot("contacts");
  // The main screen, until the peer answers.
  add(R"({"do":"tap","outlet":"vCallButton"})");
  add(R"({"do":"wait_screen","screen":"ViewController"})");
  shoot("calling");
}

AppScenario AppScenario::user(const AppWorld::Account& self, const AppWorld::Account& callee) {
  AppScenario scenario;
  scenario.logIn(self);
  scenario.call(callee);
  scenario.enterTheCall();
  // A photo, sent to the whiteboard the call shares.
  scenario.add(R"({"do":"tap","outlet":"vPhotoButton"})");
  // Its dialog counts a second before the photo is taken.
  scenario.shoot("photo-dialog");
  // Its progress closes once it is sent.
  scenario.add(R"({"do":"wait_screen","screen":"CameraViewController","timeout_ms":)" + std::string(kNetworkTimeout) +
               "}");
  // The peer, which counts from its own start, has its pictures too before the user hangs up.
  scenario.add(R"({"do":"wait_frames","count":)" + std::string(kSettleFrames) + R"(,"timeout_ms":)" +
               kNetworkTimeout + "}");
  scenario.add(R"({"do":"tap","outlet":"vHangupButton"})");
  scenario.add(R"({"do":"wait_screen","screen":"ViewController","timeout_ms":)" + std::string(kNetworkTimeout) + "}");
  // A photo e-mailed to the peer: with no participant it goes to the capture screen, then in a batch.
  scenario.add(R"({"do":"tap","outlet":"vCallButton"})");
  scenario.add(R"({"do":"wait_screen","screen":"CallContactsViewController"})");
  scenario.add(R"({"do":"row","outlet":"vTable","text":)" + quoted(callee.shownName()) + "}");
  scenario.add(R"({"do":"tap","outlet":"vSendEmailButton"})");
  scenario.add(R"({"do":"wait_screen","screen":"CameraViewController","timeout_ms":)" + std::string(kNetworkTimeout) +
               "}");
  scenario.add(R"({"do":"tap","outlet":"vPhotoButton"})");
  scenario.add(R"({"do":"wait_screen","screen":"CaptureViewController","timeout_ms":)" + std::string(kNetworkTimeout) +
               "}");
  scenario.shoot("offline-capture");
  scenario.add(R"({"do":"tap","outlet":"sendBatch"})");
  scenario.add(R"({"do":"wait_screen","screen":"ViewController","timeout_ms":)" + std::string(kNetworkTimeout) + "}");
  scenario.shoot("main-final");
  return scenario;
}

AppScenario AppScenario::userLosingThePeer(const AppWorld::Account& self, const AppWorld::Account& callee) {
  AppScenario scenario;
  scenario.logIn(self);
  scenario.call(callee);
  scenario.add(R"({"do":"wait_screen","screen":"CameraViewController","timeout_ms":)" + std::string(kNetworkTimeout) +
               "}");
  scenario.inCallStep = scenario.steps.size() - 1;
  // No hang-up: the call ends when the session server tells the peer left.
  scenario.add(R"({"do":"wait_screen","screen":"ViewController","timeout_ms":)" + std::string(kNetworkTimeout) + "}");
  scenario.shoot("main-peer-lost");
  return scenario;
}

AppScenario AppScenario::peer(const AppWorld::Account& self) {
  AppScenario scenario;
  scenario.logIn(self);
  scenario.add(R"({"do":"wait_button","outlet":"vCallButton","state":"ringing","timeout_ms":)" +
               std::string(kNetworkTimeout) + "}");
  scenario.shoot("ringing");
  scenario.add(R"({"do":"tap","outlet":"vCallButton"})");
  scenario.enterTheCall();
  // The user's photo came through the whiteboard: the peer looks at it in the gallery, where the user's hang-up
  // finds it. The gallery goes with the in-call screen; a tap to close it first would race with the hang-up.
  scenario.add(R"({"do":"wait_button","outlet":"vGalleryButton","state":"shown","timeout_ms":)" +
               std::string(kNetworkTimeout) + "}");
  scenario.add(R"({"do":"tap","outlet":"vGalleryButton"})");
  scenario.add(R"({"do":"wait_screen","screen":"GalleryViewController"})");
  scenario.shoot("gallery");
  scenario.add(R"({"do":"wait_screen","screen":"ViewController","timeout_ms":)" + std::string(kNetworkTimeout) + "}");
  scenario.shoot("main-final");
  return scenario;
}

AppScenario AppScenario::loggingIn(const AppWorld::Account& self) {
  AppScenario scenario;
  scenario.logIn(self);
  return scenario;
}

std::string AppScenario::file() const {
  std::string text = "[\n";
  for (size_t index = 0; index < steps.size(); ++index) text += "  " + steps[index] + (index + 1 < steps.size() ? ",\n" : "\n");
  return text + "]\n";
}
