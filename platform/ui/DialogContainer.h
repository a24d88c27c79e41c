#pragma once

#include "ModalPanel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// A modal panel over the whole key window that holds a content view of the caller's and a row of buttons.
class DialogContainer : public ModalPanel {
 public:
  using ButtonHandler = std::function<void(DialogContainer&, int index)>;

  DialogContainer(std::shared_ptr<View> content, std::vector<std::string> buttonTitles, ButtonHandler handler);

  // Shows the dialog over the key window; without one it is logged and not shown.
  void show();
  void close();
  bool isShown() const { return superview() != nullptr; }
};

}  // namespace ui
