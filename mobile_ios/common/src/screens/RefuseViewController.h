#pragma once

#include "TextView.h"
#include "ViewController.h"

#include <memory>

// What follows a refusal of the terms or of the identification: how to get help, and no way to leave.
class RefuseViewController : public ui::ViewController {
 public:
  RefuseViewController();

  void viewDidLoad() override;

  std::shared_ptr<ui::TextView> vText;
};
