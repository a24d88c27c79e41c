/*
 * Decides from the scheme whether an address may be loaded in the web view, and closes the page
 * after a confirmation. setUrl() needs the web view outlet to be connected, since it loads into it
 * directly.
 */
#include "UrlViewController.h"

#include "AlertController.h"
#include "Helpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// The scheme of an address, lower case: letters first, then letters, digits, "+", "-" or ".", before a ":".
std::optional<std::string> schemeOf(const std::string& address) {
  const size_t colon = address.find(':');
  // Without a leading letter there is no scheme: ":x" and "1a:b" both give nothing.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) {
    return std::nullopt;
  }
  std::string scheme = address.substr(0, colon);
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](unsigned char character) {
    return std::isalnum(character) || character == '+' || character == '-' || character == '.';
  });
  if (!valid) return std::nullopt;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  // Lower case lets setUrl() compare directly: "HTTPS" passes as "https", while the address is
  // loaded with its own spelling.
  return scheme;
}

}  // namespace

UrlViewController::UrlViewController() : ui::ViewController("UrlViewController") {
  declareOutlet("vWebView", vWebView);
  declareOutlet("reject", reject);
  declareAction("onReject:", [this](ui::UiObject*, const ui::Event*) { onReject(); });
}

void UrlViewController::viewDidLoad() { reject->setTitle(translate("CLOSE")); }

void UrlViewController::setUrl(const std::string& text) {
  const std::optional<std::string> scheme = schemeOf(text);
  if (!scheme) {
    vWebView->loadUrl("http://" + text);
    return;
  }
  // Other schemes would reach local files or run script in the page; the address itself may be personal.
  if (*scheme != "http" && *scheme != "https") {
    ZENLOG(ZEN_LOG_WARNING, "Web page with scheme %s not loaded", scheme->c_str());
    return;
  }
  vWebView->loadUrl(text);
}

void UrlViewController::onReject() {
  auto confirmation = std::make_shared<ui::AlertController>(translate("CONFIRM"), translate("CONFIRM_CLOSE_WEBDIALOG"),
                                                            ui::AlertController::Style::kAlert);
  // The YES handler holds the page weakly, so an open confirmation does not keep it alive; if the
  // page is gone, the handler does nothing. shared_from_this() needs the page to be owned by a
  // shared_ptr.
  std::weak_ptr<ui::ViewController> page = shared_from_this();
  confirmation->addAction({translate("YES"), ui::AlertAction::Style::kDefault, [page](const ui::AlertAction&) {
                             if (auto shown = page.lock()) shown->dismiss(true);
                           }});
  confirmation->addAction({translate("NO"), ui::AlertAction::Style::kDefault, {}});
  present(std::move(confirmation), true);
}
