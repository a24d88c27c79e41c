#include "QZValueList.h"

#include "ZenLog.h"
#include "ZenString.h"

#include <string>

void QZValueList::logIgnoredNotification(uint8_t code) const {
  const std::string text = list ? list->toString() : "null";
  ZENLOG(ZEN_LOG_WARNING, "QZlib: ignored malformed notification %u: %s", code, text.c_str());
}

std::string QZValueList::textOf(const ZenMsgType& item) {
  ZenString text;
  text.setFromValue(item);
  return text.toUtf8();
}
