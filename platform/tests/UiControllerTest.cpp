/*
 * Puts controllers on screen and checks how they come and go: presenting and dismissing, refusals,
 * alerts and sheets, paging, and the run of the application itself. Recorders write their
 * life-cycle calls into one log shared with the tests' own callbacks, so a single comparison
 * proves the order across controllers. Tests clear the log once the scene is set, act, let the
 * loop turn where a transition is animated, and compare. Refused attempts are counted by the
 * warnings they log.
 */
#include "ActivityViewController.h"
#include "AlertController.h"
#include "AlertView.h"
#include "Button.h"
#include "Application.h"
#include "DeviceInfo.h"
#include "DialogContainer.h"
#include "LogCapture.h"
#include "NotificationCenter.h"
#include "PageViewController.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Log = std::vector<std::string>;

// A controller that writes its life-cycle calls, with its name, into a shared log.
class Recorder : public ui::ViewController {
 public:
  Recorder(std::string name, Log& log) : name(std::move(name)), log(log) {}
  void viewDidLoad() override { log.push_back(name + " didLoad"); }
  void viewWillAppear(bool) override { log.push_back(name + " willAppear"); }
  void viewDidAppear(bool) override { log.push_back(name + " didAppear"); }
  void viewWillDisappear(bool) override { log.push_back(name + " willDisappear"); }
  void viewDidDisappear(bool) override { log.push_back(name + " didDisappear"); }

  std::string name;
  // A reference, so that several recorders write into one sequence; the log has to outlive them.
  Log& log;
};

class UiControllerTest : public ui_test::UiTest {
 protected:
  // The device idiom is shared by the whole process; a test that makes it a tablet, or stops half
  // way, must not leave it so for the next.
  ~UiControllerTest() override { platform::DeviceInfo::current().setIdiom(platform::DeviceIdiom::kPhone); }

  Log log;
};

TEST_F(UiControllerTest, PresentAndDismissCallTheLifeCycleInOrder) {
  // Both kinds of transition must give the same log; they differ only in when they end, at once or
  // in a later turn.
  for (bool animated : {false, true}) {
    log.clear();
    auto main = std::make_shared<Recorder>("main", log);
    auto window = showWindow(main);
    auto dialog = std::make_shared<Recorder>("dialog", log);
    // Drops what showing the window has logged, so that only the presentation is compared.
    log.clear();

    bool presented = false;
    ASSERT_TRUE(main->present(dialog, animated, [&] {
      log.push_back("presented");
      presented = true;
    }));
    EXPECT_EQ(main->presentedViewController(), dialog.get());
    EXPECT_EQ(dialog->presentingViewController(), main.get());
    EXPECT_EQ(presented, !animated) << "an animated transition ends on a later loop turn";
    EXPECT_EQ(dialog->isBeingPresented(), animated);
    turn();
    // Leaving and arriving interleave: the old controller's "will" comes before the new one's, its
    // "did" likewise, and the completion runs last. The dialog's view is loaded only when it is
    // presented, so didLoad comes first.
    EXPECT_EQ(log, (Log{"dialog didLoad", "main willDisappear", "dialog willAppear", "main didDisappear",
                        "dialog didAppear", "presented"}));
    EXPECT_EQ(window->topViewController(), dialog.get());

    log.clear();
    bool dismissed = false;
    dialog->dismiss(animated, [&] {
      log.push_back("dismissed");
      dismissed = true;
    });
    EXPECT_EQ(dismissed, !animated);
    EXPECT_EQ(dialog->isBeingDismissed(), animated);
    turn();
    EXPECT_FALSE(dialog->isBeingDismissed());
    EXPECT_EQ(log,
              (Log{"dialog willDisappear", "main willAppear", "dialog didDisappear", "main didAppear", "dismissed"}));
    EXPECT_EQ(main->presentedViewController(), nullptr);
    EXPECT_EQ(dialog->presentingViewController(), nullptr);
    EXPECT_EQ(dialog->view().superview(), nullptr);
  }
}

