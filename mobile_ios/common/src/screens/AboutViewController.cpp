/*
 * Fills the about screen from build constants and translated templates, themes it, and measures
 * the scrollable area once the screen has appeared. The constructor ties outlets and actions to
 * names; viewDidLoad uses the outlets unchecked, so they must be connected before it runs. Taps
 * feed a counter shared by the process that gates the debug screen, which reports back here to be
 * dismissed.
 */
#include "AboutViewController.h"

#include "BuildConstants.h"
#include "FormatTranslated.h"
#include "Helpers.h"
#include "Paths.h"
#include "TelephonySdk.h"

#include <algorithm>

namespace {

// Taps on any about screen of the process; it never goes back.
int32_t tapsBeforeDebug = 0;

}  // namespace

AboutViewController::AboutViewController() : ui::ViewController("AboutViewController") {
  declareOutlet("vProduct", vProduct);
  declareOutlet("vCopyright", vCopyright);
  declareOutlet("vVersion", vVersion);
  declareOutlet("vIdentifier", vIdentifier);
  declareOutlet("vBuild", vBuild);
  declareOutlet("vTwilioVersion", vTwilioVersion);
  declareOutlet("vDescription", vDescription);
  declareOutlet("vLicensesTitle", vLicensesTitle);
  declareOutlet("vWebsite", vWebsite);
  declareOutlet("vLicenses", vLicenses);
  declareOutlet("vTitle", vTitle);
  declareOutlet("vBack", vBack);
  declareOutlet("vScrollView", vScrollView);
  declareOutlet("vBar", vBar);
  declareAction("done:", [this](ui::UiObject*, const ui::Event*) { done(); });
  declareAction("onClick:", [this](ui::UiObject*, const ui::Event*) { onClick(); });
}

void AboutViewController::viewDidLoad() {
  vProduct->setText(build::kDisplayName);
  vCopyright->setText(formatTranslated(translate("ABOUT_COPYRIGHT"), build::kCopyrightYears, build::kMakerName));
  vVersion->setText(formatTranslated(translate("ABOUT_VERSION"), build::kVersion));
  vIdentifier->setText(formatTranslated(translate("ABOUT_IDENTIFIER"), platform::bundleIdentifier()));
  vBuild->setText(formatTranslated(translate("ABOUT_BUILD_DATE"), build::kBuildDate, build::kBuildLabel));
  vTwilioVersion->setText(formatTranslated(translate("ABOUT_TWILIO_VERSION"), platform::TelephonyDevice::version()));
  vWebsite->setText(build::kMakerWebSite);
  vDescription->setText(translate("ABOUT_DESCRIPTION"));
  vLicensesTitle->setText(translate("ABOUT_LICENSES_LABEL"));
  vLicenses->setText(translate("ABOUT_LICENSES"));
  vTitle->setTitle(formatTranslated(translate("ABOUT_TITLE"), build::kDisplayName));
  vBack->setTitle(translate("BACK"));
  applyThemeBackground(&view());
  for (ui::Label* label : {vProduct.get(), vCopyright.get(), vVersion.get(), vIdentifier.get(), vBuild.get(),
                           vTwilioVersion.get(), vDescription.get(), vLicensesTitle.get()}) {
    applyThemeToLabel(label);
  }
  applyThemeToTextView(vLicenses.get());
  applyThemeToTextView(vWebsite.get());
  applyThemeToBar(vBar.get());
}

// The licences view is fitted to its text first, because the content size is taken from the
// furthest right and bottom edges of the subviews. A subview at y 400 and 250 high, for example,
// makes the content at least 650 high.
void AboutViewController::viewDidAppear(bool) {
  vLicenses->sizeToFit();
  ui::Size content{0, 0};
  for (const auto& subview : vScrollView->subviews()) {
    const ui::Rect& frame = subview->frame();
    content.width = std::max(content.width, frame.x + frame.width);
    content.height = std::max(content.height, frame.y + frame.height);
  }
  vScrollView->setContentSize(content);
}

void AboutViewController::done() {
  // The screen does not dismiss itself: that is left to the listener, and nothing happens once the
  // listener has gone.
  if (auto listener = delegate.lock()) listener->aboutViewControllerDidFinish(*this);
}

void AboutViewController::onClick() {
  // The count stops at 4: taps one to four raise it and return, and the fifth finds it at 4 and
  // goes on, as does each later one.
  if (tapsBeforeDebug < 4) {
    ++tapsBeforeDebug;
    return;
  }
  auto debug = std::make_shared<DebugViewController>();
  // shared_from_this needs this screen to be held by a shared_ptr already; the cast restores the
  // type that implements the debug screen's delegate.
  debug->delegate = std::static_pointer_cast<AboutViewController>(shared_from_this());
  debug->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  present(std::move(debug), true);
}

void AboutViewController::debugViewControllerDidFinish(DebugViewController&) { dismiss(true); }

int32_t AboutViewController::tapCount() { return tapsBeforeDebug; }

void AboutViewController::resetTapCount() { tapsBeforeDebug = 0; }
