#pragma once

#include "ModalPanel.h"
#include "ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

struct AlertAction {
  enum class Style { kDefault, kCancel, kDestructive };

  std::string title;
  Style style = Style::kDefault;
  std::function<void(const AlertAction&)> handler;
};

// An alert or an action sheet, presented like any controller. On a tablet an action sheet is a popover and
// needs an anchor. Choosing an action dismisses the alert; the action's handler runs once the dismissal ended.
class AlertController : public ViewController {
 public:
  enum class Style { kAlert, kActionSheet };

  AlertController(std::string title, std::string message, Style style);

  const std::string& title() const { return alertTitle; }
  const std::string& message() const { return alertMessage; }
  Style preferredStyle() const { return style; }
  void addAction(AlertAction action);
  const std::vector<AlertAction>& actions() const { return alertActions; }

  // What a tap on the action of that title does; false when there is none or the alert is not presented.
  bool chooseAction(const std::string& title);

  void loadView() override;

 protected:
  bool requiresPopoverAnchorOnTablet() const override { return style == Style::kActionSheet; }
  bool coversPresenter() const override { return false; }

 private:
  void showButtons();

  std::shared_ptr<ModalPanel> panel;
  std::string alertTitle;
  std::string alertMessage;
  Style style;
  std::vector<AlertAction> alertActions;
};

}  // namespace ui
