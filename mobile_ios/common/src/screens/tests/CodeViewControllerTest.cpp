/*
 * Presents the patient code screen over the root controller, works its field, segments and
 * buttons, and checks what PatientCode then holds and whether the screen has closed. The code and
 * its type are static state that outlives each screen. Tests that depend on them therefore set
 * them before showCode(), because the screen reads them as it opens. One test also asks the screen
 * directly which text changes the field may take.
 */
#include "CodeViewController.h"
#include "PatientCode.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class CodeViewControllerTest : public screens_test::ScreenTest {
 protected:
  // Reset on both sides of each test, so that neither a code left by earlier tests nor one left by
  // this one can leak into another.
  CodeViewControllerTest() { CodeViewController::resetCode(); }
  ~CodeViewControllerTest() override { CodeViewController::resetCode(); }

  std::shared_ptr<CodeViewController> showCode() {
    auto code = std::make_shared<CodeViewController>();
    present(code);
    return code;
  }

  // Compares identity, not type, so another CodeViewController on top would not count. It is
  // expected to hold even while the error alert is up.
  bool isShown(const CodeViewController& code) const { return window->topViewController() == &code; }
};

// An unchosen type and an entered code both open on the first segment; they differ only in the
// text of the field. The other two types select their own segment and hide the field.
TEST_F(CodeViewControllerTest, TheScreenStartsFromTheHeldCodeAndType) {
  const struct {
    std::string code;
    int32_t type;
    int segment;
    bool fieldShown;
  } cases[] = {
      {"", PatientCode::kNotChosen, 0, true},
      {"ABCDG", PatientCode::kEntered, 0, true},
      {"", PatientCode::kNoCode, 1, false},
      {"", PatientCode::kNewCode, 2, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.type);
    PatientCode::setCode(test.code, test.type);
    auto code = showCode();
    EXPECT_EQ(code->codeTextField->text(), test.code);
    EXPECT_EQ(code->codeTypeControl->selectedSegmentIndex(), test.segment);
    EXPECT_EQ(code->codeTextField->isHidden(), !test.fieldShown);
    // Closed without animation and settled, so that the next case presents its screen on a free
    // root controller.
    root->dismiss(false);
    settle();
  }
  auto code = showCode();
  EXPECT_EQ(code->inputCodeLabel->text(), "Patient code for these photos");
  EXPECT_EQ(code->codeTextField->placeholder(), "ABCDE");
  EXPECT_EQ(code->okButton->currentTitle(), "OK");
  EXPECT_EQ(code->cancelButton->currentTitle(), "Cancel");
  EXPECT_EQ(code->codeTypeControl->titleForSegment(1), "No patient code");
}

TEST_F(CodeViewControllerTest, OnlyTheFirstSegmentShowsTheField) {
  auto code = showCode();
  // Ends on 0 so that the field also has to come back after it was hidden.
  for (int segment : {1, 2, 0}) {
    driver->selectSegment(*code->codeTypeControl, segment);
    EXPECT_EQ(code->codeTextField->isHidden(), segment != 0) << segment;
  }
}

