/*
 * Drives the window through the parsed steps with timers on the main loop, so nothing here blocks
 * while a step waits. runStep carries out an action at once, but leaves a wait or a screenshot to
 * poll, which sets its own timer again until the step succeeds or runs out of time. Both ways meet
 * in endStep, which prints the step's line and then either sets the timer for the next step or
 * calls finished. The turns share current, stepStart and timer, and a turn sets at most one new
 * timer.
 */
#include "ScenarioRunner.h"

#include "Button.h"
#include "CallButton.h"
#include "ClockSource.h"
#include "Control.h"
#include "Helpers.h"
#include "Label.h"
#include "ModalPanel.h"
#include "Renderer.h"
#include "SegmentedControl.h"
#include "TableView.h"
#include "TableViewCell.h"
#include "TextField.h"
#include "TextView.h"
#include "ViewController.h"
#include "Window.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace {

using StepAction = ScenarioStep::Action;
using ButtonState = ScenarioStep::ButtonState;

// The text an outlet shows, or none for an object that shows none.
std::optional<std::string> shownText(const std::shared_ptr<ui::UiObject>& object) {
  // An empty text still counts as shown; only an object of none of these kinds gives none. A null
  // object fails every cast, so a missing outlet ends the same way.
  if (auto label = std::dynamic_pointer_cast<ui::Label>(object)) return label->text();
  if (auto field = std::dynamic_pointer_cast<ui::TextField>(object)) return field->text();
  if (auto view = std::dynamic_pointer_cast<ui::TextView>(object)) return view->text();
  if (auto button = std::dynamic_pointer_cast<ui::Button>(object)) return button->currentTitle();
  return std::nullopt;
}

// Whether the cell's title, or a label among its views (a cell of its own layout), shows exactly the text.
bool cellShows(ui::TableViewCell& cell, const std::string& text) {
  if (cell.textLabel().text() == text) return true;
  // Walks the cell's whole view tree with a stack of its own, so a label nested at any depth is
  // found. The order of the visit does not matter, as one match is enough.
  std::vector<const ui::View*> pending = {&cell};
  while (!pending.empty()) {
    const ui::View* view = pending.back();
    pending.pop_back();
    if (const auto* label = dynamic_cast<const ui::Label*>(view); label && label->text() == text) return true;
    for (const auto& child : view->subviews()) pending.push_back(child.get());
  }
  return false;
}

// Whether an alert, dialog or sheet lies over the window's screens, taking their touches.
bool panelShown(const ui::Window& window) {
  const auto& views = window.subviews();
  // Looks at the window's direct subviews only; a panel nested deeper would not count.
  return std::any_of(views.begin(), views.end(),
                     [](const auto& view) { return dynamic_cast<const ui::ModalPanel*>(view.get()) != nullptr; });
}

// The JSON dump adds the quotes and escapes line breaks, so a text of several lines keeps the
// step's output on one line. The text must be valid UTF-8, or dump throws.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

bool samePixels(const platform::RgbImage& a, const platform::RgbImage& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  // Three bytes a pixel: a row 320 pixels wide compares 960 bytes. Going row by row leaves out
  // whatever may lie between the end of one row and the start of the next.
  const size_t rowBytes = static_cast<size_t>(a.width()) * 3;
  for (int y = 0; y < a.height(); ++y) {
    if (!std::equal(a.row(y), a.row(y) + rowBytes, b.row(y))) return false;
  }
  return true;
}

}  // namespace

// The steps must not be empty, as runStep reads the first one without a check;
// ScenarioStep::parseAll refuses an empty array.
ScenarioRunner::ScenarioRunner(ui::Window& window, std::vector<ScenarioStep> steps, Settings settings,
                               std::ostream& out, Finished finished)
    // The program's loop runs by itself: the driver has no time to advance, and each step yields to the loop.
    : driver(window, [](std::chrono::nanoseconds) {}),
      steps(std::move(steps)),
      settings(std::move(settings)),
      out(out),
      finished(std::move(finished)) {}

// The timer's callback captures this, so it must not fire once the runner is gone.
ScenarioRunner::~ScenarioRunner() { platform::mainLoop().cancelTimer(timer); }

void ScenarioRunner::start() {
  timer = platform::mainLoop().startTimer(Duration::zero(), [this] { runStep(); });
}

std::string ScenarioRunner::topName() const {
  const ui::ViewController* top = driver.topController();
  return top ? top->description() : "no screen";
}

