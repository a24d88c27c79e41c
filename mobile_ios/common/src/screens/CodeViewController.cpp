/*
 * Edits the process-wide code and type kept by PatientCode, which the static functions here only
 * forward to. Loading fills the field and the segment from that state, and a segment change does
 * no more than show or hide the field. Nothing is stored until OK, so Cancel leaves the earlier
 * code and type in force.
 */
#include "CodeViewController.h"

#include "ErrorAlert.h"
#include "Helpers.h"
#include "PatientCode.h"
#include "Utf16Text.h"

namespace {

constexpr size_t kCodeLength = 5;

}  // namespace

CodeViewController::CodeViewController() : ui::ViewController("CodeViewController") {
  declareOutlet("inputCodeLabel", inputCodeLabel);
  declareOutlet("codeTextField", codeTextField);
  declareOutlet("codeTypeControl", codeTypeControl);
  declareOutlet("okButton", okButton);
  declareOutlet("cancelButton", cancelButton);
  declareAction("onClickOK:", [this](ui::UiObject*, const ui::Event*) { onClickOK(); });
  declareAction("onClickCancel:", [this](ui::UiObject*, const ui::Event*) { onClickCancel(); });
  declareAction("typeControlChanged:", [this](ui::UiObject*, const ui::Event*) { typeControlChanged(); });
  declareAction("textFieldReturn:", [](ui::UiObject* sender, const ui::Event*) {
    if (auto* field = dynamic_cast<ui::View*>(sender)) field->resignFirstResponder();
  });
}

std::string CodeViewController::getCode() { return PatientCode::getCode(); }

int32_t CodeViewController::getCodeType() { return PatientCode::getCodeType(); }

void CodeViewController::resetCode() { PatientCode::resetCode(); }

void CodeViewController::viewDidLoad() {
  inputCodeLabel->setText(translate("INPUT_CODE"));
  okButton->setTitle(translate("OK"));
  okButton->label().setTextAlignment(ui::TextAlignment::kCenter);
  cancelButton->setTitle(translate("CANCEL"));
  cancelButton->label().setTextAlignment(ui::TextAlignment::kCenter);
  codeTextField->setPlaceholder(translate("CODE_PLACEHOLDER"));
  codeTextField->setText(getCode());
  codeTextField->setDelegate(this);

  codeTypeControl->setTitle(translate("PATIENT_CODE"), kPatientCodeSegment);
  codeTypeControl->setTitle(translate("NO_PATIENT_CODE"), kNoPatientCodeSegment);
  codeTypeControl->setTitle(translate("NEW_PATIENT_CODE"), kNewPatientCodeSegment);
  const int32_t type = getCodeType();
  // A type not chosen yet opens on the patient code segment; any other stored type is used
  // directly as the segment index.
  codeTypeControl->setSelectedSegmentIndex(type == PatientCode::kNotChosen ? kPatientCodeSegment : type);
  // Brings the field's visibility in line with the segment just selected.
  typeControlChanged();
}

void CodeViewController::typeControlChanged() {
  codeTextField->setHidden(codeTypeControl->selectedSegmentIndex() != kPatientCodeSegment);
}

void CodeViewController::onClickOK() {
  const int type = codeTypeControl->selectedSegmentIndex();
  if (type == kNoPatientCodeSegment || type == kNewPatientCodeSegment) {
    // Text still in the hidden field is dropped, so these two types carry no code.
    PatientCode::setCode("", type);
  } else if (type == kPatientCodeSegment) {
    const std::string code = codeTextField->text();
    if (!isValidPatientCode(code)) {
      showErrorAlert("CODE_INVALID", "CLOSE");
      // The dialog stays open and the stored code is unchanged, so the user can correct the entry.
      return;
    }
    PatientCode::setCode(code, PatientCode::kEntered);
  }
  dismiss(true);
}

void CodeViewController::onClickCancel() { dismiss(true); }

bool CodeViewController::shouldChangeCharacters(ui::TextField& field, ui::Utf16Range range,
                                                const std::string& replacement) {
  const size_t length = ui::utf16Length(field.text());
  // The first test keeps the subtraction from wrapping below zero, and subtracting avoids a
  // location + length sum that could overflow.
  if (range.location > length || range.length > length - range.location) return false;
  if (replacement == "\n") return true;
  // With five units held, replacing two by two gives 5 and passes; replacing two by three gives 6
  // and is refused.
  return length - range.length + ui::utf16Length(replacement) < kCodeLength + 1;
}
