/*
 * Drives a logged-in main screen through its menu, network and server losses, device reports,
 * pushed web pages and upload progress, against a scripted web service and a fake conference
 * client. Every test goes through connect() first, then changes something from outside (a menu
 * tap, the route table, a pushed message, a client signal) and lets the main loop run before it
 * reads the result. Results are read from three places: the screen's own state, the requests the
 * web service received and the calls the fake logged. Both logs add up over a test, so loops that
 * connect anew call startAfresh() between rows or count from a baseline.
 */
#include "AboutViewController.h"
#include "AlertController.h"
#include "GalleryViewController.h"
#include "LogCapture.h"
#include "LoginViewController.h"
#include "MainScreenTest.h"
#include "NotificationCenter.h"
#include "Reachability.h"
#include "UrlViewController.h"
#include "VisioMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace screens_test {
namespace {

using namespace std::chrono_literals;

// The offline line with the product's support number in it.
const std::string kOfflineText = "You are offline. For help, call ";

class MainScreenMenuTest : public MainScreenTest {
 protected:
  // Shows the screen with a remembered login, which is sent at once, and waits until the session server took it.
  void connect() {
    // Preferences and the scripted reply must be in place before showScreen(), as the remembered
    // login goes out with the first appearance. The licence flag is needed too: without it the
    // terms would open and no login would be sent.
    preferences.setBool("licenseAccepted", true);
    preferences.setString("login", "dr.house");
    preferences.setString("password", "typed-pass");
    scriptLoginReply();
    showScreen();
    waitUntilConnected();
    settleRequests();
  }

  // As at the process's start: no screen, a web-service client that never logged in nor checks the connection,
  // and no call to the conference client logged.
  void startAfresh() {
    // The order matters. The screen goes before the client it works with is replaced, requests
    // still under way are settled while the old client lives, and the fake's log is emptied last
    // so that calls made during the teardown do not count for the next row.
    dropScreen();
    // The mark of a first appearance is static and outlives the screen. Left set, the next
    // connect() would not be a first appearance, which is when a remembered login is sent.
    ViewController::resetAppearedBefore();
    settleRequests();
    webClient = std::make_unique<WebClient>();
    fake.clearCalls();
  }

  // Opens the menu with the menu button.
  ui::AlertController* openMenu() {
    driver->tap(*screen->vMenuButton);
    // The shared pointer ends here, so the raw one is good only as long as the sheet stays
    // presented. It is null when no alert is presented.
    return presented<ui::AlertController>().get();
  }

  // Lets the reachability monitor see the route table as it is now.
  void letReachabilityLook() { advance(platform::Reachability::kCheckPeriod); }

  // The values of the parameter in the device reports the web service received, in order.
  std::vector<std::string> reported(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& request : received("/endpoint.php", "device")) {
      // A report without the parameter is skipped, not recorded as empty text. A change that must
      // not be reported therefore leaves the list exactly as it was.
      if (auto value = request.parameter(key)) values.push_back(*value);
    }
    return values;
  }

  // True when the calls logged since the last clearCalls() hold exactly one disconnect with the
  // argument "true" and exactly one stopQZLib. A second disconnect makes it false again, so a
  // runUntil() on it also fails when the session is dropped twice.
  bool disconnectedByForce() const {
    const auto calls = fake.calls();
    return std::count(calls.begin(), calls.end(), testing_support::FakeVisioCall{"disconnect", {"true"}}) == 1 &&
           fake.count("stopQZLib") == 1;
  }
};