void ScenarioRunner::runStep() {
  const ScenarioStep& step = steps[current];
  // Set before anything else, as poll measures the time-out from it and endStep the elapsed time.
  stepStart = platform::monotonicClock().now();
  if (step.action == StepAction::kScreenshot) {
    // Refused here, before any polling, so that a run without the folder fails at once instead of
    // after a time-out.
    if (!settings.screenshotFolder) {
      endStep("no screenshot folder (--screenshots)");
      return;
    }
    // The first look belongs to this step, and poll comes one period later to compare with it.
    // Calling poll directly would compare with a look left over from an earlier screenshot.
    lastLook = ui::Renderer::renderStill(driver.window());
    timer = platform::mainLoop().startTimer(kPollPeriod, [this] { poll(); });
    return;
  }
  if (!step.isWait()) {
    // An action is tried once and its failure ends the run, so a scenario puts a wait before an
    // outlet that is not there yet.
    endStep(act(step));
    return;
  }
  if (step.action == StepAction::kWaitFrames) {
    if (!settings.shownFrames) {
      endStep("frames are not recorded (--record)");
      return;
    }
    // Frames shown earlier do not count: with 120 shown by now and a count of 50, the wait holds
    // at 170.
    framesAtStepStart = settings.shownFrames();
  }
  // The first check is immediate, so a condition that already holds costs no poll period.
  poll();
}

std::optional<std::string> ScenarioRunner::act(const ScenarioStep& step) {
  const auto missing = [&](const char* kind) {
    return "no " + std::string(kind) + " outlet \"" + step.outlet + "\" on " + topName();
  };
  switch (step.action) {
    // The panel check also asks that the outlet exists, so a wrong name is reported as missing and
    // not as covered.
    case StepAction::kTap:
      // A touch there would reach the panel instead.
      if (panelShown(driver.window()) && driver.outletAs<ui::View>(step.outlet))
        return "\"" + step.outlet + "\" is under an alert or dialog";
      if (!driver.tapOutlet(step.outlet)) return missing("tappable");
      return std::nullopt;
    case StepAction::kType:
      if (auto field = driver.outletAs<ui::TextField>(step.outlet)) {
        driver.type(*field, step.text);
      } else if (auto view = driver.outletAs<ui::TextView>(step.outlet)) {
        driver.type(*view, step.text);
      } else {
        return missing("text");
      }
      return std::nullopt;
    case StepAction::kSegment: {
      auto control = driver.outletAs<ui::SegmentedControl>(step.outlet);
      if (!control) return missing("segmented control");
      // The parser can only bound the index in general; the control's own size is known here. With
      // 3 segments, index 2 passes and 3 fails.
      if (step.index >= control->numberOfSegments()) {
        return "\"" + step.outlet + "\" has " + std::to_string(control->numberOfSegments()) + " segments";
      }
      driver.selectSegment(*control, step.index);
      return std::nullopt;
    }
    case StepAction::kRow: {
      auto table = driver.outletAs<ui::TableView>(step.outlet);
      if (!table) return missing("table");
      for (int section = 0; section < table->numberOfSections(); ++section) {
        for (int row = 0; row < table->numberOfRows(section); ++row) {
          // A row without a cell is passed over. When several rows show the text, the first in
          // section and row order is taken.
          ui::TableViewCell* cell = table->cellForRow({section, row});
          if (cell && cellShows(*cell, step.text)) {
            driver.selectRow(*table, {section, row});
            return std::nullopt;
          }
        }
      }
      return "no row of \"" + step.outlet + "\" shows " + quoted(step.text);
    }
    case StepAction::kAlert: {
      const std::string title = translate(step.text.c_str());
      if (!driver.tapAlertAction(title)) return "no alert, dialog or sheet has a button " + quoted(title);
      return std::nullopt;
    }
    // runStep sends these to poll and never here. Naming them instead of using a default lets the
    // compiler point out a new action left unhandled.
    case StepAction::kScreenshot:
    case StepAction::kWaitScreen:
    case StepAction::kWaitText:
    case StepAction::kWaitButton:
    case StepAction::kWaitFrames:
    case StepAction::kWaitAlert:
      break;
  }
  return "not an action";
}

