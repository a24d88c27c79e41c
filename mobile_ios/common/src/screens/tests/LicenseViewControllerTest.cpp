/*
 * Puts the terms-of-use screen into a test window, taps its controls and checks the text shown,
 * the sheet that picks between two sets of terms, and what accepting or refusing leads to.
 * Translations are set before the screen is presented, since they decide both the wording and
 * whether the sheet appears. After each tap the window's top controller tells which screen is in
 * front. The recording delegate samples the screen's state inside each callback, so a test can
 * prove afterwards that the delegate heard before the screen moved on.
 */
#include "AlertController.h"
#include "LicenseViewController.h"
#include "RefuseViewController.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RecordingLicenseDelegate : public LicenseViewControllerDelegate {
 public:
  void onLicenseAccepted(LicenseViewController& screen) override {
    calls.push_back("accepted");
    // Sampled during the call because the state has changed by the time a test can look; false
    // means the delegate was told before closing began.
    closingWhenHeard.push_back(screen.isBeingDismissed());
  }
  void onLicenseRefused(LicenseViewController& screen) override {
    calls.push_back("refused");
    presentingWhenHeard.push_back(screen.presentedViewController() != nullptr);
  }

  std::vector<std::string> calls;
  std::vector<bool> closingWhenHeard;
  std::vector<bool> presentingWhenHeard;
};

class LicenseViewControllerTest : public screens_test::ScreenTest {
 protected:
  // Builds a new screen for each call, so no choice made in an earlier case carries over. If the
  // count offers a choice, the sheet is already on top when this returns.
  std::shared_ptr<LicenseViewController> showTerms() {
    auto terms = std::make_shared<LicenseViewController>();
    terms->delegate = listener;
    terms->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
    present(terms);
    return terms;
  }

  // Null when the top controller is not an alert, so callers assert on it before use. The pointer
  // owns nothing and should not be used once an action has been tapped.
  ui::AlertController* choiceSheet() const { return dynamic_cast<ui::AlertController*>(window->topViewController()); }

  std::shared_ptr<RecordingLicenseDelegate> listener = std::make_shared<RecordingLicenseDelegate>();
};

TEST_F(LicenseViewControllerTest, OneTextUnlessTheCountOffersAChoice) {
  setTranslation("LICENSE", "Terms of %s.");
  setTranslation("LICENSE1", "Professional terms of %s.");
  const struct {
    std::optional<std::string> count;
    // The count is read from its leading number: " 3 texts" gives 3 and offers a choice, while
    // "x2" starts with no number and falls back to the single text, as a missing translation does.
    bool choice;
  } cases[] = {{"1", false}, {"", false}, {std::nullopt, false}, {"x2", false}, {"2", true}, {" 3 texts", true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.count.value_or("missing"));
    setTranslation("LICENSES_COUNT", test.count);
    auto terms = showTerms();
    if (!test.choice) {
      EXPECT_EQ(window->topViewController(), terms.get());
      EXPECT_EQ(terms->vLicense->text(), "Terms of Sanavista.");
    } else {
      ui::AlertController* sheet = choiceSheet();
      ASSERT_NE(sheet, nullptr);
      EXPECT_EQ(sheet->preferredStyle(), ui::AlertController::Style::kActionSheet);
      EXPECT_EQ(sheet->title(), "");
      EXPECT_EQ(sheet->message(), "Which terms of use apply to you?");
      ASSERT_EQ(sheet->actions().size(), 2u);
      EXPECT_EQ(sheet->actions()[0].title, "Patients");
      EXPECT_EQ(sheet->actions()[1].title, "Professionals");
      EXPECT_EQ(terms->vLicense->text(), "LICENSE") << "the layout's text until a choice is made";
      // The second action selects LICENSE1; without a choice the screen uses LICENSE even though
      // both are set.
      ASSERT_TRUE(driver->tapAlertAction("Professionals"));
      EXPECT_EQ(window->topViewController(), terms.get());
      EXPECT_EQ(terms->vLicense->text(), "Professional terms of Sanavista.");
    }
    EXPECT_EQ(terms->vAccept->title(0), "Accept");
    EXPECT_EQ(terms->vRefuse->title(0), "Refuse");
    // Clears the window without animation so that the next case presents on the bare root.
    root->dismiss(false);
  }
}

