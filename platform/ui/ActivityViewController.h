#pragma once

#include "ModalPanel.h"
#include "ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

// The share sheet: it records the items it offers. On a tablet it is a popover and needs an anchor.
class ActivityViewController : public ViewController {
 public:
  static constexpr const char* kCloseTitle = "Cancel";

  explicit ActivityViewController(std::vector<std::string> items);

  const std::vector<std::string>& items() const { return shared; }
  // What closing the sheet does: it is dismissed.
  void close();

  void loadView() override;

 protected:
  bool requiresPopoverAnchorOnTablet() const override { return true; }

 private:
  std::vector<std::string> shared;
};

}  // namespace ui
