/*
 * Drives a ScenarioRunner against a real window holding small screens, on a fake clock, and
 * compares the lines it writes and its verdict with expected ones. The fixture parses a JSON
 * scenario, starts the runner and turns the main loop until the finish callback stores a result.
 * The screens change themselves through timers on that same loop, so the milliseconds in the
 * expected lines are fake time and repeat exactly. The output stream and the result belong to the
 * fixture and outlive a run, so a test with several runs must clear both in between.
 */
#include "AlertView.h"
#include "Button.h"
#include "CallButton.h"
#include "FakeClock.h"
#include "Label.h"
#include "Layer.h"
#include "MainLoopDriver.h"
#include "PngCodec.h"
#include "Renderer.h"
#include "ScenarioRunner.h"
#include "SegmentedControl.h"
#include "TableView.h"
#include "TableViewCell.h"
#include "TestSupport.h"
#include "TextField.h"
#include "ViewController.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Adds nothing to its base but a type of its own, and the type's name is what a wait_screen step
// compares: "(anonymous namespace)::SecondScreen".
class SecondScreen : public ui::ViewController {};

// A screen of a field, a two-segment choice, a status line and a button that greets the name typed 300 ms after a
// tap (as a reply would come), disables itself and presents the second screen 200 ms later.
class GreetingScreen : public ui::ViewController {
 public:
  // The names are declared while the pointers are still null. loadView fills the same members
  // later, and the steps then reach the views by these names.
  GreetingScreen() {
    declareOutlet("vName", name);
    declareOutlet("vMode", mode);
    declareOutlet("vStatus", status);
    declareOutlet("vGo", go);
  }

  void loadView() override {
    auto root = std::make_shared<ui::View>(ui::Window::screenBounds());
    name = std::make_shared<ui::TextField>();
    name->setFrame({10, 10, 200, 30});
    mode = std::make_shared<ui::SegmentedControl>();
    mode->setSegments({"one", "two"});
    mode->setFrame({10, 50, 200, 30});
    status = std::make_shared<ui::Label>();
    status->setFrame({10, 90, 200, 30});
    go = std::make_shared<ui::Button>(ui::Rect{10, 130, 200, 40});
    go->addAction(ui::control_event::kTouchUpInside, "go", [this](ui::Control&, const ui::Event*) { greetLater(); });
    // The list type is spelled out because the four pointers have different types, from which a
    // plain braced list could not deduce one.
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>>{name, mode, status, go}) {
      root->addSubview(view);
    }
    setView(root);
  }

  std::shared_ptr<ui::TextField> name;
  std::shared_ptr<ui::SegmentedControl> mode;
  std::shared_ptr<ui::Label> status;
  std::shared_ptr<ui::Button> go;

 private:
  // Both delays are timers on the main loop, so the tap returns at once and a scenario has to wait
  // for the results.
  void greetLater() {
    platform::mainLoop().startTimer(300ms, [this] {
      // Name and segment are read when the timer fires, not at the tap. With "alice" typed and
      // index 1 chosen the text is "Hello alice (two)".
      status->setText("Hello " + name->text() + " (" + mode->titleForSegment(mode->selectedSegmentIndex()) + ")");
      // Disabled in the same callback that sets the text, so a wait for the disabled button right
      // after the wait for the text takes 0 ms.
      go->setEnabled(false);
      // Started from inside the first timer, so the second screen comes 300 + 200 = 500 ms after
      // the tap.
      platform::mainLoop().startTimer(200ms, [this] { present(std::make_shared<SecondScreen>(), false); });
    });
  }
};

// A table of a group header, titled as a plain cell, and a contact in a cell of its own layout whose name is a label
// among its views; a call button that rings 500 ms after the screen loads, and a plain button.
class ContactsScreen : public ui::ViewController, private ui::TableViewDataSource, private ui::TableViewDelegate {
 public:
  ContactsScreen() {
    declareOutlet("vTable", table);
    declareOutlet("vCall", call);
    declareOutlet("vPlain", plain);
  }