// The controllers over the one dismissed go with it. Those that close themselves before the transition ends are
// refused: the one under the topmost, on its way out, would appear again.
TEST_F(UiControllerTest, DismissingAControllerTakesWhatItPresentsWithIt) {
  for (const bool closingMeanwhile : {false, true}) {
    testing_support::LogCapture capture;
    auto main = std::make_shared<Recorder>("main", log);
    auto window = showWindow(main);
    auto first = std::make_shared<Recorder>("first", log);
    auto second = std::make_shared<Recorder>("second", log);
    ASSERT_TRUE(main->present(first, false));
    ASSERT_TRUE(first->present(second, false));
    log.clear();
    // Animated, so the transition is still open when the next two calls arrive, and they find both
    // controllers on their way out.
    main->dismiss(true);
    if (closingMeanwhile) {
      second->dismiss(true);
      first->dismiss(true);
    }
    turn();
    // The first controller is not in the log: covered by the second, it goes without being seen
    // again, and only the topmost and main are told.
    EXPECT_EQ(log, (Log{"second willDisappear", "main willAppear", "second didDisappear", "main didAppear"}))
        << "closing meanwhile: " << closingMeanwhile;
    EXPECT_EQ(capture.countStartingWith("Warning: Attempt to dismiss "), closingMeanwhile ? 2u : 0u);
    EXPECT_EQ(window->topViewController(), main.get());
    EXPECT_EQ(second->presentingViewController(), nullptr);
    EXPECT_EQ(first->presentedViewController(), nullptr);
  }
}

TEST_F(UiControllerTest, PresentationsThePlatformRefusesAreLogged) {
  testing_support::LogCapture capture;
  auto main = std::make_shared<Recorder>("main", log);
  auto window = showWindow(main);
  auto shown = std::make_shared<Recorder>("shown", log);
  ASSERT_TRUE(main->present(shown, false));

  auto offScreen = std::make_shared<Recorder>("offScreen", log);
  EXPECT_FALSE(offScreen->present(std::make_shared<Recorder>("x", log), false));
  EXPECT_FALSE(main->present(std::make_shared<Recorder>("y", log), false)) << "already presenting";
  EXPECT_FALSE(shown->present(shown, false)) << "already presented";
  auto other = std::make_shared<Recorder>("other", log);
  // Fails on two counts: the presenter is off screen, and the controller to show already has one.
  EXPECT_FALSE(other->present(shown, false));
  EXPECT_EQ(capture.countStartingWith("Warning: Attempt to present "), 4u);
  // Refused attempts leave the existing pair linked as before.
  EXPECT_EQ(main->presentedViewController(), shown.get());
  EXPECT_EQ(shown->presentingViewController(), main.get());
}

TEST_F(UiControllerTest, ActionSheetHandlerRunsAfterItsDismissal) {
  auto main = std::make_shared<Recorder>("main", log);
  auto window = showWindow(main);
  auto sheet = std::make_shared<ui::AlertController>("", "Menu", ui::AlertController::Style::kActionSheet);
  struct Seen {
    std::string title;
    bool dismissed = false;
  } seen;
  for (const char* title : {"Gallery", "Cancel"}) {
    // The title is captured by value, since the loop variable is gone when the handler runs; the
    // rest are references to locals of this test.
    sheet->addAction({title, ui::AlertAction::Style::kDefault, [&, title](const ui::AlertAction& action) {
                        // Looks at the presenter from inside the handler, which proves that the
                        // dismissal came first.
                        seen = {action.title, main->presentedViewController() == nullptr};
                        log.push_back(std::string("handler ") + title);
                      }});
  }
  ASSERT_TRUE(main->present(sheet, true));
  turn();
  auto driver = driverFor(*window);
  log.clear();
  // A title that no action has taps nothing and returns false; the sheet stays up for the next
  // tap.
  EXPECT_FALSE(driver.tapAlertAction("Nothing"));
  ASSERT_TRUE(driver.tapAlertAction("Gallery"));
  EXPECT_EQ(log, Log{"handler Gallery"}) << "an alert shows over its presenter, which neither leaves nor returns";
  EXPECT_EQ(seen.title, "Gallery");
  EXPECT_TRUE(seen.dismissed);
}

