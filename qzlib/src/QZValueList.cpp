/*
 * Turns a list item into UTF-8 text through a ZenString.
 */
#include "QZValueList.h"

#include "ZenString.h"

#include <string>

std::string QZValueList::textOf(const ZenMsgType& item) {
  ZenString text;
  text.setFromValue(item);
  return text.toUtf8();
}
