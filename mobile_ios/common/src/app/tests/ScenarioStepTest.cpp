/*
 * Checks how JSON text becomes a list of ScenarioStep values, without a window, loop or runner.
 * One table pairs valid steps with the value and the description they must give, another pairs
 * faulty input with the exact message of the ScenarioError it must raise. Both are walked by a
 * loop that names the JSON at hand when a check fails, so a new case is one more table entry.
 */
#include "ScenarioStep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Action = ScenarioStep::Action;
using ButtonState = ScenarioStep::ButtonState;

// Builds an expected step. The defaults are what a parsed step must hold where its JSON gives
// nothing, so a case names just the fields that matter: a tap is an action and an outlet, with
// index 0, state kShown, count 0 and the default time-out.
ScenarioStep step(Action action, std::string outlet, std::string text = "", int index = 0,
                  ButtonState state = ButtonState::kShown, int count = 0,
                  std::chrono::milliseconds timeout = ScenarioStep::kDefaultTimeout) {
  ScenarioStep made;
  made.action = action;
  made.outlet = std::move(outlet);
  made.text = std::move(text);
  made.index = index;
  made.state = state;
  made.count = count;
  made.timeout = timeout;
  return made;
}

// One step's JSON object without the array around it, the value it parses to and the text describe
// gives for it.
struct GoodStep {
  std::string json;
  ScenarioStep expected;
  std::string described;
};

TEST(ScenarioStepTest, EachActionReadsItsFieldsAndDescribesItself) {
  // The key of an alert, the file of a screenshot and the name of a screen all land in text, with
  // the outlet left empty. In the raw strings \n is two characters: JSON turns them into a line
  // break, and describe writes it escaped again. A time-out is parsed but does not appear in the
  // description.
  const std::vector<GoodStep> cases = {
      {R"({"do":"tap","outlet":"vAccept"})", step(Action::kTap, "vAccept"), "tap vAccept"},
      {R"({"do":"type","outlet":"vLoginField","text":"alice\n"})", step(Action::kType, "vLoginField", "alice\n"),
       R"(type vLoginField "alice\n")"},
      // Typing nothing is a field made first responder.
      {R"({"do":"type","outlet":"vLoginField","text":""})", step(Action::kType, "vLoginField", ""),
       R"(type vLoginField "")"},
      {R"({"do":"segment","outlet":"vSegments","index":1})", step(Action::kSegment, "vSegments", "", 1),
       "segment vSegments 1"},
      {R"({"do":"row","outlet":"vTable","text":"peer"})", step(Action::kRow, "vTable", "peer"),
       R"(row vTable "peer")"},
      {R"({"do":"alert","key":"OK"})", step(Action::kAlert, "", "OK"), "alert OK"},
      {R"({"do":"screenshot","file":"called.png"})", step(Action::kScreenshot, "", "called.png"),
       "screenshot called.png"},
      {R"({"do":"wait_screen","screen":"ViewController"})", step(Action::kWaitScreen, "", "ViewController"),
       "wait_screen ViewController"},
      {R"({"do":"wait_text","outlet":"vPhoneLabel","text":"alice","timeout_ms":2500})",
       step(Action::kWaitText, "vPhoneLabel", "alice", 0, ButtonState::kShown, 0, 2500ms),
       R"(wait_text vPhoneLabel "alice")"},
      {R"({"do":"wait_button","outlet":"vCallButton","state":"disabled"})",
       step(Action::kWaitButton, "vCallButton", "", 0, ButtonState::kDisabled), "wait_button vCallButton disabled"},
      {R"({"do":"wait_button","outlet":"vCallButton","state":"selected"})",
       step(Action::kWaitButton, "vCallButton", "", 0, ButtonState::kSelected), "wait_button vCallButton selected"},
      {R"({"do":"wait_button","outlet":"vCallButton","state":"ringing"})",
       step(Action::kWaitButton, "vCallButton", "", 0, ButtonState::kRinging), "wait_button vCallButton ringing"},
      {R"({"do":"wait_frames","count":50,"timeout_ms":1})",
       step(Action::kWaitFrames, "", "", 0, ButtonState::kShown, 50, 1ms), "wait_frames 50"},
  };
  for (const GoodStep& good : cases) {
    SCOPED_TRACE(good.json);
    const std::vector<ScenarioStep> steps = ScenarioStep::parseAll("[" + good.json + "]");
    // Has to stop the test when it fails, as steps[0] below would otherwise read past an empty
    // list.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], good.expected);
    EXPECT_EQ(steps[0].describe(), good.described);
  }
}

