/*
 * Sets up and takes down what an in-call screen test runs on: the conference double, the actions
 * thread and a web client logged in to the fake service. The constructor puts the doubles in force
 * before the web client exists and reads its login reply, and the destructor lets go of the
 * screens before the client they were built on. Settings shared by the whole process are put back
 * at the end, so that one test does not shape the next. The helpers make screens and watch them
 * while running the main loop.
 */
#include "CameraScreenTest.h"

#include "Paths.h"
#include "PixelBuffer.h"
#include "VisioActionsThread.h"

#include <nlohmann/json.hpp>

namespace screens_test {

class CameraScreenTest::LoginListener : public WebClientLoginDelegate {
 public:
  void onLogin(const std::string&, const std::string&, const std::string&, int32_t, const std::string&) override {}
  void onCheckConnection(bool) override {}
  void onMultiPointContacts(const std::vector<std::string>&) override {}
  void onLoginError(const std::string&) override {}
  void onLoginFailed(const std::string&) override {}
};

CameraScreenTest::CameraScreenTest() : loginListener(std::make_shared<LoginListener>()) {
  platform::CameraControl::reset();
  visio.script([](testing_support::FakeVisioResults& results) {
    results.participantCount = 1;
    results.videoWidth = 320;
    results.videoHeight = 240;
    // 12 bits a pixel: 76800 pixels * 12 / 8 = 115200 bytes.
    results.videoFrameSize = 320 * 240 * 12 / 8;
    results.videoFps = 15;
    results.whiteboardId = 7;
  });
  setVisioClient(&visio);
  VisioActionsThread::createInstance();
  platform::readPathOptions({"--ca-file", service.caFile().string()});
  service.script("/endpoint.php", "", {200, nlohmann::json{{"result", 1}}.dump()});
  web = std::make_unique<WebClient>();
  web->setLoginDelegate(loginListener);
  web->setConnected(true);
  // The login is made by handing the client a reply as if login.php had answered. Its endpoint is
  // the path scripted above, which therefore has to be ready first.
  web->parseJson(service.url("/login.php?cmd=login"), nlohmann::json{{"command", "login"},
                                                                     {"result", 1},
                                                                     {"login", "dr"},
                                                                     {"server", "sessions.example"},
                                                                     {"server_port", 4443},
                                                                     {"endpoint", service.url("/endpoint.php")}}
                                                          .dump());
  settle();
}

CameraScreenTest::~CameraScreenTest() {
  // Screens hold a reference to *web, so they go before web is reset further down.
  driver.reset();
  window.reset();
  root.reset();
  settle();
  // The network thread reads the fake clock while a request, such as a device report, is on its way.
  EXPECT_TRUE(waitFor([&] { return web->requestsInFlight() == 0; }));
  VisioActionsThread::destroyInstance();
  web.reset();
  setVisioClient(nullptr);
  platform::readPathOptions({"--ca-file="});
  platform::CameraControl::reset();
  CameraViewController::setOfflineMode(false);
}

std::shared_ptr<CameraViewController> CameraScreenTest::makeScreen(bool offline) {
  // The mode is static, not a property of one screen, so it is set before the screen is
  // constructed; the destructor sets it back to false.
  CameraViewController::setOfflineMode(offline);
  auto screen = std::make_shared<CameraViewController>(*web);
  screen->delegate = cameraDelegate;
  return screen;
}

std::shared_ptr<CameraViewController> CameraScreenTest::openScreen(bool offline) {
  auto screen = makeScreen(offline);
  present(screen);
  return screen;
}

std::vector<std::map<std::string, std::string>> CameraScreenTest::deviceReports() const {
  std::vector<std::map<std::string, std::string>> reports;
  for (const testing_support::ReceivedRequest& request : service.requests()) {
    if (request.parameter("cmd") != "device") continue;
    std::map<std::string, std::string> report;
    // If a name occurs twice in the query, the later value stays.
    for (const auto& [name, value] : request.query) {
      if (name != "cmd" && name != "user") report[name] = value;
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

bool CameraScreenTest::waitFor(const std::function<bool()>& condition) {
  return testing_support::waitUntil(
      [&] {
        // Settling before each check lets work that other threads posted to the main loop take
        // effect before the condition looks.
        settle();
        return condition();
      },
      kPatience);
}

std::optional<uint16_t> CameraScreenTest::previewCounter(const CameraViewController& screen) {
  if (!screen.vCameraLayer) return std::nullopt;
  const std::optional<platform::RgbImage> frame = screen.vCameraLayer->currentContents();
  if (!frame) return std::nullopt;
  return platform::PixelBuffer::readCounter(frame->row(0), frame->rowSize(), platform::PixelBuffer::kCounterBlockSide,
                                            3);
}

}  // namespace screens_test
