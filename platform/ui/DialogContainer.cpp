/*
 * Shows a caller's content view and buttons over the key window until close removes it. The button
 * callback set here only calls the handler, which receives the dialog and so can call close
 * itself.
 */
#include "DialogContainer.h"

#include "MainThread.h"
#include "PlatformLog.h"
#include "Window.h"

namespace ui {

DialogContainer::DialogContainer(std::shared_ptr<View> content, std::vector<std::string> buttonTitles,
                                 ButtonHandler handler) {
  setContent(std::move(content));
  setButtons(std::move(buttonTitles), [this, handler = std::move(handler)](int index) {
    if (handler) handler(*this, index);
  });
}

void DialogContainer::show() {
  requireMainThread("DialogContainer::show");
  Window* key = Window::keyWindow();
  if (!key) {
    platform::writeLog("Warning: a dialog shown with no key window");
    return;
  }
  setFrame(key->bounds());
  // The dialog must already be owned by a shared_ptr for shared_from_this to work.
  key->addSubview(shared_from_this());
}

void DialogContainer::close() {
  requireMainThread("DialogContainer::close");
  removeFromSuperview();
}

}  // namespace ui