TEST(ScenarioStepTest, StepsKeepTheirOrder) {
  const auto steps = ScenarioStep::parseAll(
      R"([{"do":"wait_screen","screen":"LicenseViewController"},{"do":"tap","outlet":"vAccept"},
          {"do":"wait_screen","screen":"LoginViewController"}])");
  ASSERT_EQ(steps.size(), 3u);
  // The name of a screen is kept in text, while the tap between the two waits is told by its
  // outlet.
  EXPECT_EQ(steps[0].text, "LicenseViewController");
  EXPECT_EQ(steps[1].outlet, "vAccept");
  EXPECT_EQ(steps[2].text, "LoginViewController");
}

// An input and the complete message expected for it, not just a part.
struct BadFile {
  std::string json;
  std::string error;
};

TEST(ScenarioStepTest, AFaultIsNamedByItsStepAndField) {
  // A valid first step in an array left open: each case adds its second step and the closing
  // bracket. The fault must therefore be reported for step 2, counted from 1, which shows that the
  // number is that of the faulty step.
  const std::string good = R"([{"do":"tap","outlet":"vAccept"},)";
  // The messages grow with what is known: a file that is no list of steps names no step, a step
  // without a known action gives its number, and later faults add the action in brackets. The
  // limits are tried from just outside, such as 0 and 3600001 for a time-out of 1 to 3600000 ms.
  // An empty text is refused for a row, though typing one is allowed.
  const std::vector<BadFile> cases = {
      {"[", "not valid JSON"},
      {R"({"do":"tap"})", "not a JSON array of steps"},
      {"[]", "no steps"},
      {good + "42]", "step 2: not a JSON object"},
      {good + R"({"outlet":"vAccept"}])", "step 2: field \"do\" is missing"},
      {good + R"({"do":7}])", "step 2: field \"do\" must be a text"},
      {good + R"({"do":"swipe"}])", "step 2: field \"do\" is not a known action: \"swipe\""},
      {good + R"({"do":"tap"}])", "step 2 (tap): field \"outlet\" is missing"},
      {good + R"({"do":"tap","outlet":""}])", "step 2 (tap): field \"outlet\" must not be empty"},
      {good + R"({"do":"tap","outlet":["vAccept"]}])", "step 2 (tap): field \"outlet\" must be a text"},
      // A misspelt field would otherwise be ignored without a word.
      {good + R"({"do":"tap","outlet":"vAccept","timeout_ms":5}])",
       "step 2 (tap): field \"timeout_ms\" is not a field of this action"},
      {good + R"({"do":"wait_text","outlet":"vMessageLabel","txt":"Ready"}])",
       "step 2 (wait_text): field \"txt\" is not a field of this action"},
      {good + R"({"do":"type","outlet":"vLoginField"}])", "step 2 (type): field \"text\" is missing"},
      {good + R"({"do":"row","outlet":"vTable","text":""}])", "step 2 (row): field \"text\" must not be empty"},
      {good + R"({"do":"segment","outlet":"vSegments","index":-1}])",
       "step 2 (segment): field \"index\" must be from 0 to 63"},
      {good + R"({"do":"segment","outlet":"vSegments","index":1.5}])",
       "step 2 (segment): field \"index\" must be a whole number"},
      {good + R"({"do":"segment","outlet":"vSegments"}])", "step 2 (segment): field \"index\" is missing"},
      {good + R"({"do":"alert","key":""}])", "step 2 (alert): field \"key\" must not be empty"},
      {good + R"({"do":"screenshot","file":"../escape.png"}])",
       "step 2 (screenshot): field \"file\" must be a plain file name"},
      {good + R"({"do":"screenshot","file":".."}])", "step 2 (screenshot): field \"file\" must be a plain file name"},
      {good + R"({"do":"wait_screen"}])", "step 2 (wait_screen): field \"screen\" is missing"},
      {good + R"({"do":"wait_button","outlet":"vCallButton","state":"pressed"}])",
       "step 2 (wait_button): field \"state\" must be one of hidden, shown, enabled, disabled, selected, unselected, "
       "ringing"},
      {good + R"({"do":"wait_frames","count":0}])", "step 2 (wait_frames): field \"count\" must be from 1 to 1000000"},
      {good + R"({"do":"wait_frames","count":"50"}])", "step 2 (wait_frames): field \"count\" must be a whole number"},
      {good + R"({"do":"wait_screen","screen":"ViewController","timeout_ms":0}])",
       "step 2 (wait_screen): field \"timeout_ms\" must be from 1 to 3600000"},
      {good + R"({"do":"wait_screen","screen":"ViewController","timeout_ms":3600001}])",
       "step 2 (wait_screen): field \"timeout_ms\" must be from 1 to 3600000"},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.json);
    try {
      ScenarioStep::parseAll(bad.json);
      // Reached only if parseAll did not throw. It records the failure and lets the loop go on to
      // the remaining cases.
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& error) {
      EXPECT_EQ(std::string(error.what()), bad.error);
    }
  }
}

}  // namespace