TEST_F(UiControllerTest, SheetsNeedAnAnchorOnATablet) {
  testing_support::LogCapture capture;
  platform::DeviceInfo::current().setIdiom(platform::DeviceIdiom::kTablet);
  auto main = std::make_shared<Recorder>("main", log);
  auto window = showWindow(main);
  auto menuButton = std::make_shared<ui::Button>(ui::Rect{10, 10, 40, 40});
  main->view().addSubview(menuButton);

  auto alert = std::make_shared<ui::AlertController>("Error", "Bad", ui::AlertController::Style::kAlert);
  ASSERT_TRUE(main->present(alert, false)) << "an alert needs no anchor";
  main->dismiss(false);

  auto sheet = std::make_shared<ui::AlertController>("", "Menu", ui::AlertController::Style::kActionSheet);
  // A refusal leaves the sheet usable: given an anchor below, the same object is presented.
  EXPECT_FALSE(main->present(sheet, true));
  auto share = std::make_shared<ui::ActivityViewController>(std::vector<std::string>{"file:///photo.jpg"});
  EXPECT_FALSE(main->present(share, true));
  EXPECT_EQ(capture.countStartingWith("Warning: Attempt to present "), 2u);

  sheet->setPopoverAnchor(menuButton, menuButton->bounds());
  EXPECT_TRUE(main->present(sheet, false));
  EXPECT_EQ(sheet->popoverAnchorView(), menuButton.get());
  main->dismiss(false);

  platform::DeviceInfo::current().setIdiom(platform::DeviceIdiom::kPhone);
  // The share sheet still has no anchor; only the idiom has changed since it was refused.
  EXPECT_TRUE(main->present(share, true));
  turn();
  EXPECT_EQ(share->items(), std::vector<std::string>{"file:///photo.jpg"});
  auto driver = driverFor(*window);
  ASSERT_TRUE(driver.tapAlertAction(ui::ActivityViewController::kCloseTitle));
  EXPECT_EQ(main->presentedViewController(), nullptr);
}

// An alert view's delegate that records the buttons pressed.
class ButtonRecorder : public ui::AlertViewDelegate {
 public:
  void clickedButtonAtIndex(ui::AlertView&, int index) override { clicked.push_back(index); }
  std::vector<int> clicked;
};

TEST_F(UiControllerTest, AlertViewsAndDialogsShowOverTheKeyWindow) {
  auto main = std::make_shared<Recorder>("main", log);
  auto window = showWindow(main);
  ButtonRecorder delegate;
  // The cancel button comes first, so "OK" is index 0 and "Retry" index 1, the number the delegate
  // receives.
  auto alert =
      std::make_shared<ui::AlertView>("ERROR", "LOGIN_INVALID", &delegate, "OK", std::vector<std::string>{"Retry"});
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"OK", "Retry"}));
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  alert->show();
  EXPECT_TRUE(alert->isVisible());
  auto driver = driverFor(*window);
  ASSERT_TRUE(driver.tapAlertAction("Retry"));
  EXPECT_FALSE(alert->isVisible());
  EXPECT_EQ(delegate.clicked, std::vector<int>{1});

  std::vector<int> pressed;
  auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 250, 75});
  // Given no button titles, so it is closed from code, and its visibility must follow show() and
  // close() alone.
  auto dialog = std::make_shared<ui::DialogContainer>(
      content, std::vector<std::string>{}, [&](ui::DialogContainer&, int index) { pressed.push_back(index); });
  dialog->show();
  EXPECT_TRUE(dialog->isShown());
  EXPECT_EQ(dialog->content(), content.get());
  dialog->close();
  EXPECT_FALSE(dialog->isShown());
}

// Pages numbered 0 to 2, each a recorder.
class Pages : public ui::PageViewDataSource, public ui::PageViewDelegate {
 public:
  explicit Pages(Log& log) : log(log) {}
  std::shared_ptr<ui::ViewController> page(int index) {
    // Null outside 0 to 2 tells the pager that there is no page that way, which is what stops the
    // swipes at both ends.
    if (index < 0 || index > 2) return nullptr;
    // Each request makes a new controller, so coming back to page 1 logs its didLoad again.
    auto made = std::make_shared<Recorder>("page" + std::to_string(index), log);
    // Keyed by address and written anew each time, so an address used again by a later page gets
    // the right number. Looking up a controller not made here would give 0.
    indices[made.get()] = index;
    return made;
  }
  std::shared_ptr<ui::ViewController> pageBefore(ui::PageViewController&, ui::ViewController& shown) override {
    return page(indices[&shown] - 1);
  }
  std::shared_ptr<ui::ViewController> pageAfter(ui::PageViewController&, ui::ViewController& shown) override {
    return page(indices[&shown] + 1);
  }
  void willTransitionTo(ui::PageViewController&, const std::vector<ui::ViewController*>& pending) override {
    log.push_back("will " + std::to_string(indices[pending.front()]));
  }
  void didFinishAnimating(ui::PageViewController&, bool, const std::vector<ui::ViewController*>&,
                          bool completed) override {
    log.push_back(completed ? "completed" : "abandoned");
  }
  int shown(ui::PageViewController& pages) { return indices[pages.viewControllers().front()]; }

  Log& log;
  std::map<ui::ViewController*, int> indices;
};

