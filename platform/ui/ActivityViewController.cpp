/*
 * Builds a panel that lists the shared items and has one button, which closes the sheet.
 */
#include "ActivityViewController.h"

namespace ui {

ActivityViewController::ActivityViewController(std::vector<std::string> items) : shared(std::move(items)) {}

void ActivityViewController::close() {
  if (presentingViewController() && !isBeingDismissed()) dismiss(true);
}

void ActivityViewController::loadView() {
  auto panel = std::make_shared<ModalPanel>();
  std::string lines;
  // Items "a" and "b" give "a\nb", with no trailing newline.
  for (const auto& item : shared) lines += (lines.empty() ? "" : "\n") + item;
  panel->setMessage(lines);
  panel->setButtons({kCloseTitle}, [this](int) { close(); });
  setView(panel);
}

}  // namespace ui
