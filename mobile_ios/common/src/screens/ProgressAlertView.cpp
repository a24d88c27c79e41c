/*
 * Builds new views and a new dialog when show() opens it, and reuses them until close(). The
 * spinner phase has no time-out of its own: setProgress() swaps the spinner for the bar and arms
 * the timer. That timer ends in the same close() the owner calls, and m_shown keeps close() and
 * the destructor from closing a dialog that is already closed.
 */
#include "ProgressAlertView.h"

#include "MainLoop.h"
#include "Window.h"
#include "ZenLog.h"

#include <chrono>

namespace {

constexpr std::chrono::milliseconds kProgressTimeout{2000};

}  // namespace

ProgressAlertView::~ProgressAlertView() {
  // The pending call captures this, so it must be gone before the object is.
  platform::mainLoop().cancelDelayed({this, "progressTimout"});
  if (!m_shown) return;
  // A window being destroyed (the application ending with the dialog open) takes the dialog with it: taking it off
  // there would have the window lay itself out, which it no longer can.
  const ui::Window* window = customAlert->window();
  if (window && window->weak_from_this().expired()) return;
  customAlert->close();
}

void ProgressAlertView::show() {
  if (m_shown) {
    labelView->setText("");
    progressView->setProgress(0, false);
    awaitProgress();
    return;
  }
  labelView = std::make_shared<ui::Label>(ui::Rect{10, 10, 230, 25});
  labelView->setTextAlignment(ui::TextAlignment::kCenter);
  progressView = std::make_shared<ui::ProgressView>(ui::Rect{10, 45, 230, 5});
  progressView->setScale({1, 5});
  spinnerView = std::make_shared<ui::ActivityIndicatorView>(ui::Rect{10, 35, 230, 25});
  auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 250, 75});
  content->addSubview(labelView);
  content->addSubview(progressView);
  content->addSubview(spinnerView);
  awaitProgress();
  customAlert = std::make_shared<ui::DialogContainer>(
      std::move(content), std::vector<std::string>{},
      [this](ui::DialogContainer& container, int index) { customIOS7dialogButtonTouchUpInside(container, index); });
  customAlert->show();
  m_shown = true;
}

void ProgressAlertView::setMessage(const std::string& text) {
  // The label is null until the first show(), and a new opening makes a new label, so a message
  // has to be set after show() to be seen.
  if (labelView) labelView->setText(text);
}

void ProgressAlertView::setProgress(float progress) {
  if (!m_shown) return;
  platform::mainLoop().cancelDelayed({this, "progressTimout"});
  spinnerView->stopAnimating();
  progressView->setHidden(false);
  progressView->setProgress(progress, false);
  // Posting again after the cancel restarts the full two seconds: reports at 0 and 1500 ms close
  // the dialog at 3500 ms, not at 2000.
  platform::mainLoop().postDelayed({this, "progressTimout"}, kProgressTimeout, [this] { progressTimout(); });
}

void ProgressAlertView::awaitProgress() {
  progressView->setHidden(true);
  spinnerView->startAnimating();
}

void ProgressAlertView::progressTimout() {
  ZENLOG(ZEN_LOG_INFO, "Progress timeout, closing it");
  close();
}

void ProgressAlertView::close() {
  platform::mainLoop().cancelDelayed({this, "progressTimout"});
  if (!m_shown) return;
  customAlert->close();
  m_shown = false;
}

void ProgressAlertView::customIOS7dialogButtonTouchUpInside(ui::DialogContainer& container, int buttonIndex) {
  ZENLOG(ZEN_LOG_INFO, "Delegate: Button at position %d is clicked on alertView %d.", buttonIndex, container.tag());
}