TEST_F(LicenseViewControllerTest, TheChoiceSheetWaitsForTheFirstAppearanceAndIsAnchoredOnTheTermsOnATablet) {
  useIdiom(platform::DeviceIdiom::kTablet);
  setTranslation("LICENSES_COUNT", "2");
  auto terms = std::make_shared<LicenseViewController>();
  // Asking for the view loads it without making it appear, which separates the two moments.
  terms->view();
  EXPECT_EQ(terms->presentedViewController(), nullptr) << "nothing is presented while the screen loads";
  present(terms);
  ui::AlertController* sheet = choiceSheet();
  ASSERT_NE(sheet, nullptr);
  // A tablet shows an action sheet as a popover, which needs a view to point at.
  EXPECT_EQ(sheet->popoverAnchorView(), terms->vLicense.get());
  ASSERT_TRUE(driver->tapAlertAction("Patients"));
  EXPECT_EQ(terms->vLicense->text().rfind("Terms of use of Sanavista\n\n1. The application lets you", 0), 0u);

  // Another appearance offers nothing more.
  terms->viewDidAppear(false);
  // A sheet offered on every appearance would be on top here instead of the terms.
  EXPECT_EQ(window->topViewController(), terms.get());
}

TEST_F(LicenseViewControllerTest, TranslatedTermsAreNeverPrintfFormats) {
  // Only the first %s is replaced, and %% shrinks to % only in a text that has a %s: the second
  // case keeps "100%%" unchanged. Passing such text to printf would make %d and %n use arguments
  // that do not exist.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Terms %d %n %x of %s, 100%%", "Terms %d %n %x of Sanavista, 100%"},
      {"No product here: %d %n 100%%", "No product here: %d %n 100%%"},
      {"%s and %s", "Sanavista and %s"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    setTranslation("LICENSE", test.text);
    auto terms = showTerms();
    EXPECT_EQ(terms->vLicense->text(), test.shown);
    root->dismiss(false);
  }
  // Set after the loop, whose cases expect the text at once with no sheet in the way. The chosen
  // text must follow the same substitution rule.
  setTranslation("LICENSES_COUNT", "2");
  setTranslation("LICENSE1", "%n%d of %s");
  auto terms = showTerms();
  ASSERT_TRUE(driver->tapAlertAction("Professionals"));
  EXPECT_EQ(terms->vLicense->text(), "%n%d of Sanavista");
}

TEST_F(LicenseViewControllerTest, AMissingTextShowsTheLookupsNotFoundText) {
  setTranslation("LICENSE", std::nullopt);
  auto terms = showTerms();
  EXPECT_EQ(terms->vLicense->text(), "[LICENSE] not found");
}

TEST_F(LicenseViewControllerTest, TheTermsShowFromTheirFirstLineAfterALayout) {
  auto terms = showTerms();
  terms->vLicense->setContentOffset({0, 120});
  // This only requests a layout; settle() lets it run, and the 120 scrolled above must then be
  // back to 0.
  terms->view().setNeedsLayout();
  settle();
  EXPECT_EQ(terms->vLicense->contentOffset(), (ui::Point{0, 0}));
}

TEST_F(LicenseViewControllerTest, AcceptingTellsTheDelegateThenCloses) {
  auto terms = showTerms();
  ASSERT_TRUE(driver->tapOutlet("vAccept"));
  EXPECT_EQ(listener->calls, std::vector<std::string>{"accepted"});
  EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{false});
  EXPECT_EQ(window->topViewController(), root.get());
}