// Every case starts from the held code ABCDG. A refused entry must leave it as it was and keep the
// screen open, while the last two segments replace it with an empty code and their own type. With
// no segment selected, OK closes the screen and the held code stays.
TEST_F(CodeViewControllerTest, OkKeepsWhatTheChosenSegmentSaysAndRefusesAnInvalidCode) {
  const struct {
    const char* name;
    int segment;
    std::string typed;
    std::string code;
    int32_t type;
    bool closes;
  } cases[] = {
      {"valid code", 0, "ZZZZW", "ZZZZW", PatientCode::kEntered, true},
      {"lower case", 0, "abcdg", "ABCDG", PatientCode::kEntered, false},
      {"wrong check letter", 0, "ABCDE", "ABCDG", PatientCode::kEntered, false},
      {"too short", 0, "ABCD", "ABCDG", PatientCode::kEntered, false},
      {"no code empties the code", 1, "", "", PatientCode::kNoCode, true},
      {"new code empties the code", 2, "", "", PatientCode::kNewCode, true},
      {"no segment changes nothing", -1, "", "ABCDG", PatientCode::kEntered, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PatientCode::setCode("ABCDG", PatientCode::kEntered);
    auto code = showCode();
    code->codeTextField->setText(test.typed);
    // Set directly and not through the driver, because -1 stands for no selection and has no
    // segment to touch.
    code->codeTypeControl->setSelectedSegmentIndex(test.segment);
    ASSERT_TRUE(driver->tapOutlet("okButton"));
    // Gives a closing that takes time the chance to finish before isShown() is asked.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(PatientCode::getCode(), test.code);
    EXPECT_EQ(PatientCode::getCodeType(), test.type);
    EXPECT_EQ(isShown(*code), !test.closes);
    if (!test.closes) {
      // Ends the test when there is no alert, since the next lines dereference it.
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(shownAlert()->titleText(), "Error");
      EXPECT_EQ(shownAlert()->messageText(), "The patient code is not valid.");
      EXPECT_TRUE(driver->tapAlertAction("Close"));
      // A refused code leaves the screen presented, so the test closes it before the next case.
      // Accepted cases have closed by themselves.
      root->dismiss(false);
      settle();
    } else {
      EXPECT_EQ(shownAlert(), nullptr);
    }
  }
}

TEST_F(CodeViewControllerTest, CancelChangesNothing) {
  PatientCode::setCode("ABCDG", PatientCode::kEntered);
  auto code = showCode();
  // Both the text and the segment differ from the held state, so if Cancel stored either of them,
  // the code or the type below would change.
  code->codeTextField->setText("ZZZZW");
  driver->selectSegment(*code->codeTypeControl, 1);
  ASSERT_TRUE(driver->tapOutlet("cancelButton"));
  advance(std::chrono::seconds(1));
  EXPECT_FALSE(isShown(*code));
  EXPECT_EQ(PatientCode::getCode(), "ABCDG");
  EXPECT_EQ(PatientCode::getCodeType(), PatientCode::kEntered);
}

// The rule is the length after the change: current units minus the replaced ones plus the new
// ones, at most 5. Replacing one unit of ABCDG gives 5 - 1 + 1 = 5 and passes. The return key is
// exempt only when it is the whole replacement: G plus a return after ABCD gives 4 + 2 = 6 and is
// refused. A range outside the text is refused before either rule applies.
TEST_F(CodeViewControllerTest, TheFieldHoldsAtMostFiveUtf16UnitsAndAlwaysTakesTheReturnKey) {
  auto code = showCode();
  auto& field = *code->codeTextField;
  driver->type(field, "ABCDG");
  EXPECT_EQ(field.text(), "ABCDG");
  EXPECT_FALSE(field.typeCharacter("H")) << "a sixth character";
  // The key is accepted, yet the text checked next shows that no line break is inserted.
  EXPECT_TRUE(field.typeCharacter("\n"));
  EXPECT_EQ(field.text(), "ABCDG");

  const struct {
    const char* name;
    std::string text;
    // Location and length in UTF-16 units, not characters or bytes, so the emoji in the cases
    // takes up two.
    ui::Utf16Range range;
    std::string replacement;
    bool allowed;
  } cases[] = {
      {"fifth character", "ABCD", {4, 0}, "G", true},
      {"sixth character", "ABCDG", {5, 0}, "H", false},
      {"replacing one of five", "ABCDG", {4, 1}, "E", true},
      {"return key with five", "ABCDG", {5, 0}, "\n", true},
      {"return key inside a longer replacement", "ABCD", {4, 0}, "G\n", false},
      {"range past the end", "ABC", {2, 2}, "", false},
      {"location past the end", "ABC", {4, 0}, "D", false},
      {"range past the end even for the return key", "ABC", {4, 0}, "\n", false},
      {"an emoji counts two", "ABC", {3, 0}, "\xF0\x9F\x98\x80", true},
      {"an emoji after four counts two", "ABCD", {4, 0}, "\xF0\x9F\x98\x80", false},
      {"after an emoji", "A\xF0\x9F\x98\x80" "B", {4, 0}, "C", true},
      {"after an emoji, one too many", "A\xF0\x9F\x98\x80" "BC", {5, 0}, "D", false},
      {"lower case is not changed", "abcd", {4, 0}, "g", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    field.setText(test.text);
    // The method only answers and leaves the field's text alone. Calling it directly allows ranges
    // that typing at the end of the field would not produce.
    EXPECT_EQ(code->shouldChangeCharacters(field, test.range, test.replacement), test.allowed);
  }
}

TEST_F(CodeViewControllerTest, Screenshot) {
  PatientCode::setCode("ABCDG", PatientCode::kEntered);
  auto code = showCode();
  const auto image = screenshot("code_screen");
  const ui::Rect screen = ui::Window::screenBounds();
  ASSERT_EQ(image.width(), screen.width);
  ASSERT_EQ(image.height(), screen.height);
  const ui::Rect ok = code->okButton->convertRect(code->okButton->bounds(), nullptr);
  // A small patch just inside the corner, because in the middle of the button the title would
  // shift the mean.
  const auto okColour = screens_test::meanColour(image, {ok.x + 2, ok.y + 2, 8, 8});
  EXPECT_LT(okColour.red, 80) << "the teal OK button";
  EXPECT_GT(okColour.green, 100);
  const ui::Rect field = code->codeTextField->convertRect(code->codeTextField->bounds(), nullptr);
  const auto text = screens_test::meanColour(image, field);
  // Plain white would average 255. Dark letters pull the mean below 250, and it stays above 150
  // because most of the field is still white.
  EXPECT_LT(text.red, 250) << "the code is written in the white field";
  EXPECT_GT(text.red, 150);
}

}  // namespace
