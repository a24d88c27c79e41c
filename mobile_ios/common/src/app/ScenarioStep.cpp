/*
 * Turns the JSON text of a scenario into steps, and a step back into a line for the output.
 * parseAll hands each array element to readStep, whose StepReader finds the action in a table of
 * forms, refuses fields the form does not list and fetches the rest with checks of type and range.
 * describe takes the action's name from the same table, so the word read and the word printed
 * agree. The first fault throws, so a caller gets the whole list or nothing.
 */
#include "ScenarioStep.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <set>
#include <utility>

namespace {

using StepAction = ScenarioStep::Action;
using ButtonState = ScenarioStep::ButtonState;

// What each action is called in a file, and the fields it takes besides "do" ("timeout_ms" for every wait).
struct ActionForm {
  const char* name;
  StepAction action;
  // These are the fields allowed; which of them must be present is decided by the reads in
  // readStep.
  std::set<std::string> fields;
};

// Built once, on the first call, and kept for the program's life, so references to its entries
// stay valid. A new action needs an entry here, a larger array size, a case in readStep and in
// describe and, if it waits, a place in isWait.
const std::array<ActionForm, 11>& actionForms() {
  static const std::array<ActionForm, 11> forms = {{
      {"tap", StepAction::kTap, {"outlet"}},
      {"type", StepAction::kType, {"outlet", "text"}},
      {"segment", StepAction::kSegment, {"outlet", "index"}},
      {"row", StepAction::kRow, {"outlet", "text"}},
      {"alert", StepAction::kAlert, {"key"}},
      {"screenshot", StepAction::kScreenshot, {"file", "timeout_ms"}},
      {"wait_screen", StepAction::kWaitScreen, {"screen", "timeout_ms"}},
      {"wait_text", StepAction::kWaitText, {"outlet", "text", "timeout_ms"}},
      {"wait_button", StepAction::kWaitButton, {"outlet", "state", "timeout_ms"}},
      {"wait_frames", StepAction::kWaitFrames, {"count", "timeout_ms"}},
      {"wait_alert", StepAction::kWaitAlert, {"key", "timeout_ms"}},
  }};
  return forms;
}

// Used both ways: readStep looks up the state by name, describe the name by state.
constexpr std::array<std::pair<const char*, ButtonState>, 7> kButtonStates = {{
    {"hidden", ButtonState::kHidden},
    {"shown", ButtonState::kShown},
    {"enabled", ButtonState::kEnabled},
    {"disabled", ButtonState::kDisabled},
    {"selected", ButtonState::kSelected},
    {"unselected", ButtonState::kUnselected},
    {"ringing", ButtonState::kRinging},
}};

const ActionForm& formOf(StepAction action) {
  for (const ActionForm& form : actionForms()) {
    if (form.action == action) return form;
  }
  // A logic_error and not a ScenarioError, as a missing entry is a mistake in the table and not in
  // the file.
  throw std::logic_error("an action without a form");
}

// Reads the fields of one step, its number (from 1) and action name prefixing every error.
class StepReader {
 public:
  // Only a reference to the object is kept, so the parsed document must outlive the reader.
  StepReader(const nlohmann::json& object, size_t number) : object(object), prefix("step " + std::to_string(number)) {}

  // Being noreturn, it can end a function that returns a value, as form does.
  [[noreturn]] void fail(const std::string& field, const std::string& why) const {
    throw ScenarioError(prefix + ": field \"" + field + "\" " + why);
  }

  const ActionForm& form() {
    const std::string name = text("do");
    for (const ActionForm& candidate : actionForms()) {
      if (name == candidate.name) {
        // Errors before this point read "step 3: ...", later ones "step 3 (tap): ...", which is
        // why form is called before the other reads.
        prefix += " (" + name + ")";
        return candidate;
      }
    }
    fail("do", "is not a known action: \"" + name + "\"");
  }

  void refuseOthers(const ActionForm& form) const {
    for (const auto& [field, value] : object.items()) {
      // "do" is in no form, so it is let through by name. Refusing the rest catches a misspelt
      // optional field: "timeout" for "timeout_ms" would otherwise pass unnoticed and leave the
      // default in force.
      if (field != "do" && !form.fields.contains(field)) fail(field, "is not a field of this action");
    }
  }

  std::string text(const std::string& field, bool mayBeEmpty = false) const {
    const auto found = object.find(field);
    if (found == object.end()) fail(field, "is missing");
    if (!found->is_string()) fail(field, "must be a text");
    std::string value = found->get<std::string>();
    if (value.empty() && !mayBeEmpty) fail(field, "must not be empty");
    return value;
  }