bool ScenarioRunner::holds(const ScenarioStep& step, std::string& seen) const {
  switch (step.action) {
    case StepAction::kWaitScreen:
      // A screen under an alert or dialog is not yet the one the user works with.
      seen = "the top screen is " + topName() + (panelShown(driver.window()) ? " under an alert or dialog" : "");
      // One comparison checks both conditions: the ending added under a panel makes the sentence
      // differ even when the screen's name is right.
      return seen == "the top screen is " + step.text;
    case StepAction::kWaitText: {
      const std::optional<std::string> text = shownText(driver.outlet(step.outlet));
      if (!text) {
        seen = "no text outlet \"" + step.outlet + "\" on " + topName();
        return false;
      }
      seen = "\"" + step.outlet + "\" shows " + quoted(*text);
      // A part is enough: "Ready" also holds for "Ready to call".
      return text->find(step.text) != std::string::npos;
    }
    case StepAction::kWaitButton: {
      auto view = driver.outletAs<ui::View>(step.outlet);
      auto control = std::dynamic_pointer_cast<ui::Control>(view);
      // Hidden and shown can be asked of any view, the other states only of a control. This check
      // is what lets the switch below use control without testing it for null.
      if (!view || (!control && step.state != ButtonState::kHidden && step.state != ButtonState::kShown)) {
        seen = "no button outlet \"" + step.outlet + "\" on " + topName();
        return false;
      }
      seen = "\"" + step.outlet + "\" is " + (view->isHidden() ? "hidden" : "shown");
      if (control) {
        seen += std::string(control->isEnabled() ? ", enabled" : ", disabled") +
                (control->isSelected() ? ", selected" : ", unselected");
      }
      switch (step.state) {
        case ButtonState::kHidden: return view->isHidden();
        case ButtonState::kShown: return !view->isHidden();
        case ButtonState::kEnabled: return control->isEnabled();
        case ButtonState::kDisabled: return !control->isEnabled();
        case ButtonState::kSelected: return control->isSelected();
        case ButtonState::kUnselected: return !control->isSelected();
        case ButtonState::kRinging: {
          // A control of another class never rings, so the wait goes on until its time-out.
          const auto* callButton = dynamic_cast<const CallButton*>(control.get());
          return callButton && callButton->isCalled();
        }
      }
      return false;
    }
    case StepAction::kWaitFrames: {
      // The difference is unsigned, so shownFrames must never go down during a step.
      const size_t shown = settings.shownFrames() - framesAtStepStart;
      seen = std::to_string(shown) + " frames shown";
      return shown >= static_cast<size_t>(step.count);
    }
    case StepAction::kWaitAlert: {
      const std::string message = translate(step.text.c_str());
      seen = "no alert, dialog or sheet";
      for (const auto& view : driver.window().subviews()) {
        const auto* panel = dynamic_cast<const ui::ModalPanel*>(view.get());
        if (!panel) continue;
        seen = "an alert, dialog or sheet shows " + quoted(panel->messageText());
        // The whole message must match, unlike wait_text. Any one of several panels will do; on a
        // time-out, seen names the last one looked at.
        if (panel->messageText() == message) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool ScenarioRunner::settled() {
  std::optional<platform::RgbImage> look = ui::Renderer::renderStill(driver.window());
  // A failed rendering counts as a change. The new look replaces the old one whatever the result,
  // so the next poll compares neighbours.
  const bool same = look && lastLook && samePixels(*look, *lastLook);
  lastLook = std::move(look);
  return same;
}

std::optional<std::string> ScenarioRunner::writeScreenshot(const ScenarioStep& step) {
  const std::filesystem::path path = *settings.screenshotFolder / step.text;
  // Written aside and renamed, so that whoever watches the folder never reads half a picture.
  const std::filesystem::path partial = path.string() + ".part";
  std::error_code error;
  // An error here is not reported by itself: without the folder the picture cannot be written, and
  // that failure is returned below.
  std::filesystem::create_directories(*settings.screenshotFolder, error);
  if (ui::Renderer::renderPng(driver.window(), partial.string())) {
    std::filesystem::rename(partial, path, error);
    if (!error) return std::nullopt;
  }
  std::filesystem::remove(partial, error);
  return "cannot write " + path.string();
}

void ScenarioRunner::poll() {
  const ScenarioStep& step = steps[current];
  std::string seen;
  if (step.action == StepAction::kScreenshot) {
    if (settled()) {
      endStep(writeScreenshot(step));
      return;
    }
    seen = "the screen still changes";
  } else if (holds(step, seen)) {
    endStep(std::nullopt);
    return;
  }
  // Tested after the condition, so even a 1 ms time-out gets one look. The limit is only noticed
  // at a poll: 50 ms with looks about every 20 ms ends near 60 ms.
  if (platform::monotonicClock().now() - stepStart >= step.timeout) {
    endStep("timed out: " + seen);
    return;
  }
  timer = platform::mainLoop().startTimer(kPollPeriod, [this] { poll(); });
}

std::string ScenarioRunner::shownLine(const ScenarioStep& step) const {
  if (step.action != ScenarioStep::Action::kType) return step.describe();
  const auto field = driver.outletAs<ui::TextField>(step.outlet);
  if (!field || !field->isSecureTextEntry()) return step.describe();
  // Works on a copy, as the step itself keeps the text that is typed.
  ScenarioStep hidden = step;
  hidden.text = kHiddenText;
  return hidden.describe();
}

void ScenarioRunner::endStep(const std::optional<std::string>& failure) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::monotonicClock().now() - stepStart);
  // Printed before current moves on, so that the line is about the step that just ended.
  out << "[" << settings.name << "] " << shownLine(steps[current]) << " ... ";
  if (failure) {
    out << "failed after " << elapsed.count() << " ms: " << *failure << std::endl;
    // No timer is set after this, so the remaining steps never run.
    finished(false);
    return;
  }
  out << "ok " << elapsed.count() << " ms" << std::endl;
  // Counts up first: with 3 steps, the run succeeds when current goes from 2 to 3.
  if (++current == steps.size()) {
    finished(true);
    return;
  }
  timer = platform::mainLoop().startTimer(Duration::zero(), [this] { runStep(); });
}
