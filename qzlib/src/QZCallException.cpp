/*
 * Turns a failed call's status into an exception, wording the message from the status table's
 * entry.
 */
#include "QZCallException.h"

#include "QZReplyStatus.h"
#include "ZenHelpers.h"

QZCallException::QZCallException(int32_t status) : code(status) {
  const ZenCodeText& record = QZ_REPLY_STATUSES.find(status);
  message = formatString("ZenCall Error: %d (%s: %s)", status, record.name, record.text);
}

QZCallException::~QZCallException() = default;