TEST_F(LicenseViewControllerTest, RefusingTellsTheDelegateThenShowsTheRefusalScreenWithNoWayBack) {
  auto terms = showTerms();
  ASSERT_TRUE(driver->tapOutlet("vRefuse"));
  settle();
  EXPECT_EQ(listener->calls, std::vector<std::string>{"refused"});
  EXPECT_EQ(listener->presentingWhenHeard, std::vector<bool>{false});
  auto* refusal = dynamic_cast<RefuseViewController*>(window->topViewController());
  ASSERT_NE(refusal, nullptr);
  // The terms stay underneath as the presenter, unlike acceptance, which returns to the root.
  EXPECT_EQ(refusal->presentingViewController(), terms.get());
  EXPECT_EQ(refusal->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
  EXPECT_FALSE(refusal->vText->isEditable());
  EXPECT_EQ(refusal->vText->text().rfind("You have refused the terms of use", 0), 0u);
  EXPECT_NE(refusal->vText->text().find("call us at 01 23 45 67 89."), std::string::npos);
  EXPECT_TRUE(refusal->outletNames() == std::vector<std::string>{"vText"}) << "no control to leave";
}

TEST_F(LicenseViewControllerTest, NothingIsWrittenToThePreferences) {
  auto terms = showTerms();
  ASSERT_TRUE(driver->tapOutlet("vRefuse"));
  settle();
  // Forces pending values out first; otherwise a missing file could just mean that nothing had
  // been flushed yet.
  ASSERT_TRUE(preferences.synchronize());
  EXPECT_FALSE(std::filesystem::exists(configurationFolder.path() / "preferences.json"));
  EXPECT_FALSE(preferences.stringForKey("licenseAccepted"));
}

TEST_F(LicenseViewControllerTest, Screenshots) {
  setTranslation("LICENSES_COUNT", "2");
  auto terms = showTerms();
  ASSERT_NE(choiceSheet(), nullptr);
  const ui::Rect screen = ui::Window::screenBounds();
  const auto withSheet = screenshot("terms_choice_sheet");
  // Equal sizes mean one pixel per layout unit, so view rectangles can index the image directly
  // below.
  ASSERT_EQ(withSheet.width(), screen.width);
  ASSERT_EQ(withSheet.height(), screen.height);
  ASSERT_TRUE(driver->tapAlertAction("Patients"));
  const auto chosen = screenshot("terms_patients");
  // Converting to a null view gives window coordinates, which match the screenshot's.
  const ui::Rect accept = terms->vAccept->convertRect(terms->vAccept->bounds(), nullptr);
  // A small patch near the corner, rather than the whole button, keeps the title's colour from
  // weighing on the mean.
  const auto button = screens_test::meanColour(chosen, {accept.x + 4, accept.y + 2, 10, 10});
  EXPECT_LT(button.red, 60) << "the teal accept button";
  EXPECT_GT(button.green, 100);
  const auto dimmed = screens_test::meanColour(withSheet, {accept.x + 4, accept.y + 2, 10, 10});
  // Compares the same patch in both images: a green of 150 without the sheet would have to fall
  // below 120 under it.
  EXPECT_LT(dimmed.green, button.green - 30) << "the sheet dims the terms";
  const ui::Rect logo = terms->vLogo->convertRect(terms->vLogo->bounds(), nullptr);
  const auto drawnLogo = screens_test::meanColour(chosen, logo);
  EXPECT_LT(drawnLogo.red, 230) << "the bundle's logo";

  ASSERT_TRUE(driver->tapOutlet("vRefuse"));
  settle();
  const auto refusal = screenshot("refusal_screen");
  const auto text = screens_test::meanColour(refusal, {40, 40, 488, 240});
  const auto margin = screens_test::meanColour(refusal, {0, 0, 30, 320});
  EXPECT_GT(text.red, 200) << "the white text area";
  // A blank white area would average exactly 255, so anything lower shows that text was drawn.
  EXPECT_LT(text.red, 255) << "with text in it";
  EXPECT_GT(margin.red, 200);
}

}  // namespace
