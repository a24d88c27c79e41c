#include "QZReplyStatus.h"

const QZReplyStatus& replyStatus(int32_t code) {
  const uint32_t index = static_cast<uint32_t>(code);
  return index < QZ_REPLY_STATUSES.size() ? QZ_REPLY_STATUSES[index] : QZ_REPLY_STATUSES.back();
}
