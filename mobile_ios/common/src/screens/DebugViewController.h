#pragma once

#include "BarButtonItem.h"
#include "Button.h"
#include "NavigationBar.h"
#include "TextView.h"
#include "ViewController.h"

#include <memory>

class DebugViewController;

class DebugViewControllerDelegate {
 public:
  virtual ~DebugViewControllerDelegate() = default;
  virtual void debugViewControllerDidFinish(DebugViewController& screen) = 0;
};

// Shows the newest log and lets support staff upload the logs or delete every offline batch, without asking.
class DebugViewController : public ui::ViewController {
 public:
  DebugViewController();

  void viewDidLoad() override;

  void onClickBack();
  void onClickSendLogs();
  void onDeleteBatches();

  std::weak_ptr<DebugViewControllerDelegate> delegate;

  std::shared_ptr<ui::TextView> textView;
  std::shared_ptr<ui::Button> sendLogsButton;
  std::shared_ptr<ui::Button> deleteBatchesButton;
  std::shared_ptr<ui::NavigationItem> titleBar;
  std::shared_ptr<ui::BarButtonItem> back;
};
