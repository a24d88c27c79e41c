/*
 * Opens the web page screen and follows an address from setUrl() to the web view, or to a log line
 * when its scheme is refused. Closing the page takes two steps: the button presents a confirmation
 * over it, and the answer keeps the page or dismisses it. The tests move the fake clock on by a
 * second after these taps before they look at what is presented.
 */
#include "AlertController.h"
#include "LogCapture.h"
#include "ScreenTest.h"
#include "UrlViewController.h"

namespace {

using namespace std::chrono_literals;

class UrlViewControllerTest : public screens_test::ScreenTest {
 protected:
  std::shared_ptr<UrlViewController> openPage(const std::string& address) {
    auto page = std::make_shared<UrlViewController>();
    page->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
    present(page);
    page->setUrl(address);
    return page;
  }

  // Null when nothing is presented over the page, or when what is presented is not an alert
  // controller.
  ui::AlertController* confirmation(const UrlViewController& page) const {
    return dynamic_cast<ui::AlertController*>(page.presentedViewController());
  }
};

TEST_F(UrlViewControllerTest, OnlyWebAddressesAreLoadedAndABareOneIsTakenAsHttp) {
  const struct {
    const char* text;
    const char* loaded;  // none: nothing is loaded
    const char* logged;
  } cases[] = {
      {"example.org/x", "http://example.org/x", nullptr},
      {"https://h/p?q=1", "https://h/p?q=1", nullptr},
      {"http://h/a b", "http://h/a b", nullptr},
      {"HTTPS://H/P", "HTTPS://H/P", nullptr},
      {"javascript:x", nullptr, "Web page with scheme javascript not loaded"},
      {"file:///x", nullptr, "Web page with scheme file not loaded"},
      {"Data:text/html,<b>secret</b>", nullptr, "Web page with scheme data not loaded"},
  };
  for (const auto& [text, loaded, logged] : cases) {
    SCOPED_TRACE(text);
    // Made anew before the page opens, so the lines compared below belong to this case.
    testing_support::LogCapture log;
    auto page = openPage(text);
    if (loaded) {
      EXPECT_EQ(page->vWebView->loadedUrls(), std::vector<std::string>{loaded});
    } else {
      EXPECT_TRUE(page->vWebView->loadedUrls().empty());
      // The whole log is compared: the refused data address leaves its scheme there, in lower
      // case, and none of its content.
      EXPECT_EQ(log.lines(), std::vector<std::string>{logged});
    }
    page->dismiss(false);
  }
}

TEST_F(UrlViewControllerTest, ClosingAsksAndNoKeepsThePage) {
  auto page = openPage("https://h/page");
  EXPECT_EQ(page->reject->title(ui::control_state::kNormal), "Close");
  driver->tap(*page->reject);
  advance(1s);
  ui::AlertController* alert = confirmation(*page);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->preferredStyle(), ui::AlertController::Style::kAlert);
  EXPECT_EQ(alert->title(), "Confirm");
  EXPECT_EQ(alert->message(), "Close this page?");
  ASSERT_EQ(alert->actions().size(), 2u);
  for (const auto& action : alert->actions()) EXPECT_EQ(action.style, ui::AlertAction::Style::kDefault);
  EXPECT_EQ(alert->actions()[0].title, "Yes");
  EXPECT_EQ(alert->actions()[1].title, "No");

  ASSERT_TRUE(driver->tapAlertAction("No"));
  advance(1s);
  EXPECT_EQ(confirmation(*page), nullptr);
  EXPECT_EQ(root->presentedViewController(), page.get());
  // Still one entry: answering No has not loaded the page a second time.
  EXPECT_EQ(page->vWebView->loadedUrls(), std::vector<std::string>{"https://h/page"});

  driver->tap(*page->reject);
  advance(1s);
  ASSERT_TRUE(driver->tapAlertAction("Yes"));
  advance(1s);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(UrlViewControllerTest, ScreenshotsOfThePageAndItsConfirmation) {
  auto page = openPage("https://h/page");
  const platform::RgbImage pageImage = screenshot("web_page");
  const ui::Rect screen = ui::Window::screenBounds();
  EXPECT_EQ(pageImage.width(), static_cast<int>(screen.width));
  EXPECT_EQ(pageImage.height(), static_cast<int>(screen.height));
  const auto web = screens_test::meanColour(pageImage, page->vWebView->convertRect(page->vWebView->bounds(), window.get()));
  // A sum over 600 means that the channels average above 200, a light page.
  EXPECT_GT(web.red + web.green + web.blue, 3 * 200);

  driver->tap(*page->reject);
  advance(1s);
  const platform::RgbImage asking = screenshot("web_page_confirmation");
  // The alert dims the page around its panel.
  const auto dimmed = screens_test::meanColour(asking, {0, screen.height - 20, 40, 20});
  // The margin of 60 is 20 a channel on average, so a slight difference in drawing does not pass
  // for dimming.
  EXPECT_LT(dimmed.red + dimmed.green + dimmed.blue, web.red + web.green + web.blue - 60);
}

}  // namespace