  void loadView() override {
    auto root = std::make_shared<ui::View>(ui::Window::screenBounds());
    table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 300, 200});
    // The data source must be set before reloadData below, which is what asks it for the rows.
    table->setDataSource(this);
    table->setDelegate(this);
    call = std::make_shared<CallButton>(ui::Rect{0, 210, 100, 40});
    plain = std::make_shared<ui::Button>(ui::Rect{110, 210, 100, 40});
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>>{table, call, plain})
      root->addSubview(view);
    setView(root);
    table->reloadData();
    // Counted from the loading of the view. The row steps of the test take no time, so the wait
    // for the ringing sees the whole 500 ms.
    platform::mainLoop().startTimer(500ms, [this] { call->setCalled(true); });
  }

  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<CallButton> call;
  std::shared_ptr<ui::Button> plain;
  // Rows in the order they were selected, which lets a test see that a row step really reached the
  // delegate.
  std::vector<int> selected;

 private:
  int numberOfRows(ui::TableView&, int) override { return 2; }
  // Row 0 puts its text in the cell's own text label. Row 1 leaves that label alone and nests
  // another one two levels down, cell to box to name, so it can be found only by searching the
  // cell's views.
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath path) override {
    auto cell = std::make_shared<ui::TableViewCell>();
    if (path.row == 0) {
      cell->textLabel().setText("Contacts");
    } else {
      auto name = std::make_shared<ui::Label>();
      name->setText("Paula Test");
      auto box = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 40});
      box->addSubview(name);
      cell->addSubview(box);
    }
    return cell;
  }
  void didSelectRow(ui::TableView&, ui::IndexPath path) override { selected.push_back(path.row); }
};

class ScenarioRunnerTest : public ::testing::Test {
 protected:
  ScenarioRunnerTest() {
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
  }

  // Runs the scenario to its end on the fake clock; whether it succeeded.
  bool run(const std::string& json, ScenarioRunner::Settings settings = {"user", std::nullopt, nullptr}) {
    // The runner is local to this call, so the loop has to be turned until the callback has come
    // before the function returns.
    ScenarioRunner runner(*window, ScenarioStep::parseAll(json), std::move(settings), out,
                          [this](bool succeeded) { result = succeeded; });
    started = clock->now();
    runner.start();
    // The hour bounds a scenario that never finishes. The check does not stop the function, so
    // such a run is reported here and then counts as failed through value_or.
    EXPECT_TRUE(testing_support::runUntil(*loop, *clock, [this] { return result.has_value(); }, 1h));
    return result.value_or(false);
  }

  // Clock and loop are declared before the window and the screen, so they are built first and
  // destroyed last, while the views and their timers may still need them.
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Window::screenBounds());
  std::shared_ptr<GreetingScreen> screen = std::make_shared<GreetingScreen>();
  std::ostringstream out;
  // Empty while a run is under way; the runner's callback fills it, and that ends the wait in run.
  std::optional<bool> result;
  testing_support::FakeClock::Duration started{};
};

TEST_F(ScenarioRunnerTest, StepsActThroughTheWindowAndWaitOnTheLoopEachWithItsLine) {
  EXPECT_TRUE(run(R"json([
    {"do":"wait_screen","screen":"(anonymous namespace)::GreetingScreen"},
    {"do":"type","outlet":"vName","text":"alice"},
    {"do":"segment","outlet":"vMode","index":1},
    {"do":"wait_button","outlet":"vGo","state":"enabled"},
    {"do":"tap","outlet":"vGo"},
    {"do":"wait_text","outlet":"vStatus","text":"Hello alice (two)"},
    {"do":"wait_button","outlet":"vGo","state":"disabled"},
    {"do":"wait_screen","screen":"(anonymous namespace)::SecondScreen"}
  ])json"));

  // The whole output is compared, so an extra, missing or reordered line fails too. The two waits
  // that take time show the screen's own delays: 300 ms to the greeting, then 200 ms to the second
  // screen.
  EXPECT_EQ(out.str(),
            "[user] wait_screen (anonymous namespace)::GreetingScreen ... ok 0 ms\n"
            "[user] type vName \"alice\" ... ok 0 ms\n"
            "[user] segment vMode 1 ... ok 0 ms\n"
            "[user] wait_button vGo enabled ... ok 0 ms\n"
            "[user] tap vGo ... ok 0 ms\n"
            "[user] wait_text vStatus \"Hello alice (two)\" ... ok 300 ms\n"
            "[user] wait_button vGo disabled ... ok 0 ms\n"
            "[user] wait_screen (anonymous namespace)::SecondScreen ... ok 200 ms\n");
}

