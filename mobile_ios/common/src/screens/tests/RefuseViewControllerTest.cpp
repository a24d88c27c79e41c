/*
 * Presents a refusal screen for each of several translated texts and checks that the support
 * number replaces the first %@ alone, that %% becomes %, and that other conversions such as %d
 * stay as typed.
 */
#include "RefuseViewController.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class RefuseViewControllerTest : public screens_test::ScreenTest {};

TEST_F(RefuseViewControllerTest, TheSupportNumberFillsTheTextWhichIsNeverAPrintfFormat) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Call %@.", "Call 01 23 45 67 89."},
      {"Call %@ (100%% free) %d %n %x", "Call 01 23 45 67 89 (100% free) %d %n %x"},
      {"%d%n then %@ then %@", "%d%n then 01 23 45 67 89 then %@"},
      {"No number", "No number"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    setTranslation("REFUSE_TEXT", test.text);
    auto refusal = std::make_shared<RefuseViewController>();
    present(refusal);
    EXPECT_EQ(refusal->vText->text(), test.shown);
    // present() starts from the top controller, so a screen left open would carry the next one.
    root->dismiss(false);
  }
}

}  // namespace
