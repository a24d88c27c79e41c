/*
 * Puts a modal panel straight onto the key window, without a presenting controller, and reports
 * the tapped button to a delegate. Button indices follow the order built in the constructor.
 */
#include "AlertView.h"

#include "MainThread.h"
#include "PlatformLog.h"
#include "Window.h"

namespace ui {

AlertView::AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles)
    : delegate(delegate), hasCancel(!cancelButtonTitle.empty()) {
  setTitle(std::move(title));
  setMessage(std::move(message));
  std::vector<std::string> titles;
  // With "Cancel" and "OK", OK is index 1; with an empty cancel title it is index 0.
  if (hasCancel) titles.push_back(std::move(cancelButtonTitle));
  for (auto& other : otherButtonTitles) titles.push_back(std::move(other));
  setButtons(std::move(titles), [this](int index) { dismissWithClickedButtonIndex(index, true); });
}

void AlertView::show() {
  requireMainThread("AlertView::show");
  Window* key = Window::keyWindow();
  if (!key) {
    platform::writeLog("Warning: an alert view shown with no key window: \"" + titleText() + "\"");
    return;
  }
  setFrame(key->bounds());
  key->addSubview(shared_from_this());
}

void AlertView::dismissWithClickedButtonIndex(int index, bool) {
  requireMainThread("AlertView::dismissWithClickedButtonIndex");
  // Removal may drop the last other owner, and the delegate still receives *this afterwards.
  auto keep = shared_from_this();
  removeFromSuperview();
  if (delegate) delegate->clickedButtonAtIndex(*this, index);
}

}  // namespace ui
