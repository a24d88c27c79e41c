/*
 * Fills a text view with the newest log once, on loading, and passes the two maintenance buttons
 * straight to the shared WebClient. Going back is left to the delegate, as the screen does not
 * dismiss itself.
 */
#include "DebugViewController.h"

#include "Helpers.h"
#include "WebClient.h"

DebugViewController::DebugViewController() : ui::ViewController("DebugViewController") {
  declareOutlet("textView", textView);
  declareOutlet("sendLogsButton", sendLogsButton);
  declareOutlet("deleteBatchesButton", deleteBatchesButton);
  declareOutlet("titleBar", titleBar);
  declareOutlet("back", back);
  declareAction("onClickBack:", [this](ui::UiObject*, const ui::Event*) { onClickBack(); });
  declareAction("onClickSendLogs:", [this](ui::UiObject*, const ui::Event*) { onClickSendLogs(); });
  declareAction("onDeleteBatches:", [this](ui::UiObject*, const ui::Event*) { onDeleteBatches(); });
}

void DebugViewController::viewDidLoad() {
  // Without a log the view is left blank.
  textView->setText(getNewestLogText().value_or(""));
  titleBar->setTitle(translate("DEBUG_TITLE"));
  back->setTitle(translate("BACK"));
}

void DebugViewController::onClickBack() {
  // The delegate is held weakly; once it is gone, the back button does nothing.
  if (auto listener = delegate.lock()) listener->debugViewControllerDidFinish(*this);
}

void DebugViewController::onClickSendLogs() { WebClient::getInstance().uploadLogs(); }

void DebugViewController::onDeleteBatches() { WebClient::getInstance().deleteAllBatches(); }
