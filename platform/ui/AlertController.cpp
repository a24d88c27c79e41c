/*
 * Presents a list of actions as the buttons of a modal panel and runs the chosen one's handler
 * after the alert is dismissed. The panel exists only from loadView on: actions added earlier wait
 * in alertActions, and later ones rebuild the buttons. A tap goes through chooseAction, so code
 * that calls it by title takes the same path.
 */
#include "AlertController.h"

#include "MainThread.h"

#include <algorithm>

namespace ui {

AlertController::AlertController(std::string title, std::string message, Style style)
    : alertTitle(std::move(title)), alertMessage(std::move(message)), style(style) {
  setModalTransitionStyle(ModalTransitionStyle::kCrossDissolve);
}

void AlertController::addAction(AlertAction action) {
  requireMainThread("AlertController::addAction");
  alertActions.push_back(std::move(action));
  if (panel) showButtons();
}

bool AlertController::chooseAction(const std::string& title) {
  requireMainThread("AlertController::chooseAction");
  auto found = std::find_if(alertActions.begin(), alertActions.end(),
                            [&](const AlertAction& action) { return action.title == title; });
  if (found == alertActions.end() || !presentingViewController() || isBeingDismissed()) return false;
  // Copied because the handler runs later, when alertActions may have grown and moved its
  // elements.
  AlertAction chosen = *found;
  // The presenter keeps the alert alive only until the dismissal ends.
  auto self = shared_from_this();
  dismiss(true, [self, chosen] {
    if (chosen.handler) chosen.handler(chosen);
  });
  return true;
}

void AlertController::loadView() {
  panel = std::make_shared<ModalPanel>();
  panel->setTitle(alertTitle);
  panel->setMessage(alertMessage);
  showButtons();
  setView(panel);
}

void AlertController::showButtons() {
  std::vector<std::string> titles;
  for (const auto& action : alertActions) titles.push_back(action.title);
  panel->setButtons(titles, [this](int index) { chooseAction(alertActions[static_cast<size_t>(index)].title); });
}

}  // namespace ui
