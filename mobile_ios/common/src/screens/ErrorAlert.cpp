#include "ErrorAlert.h"

#include "AlertView.h"
#include "Helpers.h"

#include <memory>

void showErrorAlert(const char* messageKey) {
  std::make_shared<ui::AlertView>(translate("ERROR"), translate(messageKey), nullptr, translate("OK"))->show();
}