  // A whole number from lowest up to highest; absent gives the fallback when there is one.
  long long number(const std::string& field, long long lowest, long long highest,
                   std::optional<long long> fallback = std::nullopt) const {
    const auto found = object.find(field);
    if (found == object.end()) {
      if (fallback) return *fallback;
      fail(field, "is missing");
    }
    // Goes by how the number is written: 5 passes, while 5.0 and "5" are refused.
    if (!found->is_number_integer()) fail(field, "must be a whole number");
    const long long value = found->get<long long>();
    if (value < lowest || value > highest) {
      fail(field, "must be from " + std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return value;
  }

 private:
  const nlohmann::json& object;
  std::string prefix;
};

// One hour. The limits on frames and segments below also keep those values well within an int, to
// which readStep casts them.
constexpr long long kLongestTimeoutMs = 3'600'000;
constexpr long long kMostFrames = 1'000'000;
constexpr long long kLastSegment = 63;

ScenarioStep readStep(const nlohmann::json& object, size_t number) {
  // Checked before the reader is made, so that an element such as 5 is reported as no object and
  // not as lacking "do".
  if (!object.is_object()) throw ScenarioError("step " + std::to_string(number) + ": not a JSON object");
  StepReader reader(object, number);
  const ActionForm& form = reader.form();
  reader.refuseOthers(form);

  ScenarioStep step;
  step.action = form.action;
  // Required wherever the form lists it. The other actions leave it empty, and describe then omits
  // it.
  if (form.fields.contains("outlet")) step.outlet = reader.text("outlet");
  switch (form.action) {
    case StepAction::kType:
      // The one text that may be empty: typing nothing is allowed, while an empty text to look for
      // would match anything in wait_text.
      step.text = reader.text("text", true);
      break;
    case StepAction::kRow:
    case StepAction::kWaitText:
      step.text = reader.text("text");
      break;
    case StepAction::kSegment:
      step.index = static_cast<int>(reader.number("index", 0, kLastSegment));
      break;
    case StepAction::kAlert:
    case StepAction::kWaitAlert:
      step.text = reader.text("key");
      break;
    // The runner appends the name to the folder's path, so a name such as "../called.png" would
    // lead out of it.
    case StepAction::kScreenshot:
      step.text = reader.text("file");
      // Written into the screenshot folder only.
      if (step.text.find('/') != std::string::npos || step.text == "." || step.text == "..") {
        reader.fail("file", "must be a plain file name");
      }
      break;
    case StepAction::kWaitScreen:
      step.text = reader.text("screen");
      break;
    case StepAction::kWaitButton: {
      const std::string state = reader.text("state");
      // Needed because state already has a default: without the flag, an unknown name would pass
      // as shown.
      bool known = false;
      for (const auto& [name, value] : kButtonStates) {
        if (state == name) {
          step.state = value;
          known = true;
        }
      }
      if (!known) reader.fail("state", "must be one of hidden, shown, enabled, disabled, selected, unselected, ringing");
      break;
    }
    case StepAction::kWaitFrames:
      step.count = static_cast<int>(reader.number("count", 1, kMostFrames));
      break;
    case StepAction::kTap:
      break;
  }
  // A screenshot is not a wait but is polled like one, so it takes a time-out too. Other actions
  // keep the default and never use it.
  if (step.isWait() || step.action == StepAction::kScreenshot) {
    step.timeout = std::chrono::milliseconds(
        reader.number("timeout_ms", 1, kLongestTimeoutMs, ScenarioStep::kDefaultTimeout.count()));
  }
  return step;
}

}  // namespace

// Leaves out the screenshot, which ScenarioRunner::runStep handles before it asks this.
bool ScenarioStep::isWait() const {
  return action == StepAction::kWaitScreen || action == StepAction::kWaitText || action == StepAction::kWaitButton ||
         action == StepAction::kWaitFrames || action == StepAction::kWaitAlert;
}

std::string ScenarioStep::describe() const {
  std::string line = formOf(action).name;
  if (!outlet.empty()) line += " " + outlet;
  switch (action) {
    case StepAction::kType:
    case StepAction::kRow:
    case StepAction::kWaitText:
      // Free text is quoted and escaped, so spaces and line breaks in it stay visible; keys, files
      // and screen names are printed bare.
      line += " " + nlohmann::json(text).dump();
      break;
    case StepAction::kAlert:
    case StepAction::kWaitAlert:
    case StepAction::kScreenshot:
    case StepAction::kWaitScreen:
      line += " " + text;
      break;
    case StepAction::kSegment:
      line += " " + std::to_string(index);
      break;
    case StepAction::kWaitFrames:
      line += " " + std::to_string(count);
      break;
    case StepAction::kWaitButton:
      for (const auto& [name, value] : kButtonStates) {
        if (state == value) line += std::string(" ") + name;
      }
      break;
    case StepAction::kTap:
      break;
  }
  return line;
}

std::vector<ScenarioStep> ScenarioStep::parseAll(std::string_view json) {
  // The false turns off the library's own exceptions: bad input gives a discarded value, reported
  // below as a ScenarioError.
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded()) throw ScenarioError("not valid JSON");
  if (!document.is_array()) throw ScenarioError("not a JSON array of steps");
  // The runner relies on there being a first step.
  if (document.empty()) throw ScenarioError("no steps");
  std::vector<ScenarioStep> steps;
  for (size_t i = 0; i < document.size(); ++i) steps.push_back(readStep(document[i], i + 1));
  return steps;
}