TEST_F(MainScreenMenuTest, TheMenuIsAnActionSheetOfFourActionsAnchoredOnTheMenuButtonOnATablet) {
  for (const auto idiom : {platform::DeviceIdiom::kPhone, platform::DeviceIdiom::kTablet}) {
    SCOPED_TRACE(idiom == platform::DeviceIdiom::kPhone ? "phone" : "tablet");
    // The idiom is set before connect() so that the screen is shown under it. The startAfresh() at
    // the end of the round gives the second idiom a login of its own.
    useIdiom(idiom);
    connect();
    ui::AlertController* menu = openMenu();
    ASSERT_NE(menu, nullptr) << "a tablet presents the sheet only with an anchor";
    EXPECT_EQ(menu->preferredStyle(), ui::AlertController::Style::kActionSheet);
    std::vector<std::string> titles;
    for (const auto& action : menu->actions()) titles.push_back(action.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Log in", "Gallery", "About", "Cancel"}));
    // The titles prove only that Cancel comes last; the style is a property of its own and has to
    // be checked apart.
    EXPECT_EQ(menu->actions().back().style, ui::AlertAction::Style::kCancel);
    EXPECT_EQ(menu->popoverAnchorView(), screen->vMenuButton.get());
    ASSERT_TRUE(driver->tapAlertAction("Cancel"));
    startAfresh();
  }
}

TEST_F(MainScreenMenuTest, EachMenuActionOpensItsScreen) {
  // One connected screen serves all four rows, so each row has to leave it free of dialogs and
  // with its login validated.
  connect();
  const struct {
    const char* title;
    std::function<void()> check;
  } cases[] = {
      {"Log in",
       [&] {
         auto dialog = presented<LoginViewController>();
         ASSERT_NE(dialog, nullptr);
         EXPECT_EQ(dialog->error, "");
         EXPECT_EQ(dialog->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
         // Opening the dialog from the menu takes the validation back. The confirmation below sets
         // it again, and the Cancel row at the end of the table relies on that.
         EXPECT_FALSE(screen->loginValidated());
         // The login confirmed now is sent, where a second one while validated would not be.
         screen->onLoginWithLoginOk(*dialog, "dr.wilson", "other-pass");
         settleRequests();
         const auto logins = received("/login.php", "login");
         // The first request is the "dr.house" sent by connect(), the second the "dr.wilson"
         // confirmed here. A size of 1 would mean that the confirmation had been ignored.
         ASSERT_EQ(logins.size(), 2u);
         EXPECT_EQ(logins.back().parameter("user"), "dr.wilson");
       }},
      {"Gallery",
       [&] {
         auto gallery = presented<GalleryViewController>();
         ASSERT_NE(gallery, nullptr);
         EXPECT_EQ(gallery->modalTransitionStyle(), ui::ModalTransitionStyle::kFlipHorizontal);
       }},
      {"About",
       [&] {
         auto about = presented<AboutViewController>();
         ASSERT_NE(about, nullptr);
         EXPECT_EQ(about->modalTransitionStyle(), ui::ModalTransitionStyle::kFlipHorizontal);
         about->done();
         settle();
         EXPECT_EQ(screen->presentedViewController(), nullptr) << "the about screen's end dismisses it";
       }},
      {"Cancel",
       [&] {
         // Cancel has to be without effect: nothing is presented and the login stays validated,
         // whereas the Log in row sees the validation taken back.
         EXPECT_EQ(screen->presentedViewController(), nullptr);
         EXPECT_TRUE(screen->loginValidated());
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    ASSERT_NE(openMenu(), nullptr);
    ASSERT_TRUE(driver->tapAlertAction(test.title));
    // A failed ASSERT inside the lambda leaves only the lambda, and the loop goes on. The
    // dismissal below therefore clears whatever the row left open, so that the next one starts
    // with nothing presented.
    test.check();
    if (screen->presentedViewController()) screen->dismiss(false);
    settle();
  }
}

TEST_F(MainScreenMenuTest, TheMenuSheetOnScreen) {
  connect();
  // Taken before the menu opens, because the dimming is measured below as a ratio to the same
  // regions of this image and not against fixed colours.
  const platform::RgbImage before = screenshot("main_screen_menu_closed");
  ASSERT_NE(openMenu(), nullptr);
  const platform::RgbImage image = screenshot("main_screen_menu");
  const ui::Rect bounds = ui::Window::screenBounds();
  EXPECT_EQ(image.width(), static_cast<int>(bounds.width));
  EXPECT_EQ(image.height(), static_cast<int>(bounds.height));
  // Four rows of 44 points between margins of 10 make a white panel 196 high in the middle of the dimmed screen.
  const ui::Rect panel{(bounds.width - 270) / 2, (bounds.height - 196) / 2, 270, 196};
  // The sample keeps 20 points from the panel's sides and 4 from its top and bottom, which leaves
  // 230 by 188. It includes the action titles, which pull the mean below the 255 of pure white,
  // hence the bound of 225.
  const ui::Rect inside{panel.x + 20, panel.y + 4, panel.width - 40, panel.height - 8};
  // The strips above and below are 8 points high and stop 4 points short of the panel, so that a
  // blurred edge does not count as screen. The one at the side ends 10 points before it.
  const ui::Rect above{panel.x, panel.y - 12, panel.width, 8};
  const ui::Rect below{panel.x, panel.y + panel.height + 4, panel.width, 8};
  const ui::Rect side{0, 0, panel.x - 10, bounds.height};
  EXPECT_GT(meanColour(image, inside).red, 225);
  for (const ui::Rect& region : {above, below, side}) {
    SCOPED_TRACE(region.y);
    // Each region is compared with itself. One with a mean red of 238 before, for instance, has to
    // fall below 166.6.
    EXPECT_LT(meanColour(image, region).red, meanColour(before, region).red * 0.7) << "dimmed";
  }
}

TEST_F(MainScreenMenuTest, ALossOfTheNetworkOrServerDropsTheSessionServerAndEndsTheCallOrItsRinging) {
  enum class Loss { kNetwork, kServer };
  enum class Call { kRinging, kJoined };
  const struct {
    const char* name;
    Loss loss;
    Call call;
    // Only the network's watch shows the offline line at once; a lost server waits for the connection check.
    bool offlineText;
  } cases[] = {
      {"network lost while a call rings", Loss::kNetwork, Call::kRinging, true},
      {"network lost in a call", Loss::kNetwork, Call::kJoined, true},
      {"server lost while a call rings", Loss::kServer, Call::kRinging, false},
      {"server lost in a call", Loss::kServer, Call::kJoined, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Rows that lose the network leave it at none, and startAfresh() does not put it back.
    setNetwork(Network::kWifi);
    connect();
    if (test.call == Call::kRinging) {
      VisioContact caller;
      caller.login = "dr.wilson";
      fake.pushMessage(std::make_shared<ContactMessage>(kIncomingCall, caller));
      // The pushed message reaches the button through the loop, so the ringing is waited for. The
      // call is not taken in these rows, and no in-call screen is made.
      ASSERT_TRUE(runUntil([&] { return screen->vCallButton->isCalled(); }));
    } else {
      fake.pushMessage(std::make_shared<VisioMessage>(kSessionReady));
      ASSERT_TRUE(runUntil([&] { return screen->cameraViewController != nullptr; }));
      // Lets the in-call screen finish opening, so that the loss meets a call already on screen
      // and not a transition.
      settle();
    }
    // Started after the connection, so that the search for the network line sees only what the
    // loss itself logs.
    testing_support::LogCapture log;
    if (test.loss == Loss::kNetwork) {
      setNetwork(Network::kNone);
      // setNetwork() only changes the route table. The screen hears of it when the monitor looks
      // again, so the clock is moved on by one period.
      letReachabilityLook();
    } else {
      fake.pushMessage(std::make_shared<VisioMessage>(kServerLost));
    }
    ASSERT_TRUE(runUntil([&] { return disconnectedByForce(); }));
    settle();
    EXPECT_EQ(log.contains("Network type: not connected"), test.loss == Loss::kNetwork);
    // Both losses leave the web-service client in the same state: not connected, but checking.
    // That is the state from which a later check logs in again.
    EXPECT_FALSE(webClient->connected());
    EXPECT_TRUE(webClient->isConnectionChecked());
    EXPECT_EQ(screen->wrapper()->state(), ViewControllerWrapper::DisconnectedOnRequest);
    EXPECT_FALSE(screen->vCallButton->isCalled());
    EXPECT_EQ(screen->cameraViewController, nullptr);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    if (test.call == Call::kJoined) {
      ASSERT_EQ(inCallScreens.size(), 1u);
      const auto calls = inCallScreens[0]->calls();
      // Exactly one stop of each kind is wanted; a count of 2 would mean that the call had been
      // ended twice.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopVideo"), 1);
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopAudio"), 1);
    }
    if (test.offlineText) {
      // rfind() with position 0 tries only the start of the text, so this is a test for the
      // prefix. The support number that follows stays out of it.
      EXPECT_EQ(screen->vMessageLabel->text().rfind(kOfflineText, 0), 0u) << screen->vMessageLabel->text();
      EXPECT_FALSE(screen->vCallButton->isOnline());
    }
    startAfresh();
  }
}

TEST_F(MainScreenMenuTest, AfterALostNetworkTheConnectionCheckLogsInAgainOnceTheServiceAnswers) {
  connect();
  setNetwork(Network::kNone);
  letReachabilityLook();
  ASSERT_TRUE(runUntil([&] { return disconnectedByForce(); }));

  // The connection check is a /login.php request with the command "none". It gets its good answer
  // only now, after the loss, and is counted apart from the real logins.
  service.script("/login.php", "none", {200, R"({"result": 1})"});
  setNetwork(Network::kWifi);
  letReachabilityLook();
  EXPECT_TRUE(received("/login.php", "none").empty()) << "no check before its period";
  // The interval is taken as a number of milliseconds; the cast drops any fraction. The network's
  // return alone sends nothing, so the check has to fall due by the clock.
  advance(std::chrono::milliseconds(static_cast<int64_t>(webClient->externalInterval())));
  ASSERT_TRUE(runUntil([&] {
    // Two logins are the one from connect() and the one after the check. The state is waited for
    // as well, since the session server's login comes after the web service's reply.
    return received("/login.php", "login").size() == 2 &&
           screen->wrapper()->state() == ViewControllerWrapper::Connected;
  }));
  EXPECT_EQ(received("/login.php", "login").back().parameter("user"), "dr.house");
  EXPECT_TRUE(webClient->connected());
  EXPECT_FALSE(webClient->isConnectionChecked());
  const auto calls = fake.calls();
  // The fake's log was not cleared, so the first connection's login counts too. Both carry the
  // password of the service's reply and not the typed one.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), testing_support::FakeVisioCall{"login", {"dr.house", "session-pass"}}),
            2);
}

TEST_F(MainScreenMenuTest, TheConnectionCheckLogsInAgainWithTheIdentificationInUse) {
  const struct {
    const char* name;
    bool phoneNumber;
    bool reachable;
  } cases[] = {
      {"login, service answers", false, true},
      {"phone number, service answers", true, true},
      {"service silent", false, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    connect();
    if (test.phoneNumber) {
      // The dialog serves only as the handler's argument and is never presented. The phone number
      // is sent although connect() has already validated a login.
      auto dialog = std::make_shared<LoginViewController>();
      screen->onLoginWithPhoneNumberOk(*dialog, "+33612345678");
      settleRequests();
    }
    // As a loss of the server leaves the web-service client.
    webClient->setConnected(false);
    webClient->checkConnection(true);
    // Taken after connect() and after the phone number's own login, so that only the check's login
    // makes a difference.
    const size_t loginsBefore = received("/login.php", "login").size();
    // State, message and client flags are read straight after this call, without settling: the
    // handler has to have set them by its return. Only the login request needs settleRequests()
    // below.
    screen->onCheckConnection(test.reachable);
    if (!test.phoneNumber) {
      // The phone number's own login restarts the road meanwhile: only the login's state is settled here.
      EXPECT_EQ(screen->wrapper()->state(),
                test.reachable ? ViewControllerWrapper::Initial : ViewControllerWrapper::DisconnectedOnRequest);
      const std::string message = screen->vMessageLabel->text();
      if (test.reachable) {
        EXPECT_EQ(message, "Connecting to Sanavista...");
      } else {
        EXPECT_EQ(message.rfind(kOfflineText, 0), 0u) << message;
      }
    }
    EXPECT_EQ(webClient->connected(), test.reachable);
    EXPECT_EQ(webClient->isConnectionChecked(), !test.reachable);
    settleRequests();
    const auto logins = received("/login.php", "login");
    if (test.reachable) {
      ASSERT_EQ(logins.size(), loginsBefore + 1);
      EXPECT_EQ(logins.back().parameter("user"), test.phoneNumber ? "+33612345678" : "dr.house");
      // Logging in again must not change the kind of identification: the client holds a phone
      // number only in the row that used one.
      EXPECT_EQ(webClient->phoneNumber().has_value(), test.phoneNumber);
    } else {
      EXPECT_EQ(logins.size(), loginsBefore);
    }
    startAfresh();
  }
}

TEST_F(MainScreenMenuTest, BatteryAndNetworkTypeAreReportedToTheWebService) {
  connect();
  testing_support::LogCapture log;
  // The notice carries no level. The battery therefore has to be set before it is posted, as the
  // loop below does.
  auto batteryNotice = [&] {
    platform::NotificationCenter::defaultCenter().post(platform::notifications::kBatteryLevelDidChange, &device);
  };
  const struct {
    const char* name;
    std::function<void()> change;
    const char* key;
    std::optional<std::string> value;
    const char* logged;
  } cases[] = {
      {"42 %", [&] { setBattery(42); }, "battery", "42", "Battery level: 42"},
      {"full", [&] { setBattery(100); }, "battery", "100", "Battery level: 100"},
      {"empty", [&] { setBattery(0); }, "battery", "0", "Battery level: 0"},
      {"29 %", [&] { setBattery(29); }, "battery", "29", "Battery level: 29"},
      {"no battery", [&] { setBattery(std::nullopt); }, "battery", std::nullopt, nullptr},
      {"mobile", [&] { setNetwork(Network::kMobile); }, "connection", "mobile", "Network type: mobile"},
      {"wifi", [&] { setNetwork(Network::kWifi); }, "connection", "wifi", "Network type: wifi"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The row is measured against the reports already there, since the connection and earlier rows
    // may have sent some.
    const std::vector<std::string> before = reported(test.key);
    test.change();
    // The key is a plain C string; without the conversion, the pointers would be compared and not
    // the text.
    if (std::string(test.key) == "battery") {
      batteryNotice();
    } else {
      letReachabilityLook();
    }
    settleRequests();
    std::vector<std::string> expected = before;
    // A row without a value expects no new report. After 42, 100 and 0, the 29 is added to the
    // list, and the row without a battery then has to leave it unchanged.
    if (test.value) expected.push_back(*test.value);
    EXPECT_EQ(reported(test.key), expected);
    if (test.logged) {
      // The capture spans all rows, so each line has to appear once in the whole test, not just
      // once in its own row.
      EXPECT_EQ(log.count(test.logged), 1u);
    }
  }
  // An unknown level must not be logged as a negative number. The row without a battery names no
  // line of its own, so it is checked here.
  EXPECT_EQ(log.countStartingWith("Battery level: -"), 0u);
}

TEST_F(MainScreenMenuTest, ResigningActiveLogsWhetherTheLocationAuthorisationIsAwaited) {
  connect();
  testing_support::LogCapture log;
  auto resign = [] {
    platform::NotificationCenter::defaultCenter().post(platform::notifications::kApplicationWillResignActive,
                                                        nullptr);
  };
  resign();
  // The first notice finds no request for the location, the second comes while the answer is still
  // awaited, and the third comes after settle(), when it no longer is. That makes two "no" and one
  // "yes".
  webClient->startGps();
  resign();
  settle();
  resign();
  EXPECT_EQ(log.count("Ask gps no"), 2u);
  EXPECT_EQ(log.count("Ask gps yes"), 1u);
  // Ends the location updates started above, so that they do not outlast the test.
  webClient->stopGps();
}

TEST_F(MainScreenMenuTest, AWebPageIsShownReplacedAndDismissed) {
  connect();
  screen->onUrl("https://help.example/one");
  settle();
  auto page = presented<UrlViewController>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
  EXPECT_EQ(page->vWebView->currentUrl(), "https://help.example/one");

  screen->onUrl("help.example/two");
  settle();
  EXPECT_EQ(presented<UrlViewController>(), page) << "one page, its address replaced";
  EXPECT_EQ(page->vWebView->currentUrl(), "http://help.example/two");

  // An empty address closes the page and clears the screen's pointer to it. The second empty one
  // finds no page and has to pass without effect.
  screen->onUrl("");
  settle();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_EQ(screen->urlViewController, nullptr);
  screen->onUrl("");
  settle();
  EXPECT_EQ(screen->presentedViewController(), nullptr);

  // A page the user closed does not swallow the next address.
  screen->onUrl("https://help.example/three");
  settle();
  page = presented<UrlViewController>();
  ASSERT_NE(page, nullptr);
  // onReject() only asks whether to close; the page goes once the question is answered with "Yes".
  page->onReject();
  settle();
  ASSERT_TRUE(driver->tapAlertAction("Yes"));
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  screen->onUrl("https://help.example/four");
  settle();
  auto again = presented<UrlViewController>();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->vWebView->currentUrl(), "https://help.example/four");
}

TEST_F(MainScreenMenuTest, AServiceMessageShowsItsPage) {
  service.script("/endpoint.php", "none",
                 {200, R"({"result": 1, "messages": [{"type": "display", "url": "https://help.example/news"}]})"});
  connect();
  // The endpoint comes with the login reply, so it may be dereferenced only after connect().
  webClient->refresh(*webClient->externalEndpoint());
  ASSERT_TRUE(runUntil([&] { return presented<UrlViewController>() != nullptr; }));
  settle();
  EXPECT_EQ(presented<UrlViewController>()->vWebView->currentUrl(), "https://help.example/news");
}

TEST_F(MainScreenMenuTest, UploadProgressShowsInTheProgressDialog) {
  connect();
  // The client's signals are raised by hand, without any upload. Each takes effect through the
  // main loop, hence a settle() after each one.
  webClient->on_progressBegin();
  settle();
  ASSERT_TRUE(screen->alertView->isShown());
  EXPECT_EQ(screen->alertView->label()->text(), "Sending the photos...");
  webClient->on_progressUpdate(0.25f);
  settle();
  EXPECT_FLOAT_EQ(screen->alertView->bar()->progress(), 0.25f);
  webClient->on_progressEnd();
  settle();
  EXPECT_FALSE(screen->alertView->isShown());
  // A failure the service reports leaves the screen as it was.
  screen->onError("upload refused");
  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace screens_test
