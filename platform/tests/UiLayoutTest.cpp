/*
 * JSON layouts are loaded into controllers and cells, and the tests check the objects, outlets and
 * actions that result. A good layout is checked twice: first its properties and links, then its
 * actions by operating each control and reading the controller's list. Bad layouts must throw a
 * LayoutError with the file and the name at fault, and leave the owner's outlets unset. Screens
 * load when their view is first asked for, cells through loadFirstObject(), where outlets go to
 * the cell and not to the owner.
 */
#include "LayoutLoader.h"
#include "TapRecognizer.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

class UiLayoutTest : public ui_test::UiTest {};

TEST_F(UiLayoutTest, ScreenOutletsAndActionsAreBoundFromItsLayout) {
  auto controller = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(controller);
  // Stops the test here if an outlet is unbound, since the lines below dereference them all.
  ASSERT_TRUE(controller->vLabel && controller->vButton && controller->vField && controller->vPassword &&
              controller->vSegments && controller->vBadge && controller->vVideo && controller->vBar &&
              controller->vTitle && controller->vCancel && controller->vOK);
  EXPECT_EQ(controller->vLabel->text(), "Hello");
  EXPECT_EQ(controller->vLabel->frame(), (ui::Rect{20, 60, 200, 24}));
  EXPECT_EQ(controller->vLabel->superview(), &controller->view());
  EXPECT_EQ(controller->vBar->barStyle(), ui::NavigationBar::Style::kBlack);
  EXPECT_EQ(controller->vBar->topItem(), controller->vTitle.get());
  EXPECT_EQ(controller->vTitle->leftItems().front(), controller->vCancel);
  EXPECT_EQ(controller->vTitle->rightItems().front(), controller->vOK);
  EXPECT_EQ(controller->vField->keyboardType(), ui::KeyboardType::kPhonePad);
  EXPECT_TRUE(controller->vPassword->isSecureTextEntry());
  EXPECT_EQ(controller->vSegments->titleForSegment(1), "Login");
  EXPECT_EQ(controller->vButton->image(ui::control_state::kHighlighted)->name(), "test_button_focused.png");
  // An image can have a name without pixels; this shows that the button's picture was really read.
  EXPECT_TRUE(controller->vButton->currentImage()->hasPixels());
  EXPECT_EQ(controller->vBadge->awakeCalls, 1);
  // This one recognizer on the root view is what turns a tap on bare ground into singleTap: at the
  // end of the test.
  EXPECT_EQ(controller->view().gestureRecognizers().size(), 1u);

  // Each control is set off in its own way, and the list must then hold exactly one action for
  // each, in this order. The typed line break stands for the return key.
  controller->vOK->tap();
  controller->vButton->sendActionsForControlEvents(ui::control_event::kTouchUpInside);
  controller->vSegments->selectSegment(1);
  auto driver = driverFor(*window);
  driver.type(*controller->vField, "\n");
  EXPECT_EQ(controller->actions,
            (std::vector<std::string>{"onOk:", "onButton:", "onSegmentSwitch:", "textFieldReturn:"}));
  // Emptied so that the next check sees only the tap on the bare view.
  controller->actions.clear();
  driver.tapAt({500, 300});
  EXPECT_EQ(controller->actions, std::vector<std::string>{"singleTap:"});
}

