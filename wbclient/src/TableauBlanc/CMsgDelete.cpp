/*
 * Deletes one object by id; the message itself carries nothing beyond the base fields.
 */
#include "CMsgDelete.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgDelete =
    SerializationMapper<1>::Register<CMsgDelete>(CMsgDelete::kId);
}  // namespace

CMsgDelete::CMsgDelete() = default;

CMsgDelete::CMsgDelete(uint32_t senderId, uint64_t objectId) : CMsgObjet(senderId, objectId) {}

CMsgDelete::~CMsgDelete() = default;

uint32_t CMsgDelete::getId() const { return kId; }

int CMsgDelete::apply(CWhiteBoardDoc& document) {
  CObjetBase* object = document.getObjects().findById(getObjectId());
  if (!object) return 0;
  document.getObjects().remove(object);
  document.getSecondaryObjects().remove(object);
  // Comes after both removals, since this may end the object's life and the pointer must not be
  // used afterwards. The listener gets only the message, which still has the id.
  object->release();
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onDelete(*this);
  return 1;
}
