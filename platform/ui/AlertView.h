#pragma once

#include "ModalPanel.h"

#include <string>
#include <vector>

namespace ui {

class AlertView;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(AlertView&, int) {}
};

// The older kind of alert: a view shown over the key window by show, its cancel button first.
class AlertView : public ModalPanel {
 public:
  AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
            std::vector<std::string> otherButtonTitles = {});

  // Shows the alert over the key window; without one it is logged and not shown.
  void show();
  bool isVisible() const { return superview() != nullptr; }
  // -1 without a cancel button.
  int cancelButtonIndex() const { return hasCancel ? 0 : -1; }
  void dismissWithClickedButtonIndex(int index, bool animated);

 private:
  AlertViewDelegate* delegate;
  bool hasCancel;
};

}  // namespace ui
