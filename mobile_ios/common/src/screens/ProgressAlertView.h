#pragma once

#include "ActivityIndicatorView.h"
#include "DialogContainer.h"
#include "Label.h"
#include "ProgressView.h"

#include <memory>
#include <string>

// A modal dialog with a message and a progress bar for a transfer, or a spinner in the bar's place until the
// first progress comes (a photo being taken has none); it closes itself when no progress arrives for two seconds, so a transfer that stops reporting leaves nothing on screen. Made once by its owner, shown and
// closed many times, all on the main loop.
class ProgressAlertView {
 public:
  ProgressAlertView() = default;
  ~ProgressAlertView();
  ProgressAlertView(const ProgressAlertView&) = delete;
  ProgressAlertView& operator=(const ProgressAlertView&) = delete;

  // Opens the dialog; while it is shown, empties its message and bar instead of stacking a second one.
  void show();
  void setMessage(const std::string& text);
  // Only while shown: sets the bar and re-arms the time-out.
  void setProgress(float progress);
  // Cancels the time-out and closes the dialog when shown.
  void close();
  bool isShown() const { return m_shown; }

  void customIOS7dialogButtonTouchUpInside(ui::DialogContainer& container, int buttonIndex);

  ui::DialogContainer* container() const { return customAlert.get(); }
  ui::Label* label() const { return labelView.get(); }
  ui::ProgressView* bar() const { return progressView.get(); }
  ui::ActivityIndicatorView* spinner() const { return spinnerView.get(); }

 private:
  void progressTimout();
  // No progress known yet: the spinner turns where the bar will be.
  void awaitProgress();

  bool m_shown = false;
  std::shared_ptr<ui::DialogContainer> customAlert;
  std::shared_ptr<ui::ProgressView> progressView;
  std::shared_ptr<ui::Label> labelView;
  std::shared_ptr<ui::ActivityIndicatorView> spinnerView;
};