TEST_F(ScenarioRunnerTest, TextTypedIntoASecureFieldIsHiddenOnItsLine) {
  // Asking for the view makes sure it is loaded, as name is null until loadView has run.
  screen->view();
  screen->name->setSecureTextEntry(true);
  EXPECT_TRUE(run(R"json([{"do":"type","outlet":"vName","text":"s3cr3t"}])json"));
  // The field gets the real text; only the line hides it. Eight stars stand for six characters, so
  // the length does not show either.
  EXPECT_EQ(screen->name->text(), "s3cr3t");
  EXPECT_EQ(out.str(), "[user] type vName \"********\" ... ok 0 ms\n");
}

TEST_F(ScenarioRunnerTest, ARowIsFoundByItsTitleOrAnyLabelOfItsCellAndTheCallButtonsRingingIsWaitedFor) {
  auto contacts = std::make_shared<ContactsScreen>();
  window->setRootViewController(contacts);

  EXPECT_TRUE(run(R"json([
    {"do":"row","outlet":"vTable","text":"Contacts"},
    {"do":"row","outlet":"vTable","text":"Paula Test"},
    {"do":"wait_button","outlet":"vCall","state":"ringing"}
  ])json"));
  EXPECT_EQ(out.str(),
            "[user] row vTable \"Contacts\" ... ok 0 ms\n"
            "[user] row vTable \"Paula Test\" ... ok 0 ms\n"
            "[user] wait_button vCall ringing ... ok 500 ms\n");
  // Both rows were selected through the delegate, in the order of the steps.
  EXPECT_EQ(contacts->selected, (std::vector<int>{0, 1}));

  // Only the text itself: neither a part of it nor a button that cannot ring.
  out.str("");
  // Without this the next run would end at once with the success of the one before.
  result.reset();
  EXPECT_FALSE(run(R"([{"do":"row","outlet":"vTable","text":"Paula"}])"));
  EXPECT_EQ(out.str(), "[user] row vTable \"Paula\" ... failed after 0 ms: no row of \"vTable\" shows \"Paula\"\n");
  out.str("");
  result.reset();
  EXPECT_FALSE(run(R"([{"do":"wait_button","outlet":"vPlain","state":"ringing","timeout_ms":100}])"));
  // A search backwards from position 0 can match only at the start, so this checks the beginning
  // of the line and leaves the elapsed time and the reason open.
  EXPECT_EQ(out.str().rfind("[user] wait_button vPlain ringing ... failed after ", 0), 0u) << out.str();
}

// An alert over the screen takes the touches: a tap on the screen's button would not reach it, and the screen is
// the one the user works with only once the alert is gone.
TEST_F(ScenarioRunnerTest, UnderAnAlertATapFailsAndTheScreenIsWaitedForUntilTheAlertGoes) {
  auto alert = std::make_shared<ui::AlertView>("Sending", "", nullptr, "OK");
  // Before the alert shows, the same tap works. It also starts the screen's timers, which would
  // present the second screen at 500 ms; the last wait below ends at 300 ms, while the greeting
  // screen is still on top.
  EXPECT_TRUE(run(R"([{"do":"tap","outlet":"vGo"}])"));
  alert->show();
  // Runs on fake time: the alert outlasts the 100 ms wait below and goes during the one after it.
  platform::mainLoop().startTimer(300ms, [&] { alert->dismissWithClickedButtonIndex(0, false); });

  out.str("");
  result.reset();
  EXPECT_FALSE(run(R"([{"do":"tap","outlet":"vGo"}])"));
  EXPECT_EQ(out.str(), "[user] tap vGo ... failed after 0 ms: \"vGo\" is under an alert or dialog\n");
  out.str("");
  result.reset();
  EXPECT_FALSE(run(R"([{"do":"wait_screen","screen":"(anonymous namespace)::GreetingScreen","timeout_ms":100}])"));
  EXPECT_EQ(out.str(),
            "[user] wait_screen (anonymous namespace)::GreetingScreen ... failed after 100 ms: timed out: the top "
            "screen is (anonymous namespace)::GreetingScreen under an alert or dialog\n");
  out.str("");
  result.reset();
  EXPECT_TRUE(run(R"([{"do":"wait_screen","screen":"(anonymous namespace)::GreetingScreen"}])"));
  // The failed wait used up 100 of the alert's 300 ms, which leaves 200.
  EXPECT_EQ(out.str(), "[user] wait_screen (anonymous namespace)::GreetingScreen ... ok 200 ms\n");
}

