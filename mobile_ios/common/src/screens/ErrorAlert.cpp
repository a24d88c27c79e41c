/*
 * Translates the keys and shows a one-button alert, without keeping a reference to it.
 */
#include "ErrorAlert.h"

#include "AlertView.h"
#include "Helpers.h"

#include <memory>

void showErrorAlert(const char* messageKey, const char* buttonKey) {
  std::make_shared<ui::AlertView>(translate("ERROR"), translate(messageKey), nullptr, translate(buttonKey))->show();
}