TEST_F(UiLayoutTest, EveryLoadErrorNamesItsFileAndName) {
  std::string deep = R"({"kind": "View"})";
  // Wraps the innermost view 25 times, giving 26 views inside each other, which must be over the
  // loader's limit.
  for (int level = 0; level < 25; ++level) deep = R"({"kind": "View", "children": [)" + deep + "]}";
  // The name is whatever identifies the fault: the value for an unknown kind, outlet, action or
  // event, the key for a bad property, frame or missing kind. It is empty when the text as a whole
  // is no JSON object.
  const struct {
    std::string text;
    std::string name;
    std::string problem;
  } cases[] = {
      {"{", "", "not a JSON object"},
      {"[]", "", "not a JSON object"},
      {R"({"objects": []})", "objects", "missing or empty list"},
      {R"({"objects": [{"kind": "View"}], "more": 1})", "more", "unknown key"},
      {R"({"objects": [{"kind": "Nope"}]})", "Nope", "unknown kind"},
      {R"({"objects": [{"frame": [0, 0, 1, 1]}]})", "kind", "missing kind"},
      {R"({"objects": [{"kind": "View", "outlet": "vMissing"}]})", "vMissing", "unknown outlet"},
      {R"({"objects": [{"kind": "Label", "outlet": "vButton"}]})", "vButton", "outlet of another type"},
      {R"({"objects": [{"kind": "Button", "actions": {"touchUpInside": "onMissing:"}}]})",
       "onMissing:", "unknown action"},
      {R"({"objects": [{"kind": "BarButtonItem", "action": "onMissing:"}]})", "onMissing:", "unknown action"},
      {R"({"objects": [{"kind": "Button", "actions": {"swipe": "onOk:"}}]})", "swipe", "unknown event"},
      {R"({"objects": [{"kind": "Label", "actions": {"touchUpInside": "onOk:"}}]})", "actions", "actions on Label"},
      {R"({"objects": [{"kind": "Label", "properties": {"colour": "#000000"}}]})", "colour",
       "unknown property of Label"},
      {R"({"objects": [{"kind": "Label", "properties": {"text": 5}}]})", "text", "bad value of property"},
      {R"({"objects": [{"kind": "View", "properties": {"backgroundColor": "#12345"}}]})", "backgroundColor",
       "bad value of property"},
      {R"({"objects": [{"kind": "Button", "properties": {"images": {"pressed": "a.png"}}}]})", "images",
       "bad value of property"},
      {R"({"objects": [{"kind": "TapRecognizer", "properties": {"taps": 0}}]})", "taps", "bad value of property"},
      {R"({"objects": [{"kind": "View", "frame": [0, 0, -1, 5]}]})", "frame", "bad frame"},
      {R"({"objects": [{"kind": "View", "frame": [0, 0, 1e9, 5]}]})", "frame", "bad frame"},
      {R"({"objects": [{"kind": "View", "frame": [0, 0, 5]}]})", "frame", "bad frame"},
      {R"({"objects": [{"kind": "NavigationItem", "frame": [0, 0, 5, 5]}]})", "frame", "a frame on NavigationItem"},
      {R"({"objects": [{"kind": "View", "children": [{"kind": "NavigationItem"}]}]})", "NavigationItem",
       "misplaced kind"},
      {R"({"objects": [{"kind": "View", "extra": 1}]})", "extra", "unknown key"},
      {R"({"objects": [)" + deep + "]}", "children", "nested too deep"},
  };
  for (const auto& test : cases) {
    // A new owner for each case keeps bindings of one case out of the next. Its type matters: it
    // has a vButton that is no label, and no vMissing or onMissing:.
    auto owner = std::make_shared<ui_test::TestScreenController>();
    try {
      ui::LayoutLoader::loadText(test.text, "layouts/Bad.json", owner.get());
      // Reached only if nothing was thrown; it marks the failure and lets the other cases run.
      ADD_FAILURE() << "loaded: " << test.text;
    } catch (const ui::LayoutError& error) {
      EXPECT_EQ(error.file(), "layouts/Bad.json");
      EXPECT_EQ(error.name(), test.name) << test.text;
      // Builds the expected message: the name follows in quotes, as in layouts/Bad.json: unknown
      // key "more", and is left out with its space when empty, as in layouts/Bad.json: not a JSON
      // object.
      const std::string named = test.name.empty() ? "" : " \"" + test.name + "\"";
      EXPECT_EQ(std::string(error.what()), "layouts/Bad.json: " + test.problem + named);
    }
  }
}

TEST_F(UiLayoutTest, AFailedLoadLeavesTheOwnersOutletsAlone) {
  auto owner = std::make_shared<ui_test::TestScreenController>();
  // The valid label comes before the unknown kind, so a loader that set outlets object by object
  // would already have filled vLabel when it throws.
  EXPECT_THROW(ui::LayoutLoader::loadText(R"({"objects": [{"kind": "Label", "outlet": "vLabel"}, {"kind": "Nope"}]})",
                                          "layouts/Bad.json", owner.get()),
               ui::LayoutError);
  EXPECT_EQ(owner->vLabel, nullptr);
}

TEST_F(UiLayoutTest, AMissingLayoutFailsTheViewLoad) {
  auto controller = std::make_shared<ui::ViewController>("UiNoSuchScreen");
  try {
    // Making the controller succeeds even with an unknown layout name; the load, and so the error,
    // comes with the first call of view().
    controller->view();
    ADD_FAILURE() << "loaded";
  } catch (const ui::LayoutError& error) {
    EXPECT_EQ(error.file(), "layouts/UiNoSuchScreen.json");
    EXPECT_EQ(error.name(), "UiNoSuchScreen");
  }
  // After the error the controller must not count as loaded with half a view.
  EXPECT_FALSE(controller->isViewLoaded());
  // As a path this would lead back to the folder of the cell file that the next test loads, yet a
  // name with such steps in it must throw.
  EXPECT_THROW(ui::LayoutLoader::loadFirstObject("../layouts/UiTestCell", nullptr), ui::LayoutError);
}

TEST_F(UiLayoutTest, ACellFileGivesItsFirstObjectWithItsOwnOutlets) {
  auto owner = std::make_shared<ui_test::TestScreenController>();
  // The cast gives null if the file's first object is of another type, which the assertion below
  // catches.
  auto cell =
      std::dynamic_pointer_cast<ui_test::TestCell>(ui::LayoutLoader::loadFirstObject("UiTestCell", owner.get()));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->reuseIdentifier(), "myCell");
  ASSERT_TRUE(cell->vLabel);
  EXPECT_EQ(cell->vLabel->superview(), cell.get());
  // Owner and cell both have an outlet called vLabel, so a binding to the wrong one would show
  // here.
  EXPECT_EQ(owner->vLabel, nullptr) << "the cell's outlet, not the owner's";
}

}  // namespace
