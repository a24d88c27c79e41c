/*
 * Builds a main screen over fakes and drives it through its main loop. The constructor puts
 * process-wide state (conference client, settings, path options, offline mode) in a known
 * condition, and the destructor puts it back once the screen is gone and requests have ended.
 * Tests script replies, network and battery through the fixture's folders and fake service, show
 * the screen, then wait with runUntil, which turns the loop without moving the clock.
 */
#include "MainScreenTest.h"

#include "AppSettings.h"
#include "IVisioClient.h"
#include "MainLoopDriver.h"
#include "Paths.h"
#include "Reachability.h"
#include "ZenLog.h"

#include <filesystem>

namespace screens_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kIpv4Titles = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";

std::string ipv4Default(const std::string& interface) {
  return interface + "\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
}

}  // namespace

// The log mask is saved in the initializer list, before loading a screen can change it. The web
// client is made last, when the CA file and service addresses are already set.
MainScreenTest::MainScreenTest() : savedLogMask(ZenLog::getMask()) {
  setVisioClient(&fake);
  ViewController::resetAppearedBefore();
  InCallScreen::setOfflineMode(false);
  platform::readPathOptions({"--ca-file", service.caFile().string()});
  settings::setWebServiceLoginAddress(service.url("/login.php"));
  // The start-up report's connectivity check meets a refusal at once.
  settings::setConnectivityCheck("127.0.0.1", testing_support::closedLoopbackPort());
  service.script("/endpoint.php", "", {200, nlohmann::json({{"result", 1}}).dump()});
  setNetwork(Network::kWifi);
  setBattery(std::nullopt);
  webClient = std::make_unique<WebClient>();
}

MainScreenTest::~MainScreenTest() {
  dropScreen();
  // The network thread reads the fake clock while a request is on its way.
  EXPECT_TRUE(runUntil([&] { return webClient->requestsInFlight() == 0; }));
  webClient.reset();
  // Loading points the log at a file; later tests log as before.
  ZenLog::destroyInstance();
  ZenLog::setMask(savedLogMask);
  ZenLog::setDirectory("");
  ZenLog::setRelativeDirectory("");
  InCallScreen::setOfflineMode(false);
  settings::resetToDefaults();
  platform::readPathOptions({"--ca-file="});
  setVisioClient(nullptr);
}

void MainScreenTest::makeScreen() {
  // The lambda reads upInterfaces at each call, so a later setNetwork reaches a screen that
  // already exists.
  auto reachability = std::make_unique<platform::Reachability>(routeTables.path(), [this] { return upInterfaces; });
  screen = std::make_shared<ViewController>(*webClient, std::move(reachability), device, [this](ViewController&) {
    auto made = std::make_shared<StubInCallScreen>();
    inCallScreens.push_back(made);
    return made;
  });
}

void MainScreenTest::showScreen() {
  if (!screen) makeScreen();
  window->setRootViewController(screen);
  settle();
}

void MainScreenTest::dropScreen() {
  if (!screen) return;
  // The window holds its root controller, so another root must take its place before the screen
  // can be released.
  if (window && window->rootViewController() == screen.get()) window->setRootViewController(root);
  // Presentations and dismissals end on the loop, holding the screens they move.
  settle();
  // The weak pointer outlives the fixture's own references, so it expires only if nobody else kept
  // the screen.
  std::weak_ptr<ViewController> gone = screen;
  screen.reset();
  inCallScreens.clear();
  settle();
  EXPECT_TRUE(gone.expired()) << "something still holds the main screen";
}

bool MainScreenTest::runUntil(const std::function<bool()>& condition) {
  return testing_support::runUntil(*loop, *clock, condition, 0s, kPatience);
}

void MainScreenTest::settleRequests() {
  // A failed ASSERT leaves just this helper; the calling test carries on with the failure
  // recorded.
  ASSERT_TRUE(runUntil([&] { return webClient->requestsInFlight() == 0; }));
}

void MainScreenTest::waitUntilConnected() {
  // The condition dereferences the screen, so it must have been made first.
  ASSERT_TRUE(runUntil([&] {
    return screen->wrapper()->state() == ViewControllerWrapper::Connected && screen->vCallButton->isOnline();
  }));
}

void MainScreenTest::setNetwork(Network network) {
  const char* interface = network == Network::kMobile ? "wwan0" : "wlan0";
  testing_support::writeFile(routeTables.path() / "route",
                             kIpv4Titles + (network == Network::kNone ? "" : ipv4Default(interface)));
  testing_support::writeFile(routeTables.path() / "ipv6_route", "");
  // With kNone, wlan0 still counts as up; it is the missing default route that takes the network
  // away.
  upInterfaces = {interface};
}

void MainScreenTest::setBattery(std::optional<int> percent) {
  const fs::path battery = powerSupplies.path() / "BAT0";
  if (!percent) {
    // Removing a folder that isn't there is no error, so the constructor can call this on an empty
    // directory.
    fs::remove_all(battery);
    return;
  }
  fs::create_directories(battery);
  testing_support::writeFile(battery / "type", "Battery\n");
  testing_support::writeFile(battery / "capacity", std::to_string(*percent) + "\n");
}

void MainScreenTest::scriptLoginReply(const nlohmann::json& changes) {
  nlohmann::json reply = {{"command", "login"},
                          {"result", 1},
                          {"login", "dr.house"},
                          {"password", "session-pass"},
                          {"server_host", "sessions.example"},
                          {"server_port", 4443},
                          {"endpoint", service.url("/endpoint.php")}};
  // Merge patch replaces the given keys, keeps the rest and removes those set to null: {"result":
  // 0, "password": null} yields result 0 and no password, with the login and server fields
  // unchanged.
  reply.merge_patch(changes);
  service.script("/login.php", "login", {200, reply.dump()});
}

std::vector<testing_support::ReceivedRequest> MainScreenTest::received(const std::string& path,
                                                                       const std::string& command) const {
  std::vector<testing_support::ReceivedRequest> found;
  for (const auto& request : service.requests()) {
    if (request.path == path && request.parameter("cmd") == command) found.push_back(request);
  }
  return found;
}

std::string MainScreenTest::preferencesFileText() const {
  const fs::path file = configurationFolder.path() / "preferences.json";
  return fs::exists(file) ? testing_support::readFile(file) : std::string();
}

}  // namespace screens_test
