/*
 * Touches are sent to real windows here, either by calling the window directly or through the
 * driver, and the tests check what arrives at views, recognizers and controllers. Time is a test
 * input: advance() and the held time of touchAt() move the main loop on, so tap gaps and timers
 * are exact. Small recording classes keep what they receive in order, and the tests compare the
 * whole list. The last test finds outlets by name, which depends on the controller that is on top
 * at that moment.
 */
#include "MainLoop.h"
#include "TapRecognizer.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class UiDriverTest : public ui_test::UiTest {};

// A view that records the tap count of every touch that ends in it.
class TapCounter : public ui::View {
 public:
  using ui::View::View;
  // Only ended touches are recorded; a cancelled touch leaves no entry, which the double tap test
  // relies on.
  void touchesEnded(const ui::Touches& touches, const ui::Event&) override {
    counts.push_back(touches.front()->tapCount);
  }
  std::vector<int> counts;
};

// The cases fix the limits from both sides: 350 ms still continues a tap series and 400 ms does
// not; (60, 60) is about 14 points from (50, 50) and still counts, (90, 90) is about 57 away and
// starts again at 1.
TEST_F(UiDriverTest, TouchesSoonAfterAndCloseToTheLastOneCountAsMoreTaps) {
  const struct {
    std::chrono::milliseconds gap;
    ui::Point second;
    std::vector<int> counts;
  } cases[] = {
      {100ms, {50, 50}, {1, 2}},
      {350ms, {60, 60}, {1, 2}},
      {400ms, {50, 50}, {1, 1}},
      {100ms, {90, 90}, {1, 1}},
  };
  for (const auto& test : cases) {
    // Each case gets its own window and counter, and its first tap must count as 1 whatever the
    // case before it did.
    auto controller = std::make_shared<ui::ViewController>();
    auto window = showWindow(controller);
    auto counter = std::make_shared<TapCounter>(ui::Rect{0, 0, 200, 200});
    controller->view().addSubview(counter);
    window->touchBegan({50, 50});
    window->touchEnded({50, 50});
    advance(test.gap);
    window->touchBegan(test.second);
    window->touchEnded(test.second);
    EXPECT_EQ(counter->counts, test.counts) << test.gap.count();
  }
}

TEST_F(UiDriverTest, DoubleTapCountsTwoAndFiresADoubleTapRecognizer) {
  auto controller = std::make_shared<ui::ViewController>();
  auto window = showWindow(controller);
  auto counter = std::make_shared<TapCounter>(ui::Rect{10, 10, 100, 100});
  controller->view().addSubview(counter);
  auto doubleTap = std::make_shared<ui::TapRecognizer>();
  doubleTap->setNumberOfTapsRequired(2);
  int recognised = 0;
  doubleTap->setAction([&](ui::TapRecognizer&) { ++recognised; });
  // The recognizer sits on the counter itself, so both compete for the same two taps.
  counter->addGestureRecognizer(doubleTap);
  auto driver = driverFor(*window);
  driver.tap(*counter, 2);
  EXPECT_EQ(recognised, 1);
  EXPECT_EQ(counter->counts, std::vector<int>{1}) << "the recognised tap reaches the view as cancelled";
}

// A screen that starts a 0.5 s timer when a touch begins and cancels it when the touch ends, as a long press
// does; the plain subview it holds passes touches on to it.
class LongPress : public ui::ViewController {
 public:
  void viewDidLoad() override { view().addSubview(std::make_shared<ui::View>(ui::Rect{0, 0, 100, 100})); }
  void touchesBegan(const ui::Touches&, const ui::Event&) override {
    events.push_back("began");
    // The callback holds a plain this, so the timer has to fire or be cancelled before the
    // controller goes away.
    timer = platform::mainLoop().startTimer(500ms, [this] { events.push_back("timer"); });
  }
  void touchesEnded(const ui::Touches&, const ui::Event&) override {
    platform::mainLoop().cancelTimer(timer);
    events.push_back("ended");
  }
  std::vector<std::string> events;
  platform::MainLoop::TimerId timer = 0;
};

// The timer is due after 500 ms: a touch held for 600 ms sees it fire before the end, one held for
// 400 ms cancels it with 100 ms left.
TEST_F(UiDriverTest, AHeldTouchLetsTheLoopRunItsTimers) {
  const struct {
    std::chrono::milliseconds held;
    std::vector<std::string> events;
  } cases[] = {{600ms, {"began", "timer", "ended"}}, {400ms, {"began", "ended"}}};
  for (const auto& test : cases) {
    auto screen = std::make_shared<LongPress>();
    auto window = showWindow(screen);
    auto driver = driverFor(*window);
    driver.touchAt({50, 50}, test.held);
    // Runs well past the timer's due time, so that a timer left uncancelled would show up as an
    // extra entry.
    advance(1s);
    EXPECT_EQ(screen->events, test.events) << test.held.count();
  }
}

TEST_F(UiDriverTest, OutletsOfTheTopControllerAreTappedByName) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  auto driver = driverFor(*window);
  EXPECT_EQ(driver.topController(), screen.get());
  EXPECT_EQ(driver.outletAs<ui::Label>("vLabel"), screen->vLabel);
  EXPECT_EQ(driver.outlet("vNothing"), nullptr);

  EXPECT_TRUE(driver.tapOutlet("vOK"));
  screen->vCancel->setEnabled(false);
  EXPECT_FALSE(driver.tapOutlet("vCancel")) << "a disabled item does nothing";
  EXPECT_TRUE(driver.tapOutlet("vButton"));
  EXPECT_FALSE(driver.tapOutlet("vNothing"));
  driver.selectSegment(*screen->vSegments, 1);
  // The whole list is compared in order: singleTap: falls between the OK item and the button, and
  // the unknown outlet adds nothing.
  EXPECT_EQ(screen->actions, (std::vector<std::string>{"onOk:", "singleTap:", "onButton:", "onSegmentSwitch:"}));

  auto other = std::make_shared<ui::ViewController>();
  ASSERT_TRUE(screen->present(other, false));
  EXPECT_EQ(driver.topController(), other.get());
  // Without a controller argument the lookup goes to the top controller, now the plain one, which
  // has no such outlet; the next line names the covered screen and still finds it.
  EXPECT_EQ(driver.outlet("vLabel"), nullptr);
  EXPECT_EQ(driver.outletAs<ui::Label>("vLabel", screen.get()), screen->vLabel);
}

}  // namespace