TEST_F(ScenarioRunnerTest, AWaitThatNeverHoldsFailsAtItsTimeOutAndEndsTheRun) {
  EXPECT_FALSE(run(R"([
    {"do":"wait_text","outlet":"vStatus","text":"Hello","timeout_ms":250},
    {"do":"tap","outlet":"vGo"}
  ])"));

  // The limit is 250 ms but the line says 260, the first multiple of 20 past it, since the
  // time-out is noticed at a poll and not between two.
  EXPECT_EQ(out.str(), "[user] wait_text vStatus \"Hello\" ... failed after 260 ms: timed out: \"vStatus\" shows \"\"\n");
  // Not a poll before the time-out, nor the step after it.
  EXPECT_GE(clock->now() - started, 250ms);
  EXPECT_EQ(screen->status->text(), "");
}

// A step and the line it must leave, without the "[user] " in front and the line end, which the
// loop adds.
struct FailedStep {
  std::string json;
  std::string line;
};

TEST_F(ScenarioRunnerTest, AStepThatCannotActSaysWhyOnItsLine) {
  // The actions fail at once, after 0 ms, and so do waits for frames when none are counted. The
  // button wait is polled, so its 1 ms limit is reported as 20 ms. Index 2 is the first one past
  // the two segments, 0 and 1.
  const std::vector<FailedStep> cases = {
      {R"({"do":"tap","outlet":"vMissing"})",
       "tap vMissing ... failed after 0 ms: no tappable outlet \"vMissing\" on (anonymous namespace)::GreetingScreen"},
      {R"({"do":"type","outlet":"vStatus","text":"x"})",
       "type vStatus \"x\" ... failed after 0 ms: no text outlet \"vStatus\" on (anonymous namespace)::GreetingScreen"},
      {R"({"do":"segment","outlet":"vMode","index":2})", "segment vMode 2 ... failed after 0 ms: \"vMode\" has 2 segments"},
      {R"({"do":"row","outlet":"vMode","text":"peer"})",
       "row vMode \"peer\" ... failed after 0 ms: no table outlet \"vMode\" on (anonymous namespace)::GreetingScreen"},
      {R"({"do":"alert","key":"NO_SUCH_KEY"})",
       "alert NO_SUCH_KEY ... failed after 0 ms: no alert, dialog or sheet has a button \"[NO_SUCH_KEY] not found\""},
      {R"({"do":"screenshot","file":"x.png"})",
       "screenshot x.png ... failed after 0 ms: no screenshot folder (--screenshots)"},
      {R"({"do":"wait_frames","count":1})", "wait_frames 1 ... failed after 0 ms: frames are not recorded (--record)"},
      {R"({"do":"wait_button","outlet":"vStatus","state":"enabled","timeout_ms":1})",
       "wait_button vStatus enabled ... failed after 20 ms: timed out: no button outlet \"vStatus\" on "
       "(anonymous namespace)::GreetingScreen"},
  };
  for (const FailedStep& failed : cases) {
    SCOPED_TRACE(failed.json);
    out.str("");
    result.reset();
    // A tap that could succeed follows each failing step. The exact comparison below would show
    // its line if the run went on.
    EXPECT_FALSE(run("[" + failed.json + R"(, {"do":"tap","outlet":"vGo"}])"));
    EXPECT_EQ(out.str(), "[user] " + failed.line + "\n");
  }
}

