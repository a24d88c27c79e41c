/*
 * Sends call 3 through the base's loadWith, which hands the reply back to read.
 */
#include "QZProfil.h"

#include "QZReply.h"
#include "ZenBool.h"
#include "ZenInt4.h"

#include <memory>

QZProfil::~QZProfil() = default;

void QZProfil::Load() {
  if (loaded) return;
  loadWith(kGetProfile, std::make_unique<ZenBool>(1));
}

void QZProfil::read(const QZReply& reply) {
  if (!reply.isSuccessOf(kGetProfile)) return;
  const QZValueList& items = reply.getItems();
  if (items.getCount() == 9) {
    const auto* id = items.itemAs<ZenInt4>(8);
    if (!id) return;
    const int32_t previous = userId;
    userId = id->getValue();
    // Items that do not fit put the old id back, so id and texts change together.
    if (!copyItems(reply, 9)) userId = previous;
  } else {
    copyItems(reply, 8);
  }
}
