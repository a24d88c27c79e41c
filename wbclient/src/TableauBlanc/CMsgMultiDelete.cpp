/*
 * Deletes a set of objects by id, with the reading and writing of the ids left to the base class.
 */
#include "CMsgMultiDelete.h"

#include "CListeObjet.h"
#include "CObjetBase.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgMultiDelete =
    SerializationMapper<1>::Register<CMsgMultiDelete>(CMsgMultiDelete::kId);
}  // namespace

CMsgMultiDelete::CMsgMultiDelete() = default;

CMsgMultiDelete::CMsgMultiDelete(uint32_t senderId, std::set<uint64_t> objectIds)
    : CMsgMultiObjet(senderId, std::move(objectIds)) {}

CMsgMultiDelete::~CMsgMultiDelete() = default;

uint32_t CMsgMultiDelete::getId() const { return kId; }

int CMsgMultiDelete::apply(CWhiteBoardDoc& document) {
  for (uint64_t objectId : getObjectIds()) {
    CObjetBase* object = document.getObjects().findById(objectId);
    // One missing id does not stop the rest from being deleted.
    if (!object) continue;
    document.getObjects().remove(object);
    document.getSecondaryObjects().remove(object);
    // Last use of the pointer, as the object may be gone after it. The ids form a set, so no id
    // comes round twice in this loop.
    object->release();
  }
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onMultiDelete(*this);
  return 1;
}