TEST_F(ScenarioRunnerTest, AFrameWaitCountsTheFramesShownSinceItBegan) {
  // Starts above the 5 frames asked for, so a wait that compared the total instead of the increase
  // would end after 0 ms. Here it ends at 45, five frames of 100 ms later.
  size_t shown = 40;
  // A frame every 100 ms.
  std::function<void()> nextFrame = [&] {
    ++shown;
    platform::mainLoop().startTimer(100ms, nextFrame);
  };
  platform::mainLoop().startTimer(100ms, nextFrame);

  EXPECT_TRUE(run(R"([{"do":"wait_frames","count":5}])", {"peer", std::nullopt, [&] { return shown; }}));

  EXPECT_EQ(out.str(), "[peer] wait_frames 5 ... ok 500 ms\n");
}

// The status line counts a change every 10 ms until its last; a layer of the screen shows a live picture that
// changes every 10 ms without end.
TEST_F(ScenarioRunnerTest, AScreenshotIsTakenOnceTheScreenDrewItsLastChangeWhateverItsLivePicturesDo) {
  testing_support::TemporaryDirectory folder;
  auto live = std::make_shared<ui::Layer>();
  // Lies to the right of the status line, which ends at x = 210, so the live picture cannot
  // disturb the pixels compared below.
  live->setFrame({300, 10, 40, 30});
  screen->view().layer().addSublayer(live);
  uint8_t shade = 0;
  std::function<void()> nextPicture = [&] {
    // Two rows of two RGB pixels, 6 bytes a row and 12 in all. The shade wraps from 255 to 0, so
    // each picture still differs from the one before.
    live->setContents(platform::RgbImage::copy(std::vector<uint8_t>(12, ++shade), 2, 2, 6));
    platform::mainLoop().startTimer(10ms, nextPicture);
  };
  nextPicture();
  int changes = 0;
  std::function<void()> nextChange = [&] {
    screen->status->setText("change " + std::to_string(++changes));
    // The first change is made by the direct call below and the tenth 90 ms later; after that no
    // timer is set and the text rests.
    if (changes < 10) platform::mainLoop().startTimer(10ms, nextChange);
  };
  nextChange();

  EXPECT_TRUE(run(R"([{"do":"screenshot","file":"greeting.png"}])", {"user", folder.path(), nullptr}));

  EXPECT_EQ(changes, 10);
  EXPECT_EQ(out.str().rfind("[user] screenshot greeting.png ... ok ", 0), 0u) << out.str();
  const std::string bytes = testing_support::readFile(folder.path() / "greeting.png");
  const auto shot = platform::PngCodec::decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(shot);
  // The two last states are drawn again as references, "change 9" first, so that the label ends on
  // the text it had in the shot.
  screen->status->setText("change 9");
  const auto beforeTheLast = ui::Renderer::renderStill(*window);
  screen->status->setText("change 10");
  const auto last = ui::Renderer::renderStill(*window);
  ASSERT_TRUE(beforeTheLast && last);
  // Cuts out the label's frame: rows 90 to 119, from byte 30 (10 pixels of 3 bytes) on, 200 pixels
  // wide.
  const auto statusPixels = [](const platform::RgbImage& image) {
    std::string pixels;
    for (int y = 90; y < 120; ++y) pixels.append(reinterpret_cast<const char*>(image.row(y)) + 30, 200 * 3);
    return pixels;
  };
  EXPECT_EQ(statusPixels(*shot), statusPixels(*last));
  // Shows that the comparison can tell two neighbouring changes apart; otherwise the equality
  // above would prove little.
  EXPECT_NE(statusPixels(*shot), statusPixels(*beforeTheLast));
  // The finished picture is the folder's sole entry, so no partial or temporary file stays behind.
  EXPECT_EQ(std::vector<std::string>{"greeting.png"}, [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
    return names;
  }());

  // A screen that never stops changing is no screen to shoot.
  out.str("");
  result.reset();
  // So far below 10 that the chain lasts about 10000 s of fake time, well past the 200 ms limit
  // and even the hour in run.
  changes = -1000000;
  // The first chain ended at its tenth change, so it has to be started again by hand.
  nextChange();
  EXPECT_FALSE(run(R"([{"do":"screenshot","file":"moving.png","timeout_ms":200}])", {"user", folder.path(), nullptr}));
  EXPECT_EQ(out.str().rfind("[user] screenshot moving.png ... failed after ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find(": timed out: the screen still changes\n"), std::string::npos) << out.str();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "moving.png"));
}

}  // namespace