TEST_F(UiControllerTest, PagesSwipeForwardAndBackAndStopAtTheEnds) {
  auto pager = std::make_shared<ui::PageViewController>();
  Pages pages(log);
  pager->setDataSource(&pages);
  pager->setDelegate(&pages);
  auto window = showWindow(pager);
  pager->setViewControllers({pages.page(0)}, ui::PageViewController::Direction::kForward, false);
  auto driver = driverFor(*window);
  using Direction = ui::PageViewController::Direction;
  // The steps build on each other: each starts from the page the last one left. An abandoned swipe
  // asks for page 2 and announces it but does not load its view, so the log holds only "will 2"
  // and "abandoned"; at the ends the swipe returns false and nothing is told.
  const struct {
    Direction direction;
    bool completed;
    bool moved;
    int shown;
    Log told;
  } steps[] = {
      {Direction::kReverse, true, false, 0, {}},
      {Direction::kForward,
       true,
       true,
       1,
       {"will 1", "page1 didLoad", "page0 willDisappear", "page1 willAppear", "page0 didDisappear", "page1 didAppear",
        "completed"}},
      {Direction::kForward, false, true, 1, {"will 2", "abandoned"}},
      {Direction::kForward,
       true,
       true,
       2,
       {"will 2", "page2 didLoad", "page1 willDisappear", "page2 willAppear", "page1 didDisappear", "page2 didAppear",
        "completed"}},
      {Direction::kForward, true, false, 2, {}},
      {Direction::kReverse,
       true,
       true,
       1,
       {"will 1", "page1 didLoad", "page2 willDisappear", "page1 willAppear", "page2 didDisappear", "page1 didAppear",
        "completed"}},
  };
  for (const auto& step : steps) {
    log.clear();
    EXPECT_EQ(driver.swipe(*pager, step.direction, step.completed), step.moved);
    EXPECT_EQ(pages.shown(*pager), step.shown);
    EXPECT_EQ(log, step.told);
  }
  // Pages swiped away have been removed, so only the one shown is still a child.
  EXPECT_EQ(pager->children().size(), 1u);
}

TEST_F(UiControllerTest, PagesComeInBeneathTheControlsOfTheirController) {
  auto pager = std::make_shared<ui::PageViewController>();
  Pages pages(log);
  pager->setDataSource(&pages);
  auto window = showWindow(pager);
  auto button = std::make_shared<ui::Button>(ui::Rect{8, 8, 48, 48});
  // Added before any page, so both the first page and the one swiped in have to be put below it.
  pager->view().addSubview(button);
  pager->setViewControllers({pages.page(0)}, ui::PageViewController::Direction::kForward, false);
  auto driver = driverFor(*window);
  driver.swipe(*pager, ui::PageViewController::Direction::kForward, true);
  ASSERT_EQ(pages.shown(*pager), 1);
  // The last subview is the topmost; the hit test then checks the same at the middle of the
  // button, 8 + 24 = 32.
  EXPECT_EQ(pager->view().subviews().back(), button);
  EXPECT_EQ(window->hitTest({32, 32}), button.get());
}

// An application delegate that records its calls and ends the run from its launch.
class Launcher : public ui::ApplicationDelegate {
 public:
  bool didFinishLaunching(ui::Application& application) override {
    calls.push_back("launched");
    application.setIdleTimerDisabled(true);
    // Posted, so that the application ends from a turn of the main loop and not from within its
    // own launch.
    platform::mainLoop().post([&application] {
      application.resignActive();
      application.terminate();
    });
    return true;
  }
  void willResignActive(ui::Application&) override { calls.push_back("resign"); }
  void willTerminate(ui::Application&) override { calls.push_back("terminate"); }
  bool openUrl(ui::Application&, const std::string& url) override {
    calls.push_back(url);
    return true;
  }
  Log calls;
};

TEST_F(UiControllerTest, ApplicationRunsItsDelegateUntilTerminated) {
  Launcher launcher;
  int resignPosts = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  // Observes the same event that the delegate is told of, to check that both ways are used, once
  // each.
  center.observe(this, platform::notifications::kApplicationWillResignActive, nullptr,
                 [&](const platform::Notification&) { ++resignPosts; });
  auto& application = ui::Application::shared();
  // Returns only after the posted task has terminated the application, so the checks below see a
  // finished run.
  EXPECT_EQ(application.run(launcher), 0);
  center.removeAll(this);
  EXPECT_EQ(launcher.calls, (Log{"launched", "resign", "terminate"}));
  EXPECT_EQ(resignPosts, 1);
  // The idle timer setting and the inactive state outlast the run, as they belong to the shared
  // application.
  EXPECT_TRUE(application.isIdleTimerDisabled());
  EXPECT_EQ(application.state(), ui::Application::State::kInactive);
  EXPECT_FALSE(application.openUrl("visio://x")) << "no delegate once the run ended";
}

}  // namespace
