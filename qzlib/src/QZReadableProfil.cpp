/*
 * Load goes through loadWith, which sends one call and passes its reply to the virtual read, so
 * that a derived class can accept another layout while copyItems does the shared copying.
 */
#include "QZReadableProfil.h"

#include "QZReply.h"
#include "QZSystem.h"
#include "ZenInt4.h"

#include <memory>

QZReadableProfil::~QZReadableProfil() = default;

void QZReadableProfil::Load(int32_t id) {
  if (loaded) return;
  userId = id;
  loadWith(kGetUserProfile, std::make_unique<ZenInt4>(id));
}

void QZReadableProfil::Clear() {
  for (ZenString* text : {&lastName, &firstName, &email, &phonenumber, &description, &function}) *text = ZenString();
  date = ZenDate(0, 0, 0);
  userId = -1;
  loaded = false;
}

void QZReadableProfil::loadWith(uint8_t code, std::unique_ptr<ZenMsgType> argument) {
  ZenList arguments(1);
  arguments.set(0, std::move(argument));
  std::unique_ptr<ZenMessage> answer = QZSystem::GetInstance(15)->CallServer(code, arguments);
  // Without a reply nothing was said about the profile: the next access asks again.
  if (!answer) return;
  // Set before read, so a reply that read refuses still counts as loaded.
  loaded = true;
  read(QZReply(std::move(answer)));
}

void QZReadableProfil::read(const QZReply& reply) {
  if (reply.isSuccessOf(kGetUserProfile)) copyItems(reply, 8);
}

bool QZReadableProfil::copyItems(const QZReply& reply, uint16_t count) {
  const QZValueList& items = reply.getItems();
  if (items.getCount() != count) return false;
  const auto* day = items.itemAs<ZenDate>(2);
  if (!day) return false;
  // Indexed by item number: the null at 2 is the date's place, which is copied separately below.
  ZenString* const texts[] = {&lastName, &firstName, nullptr, &function, &email, &phonenumber, &description};
  // Every item is checked before the first member is written, so a missing item 5 leaves the old
  // names in place too.
  for (uint32_t index = 0; index < 7; ++index) {
    if (!items.get()->get(index)) return false;
  }
  for (uint32_t index = 0; index < 7; ++index) {
    if (texts[index]) texts[index]->setFromValue(*items.get()->get(index));
  }
  date = ZenDate(day->getDay(), day->getMonth(), day->getYear());
  return true;
}
