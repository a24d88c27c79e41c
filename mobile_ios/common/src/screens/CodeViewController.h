#pragma once

#include "Button.h"
#include "Label.h"
#include "SegmentedControl.h"
#include "TextField.h"
#include "ViewController.h"

#include <cstdint>
#include <memory>
#include <string>

// Asks for the patient code that goes with the offline batch, or for one of the two other choices; what it takes
// holds for every later photo until the batch is sent or forgotten.
class CodeViewController : public ui::ViewController, public ui::TextFieldDelegate {
 public:
  // The segments of the code type control, which are also the code types.
  static constexpr int kPatientCodeSegment = 0;
  static constexpr int kNoPatientCodeSegment = 1;
  static constexpr int kNewPatientCodeSegment = 2;

  CodeViewController();

  // The process-wide code and type of the batch being collected.
  static std::string getCode();
  static int32_t getCodeType();
  static void resetCode();

  void viewDidLoad() override;

  void onClickOK();
  void onClickCancel();
  void typeControlChanged();

  std::shared_ptr<ui::Label> inputCodeLabel;
  std::shared_ptr<ui::TextField> codeTextField;
  std::shared_ptr<ui::SegmentedControl> codeTypeControl;
  std::shared_ptr<ui::Button> okButton;
  std::shared_ptr<ui::Button> cancelButton;

  // At most five characters, counted in UTF-16 units; the return key always passes.
  bool shouldChangeCharacters(ui::TextField& field, ui::Utf16Range range, const std::string& replacement) override;
};
