/*
 * Registers a message that leaves the document as it is and only passes itself to the document's
 * listener.
 */
#include "CMsgCameraPhoto.h"

#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgCameraPhoto =
    SerializationMapper<1>::Register<CMsgCameraPhoto>(CMsgCameraPhoto::kId);
}  // namespace

CMsgCameraPhoto::CMsgCameraPhoto() = default;

CMsgCameraPhoto::~CMsgCameraPhoto() = default;

uint32_t CMsgCameraPhoto::getId() const { return kId; }

int CMsgCameraPhoto::apply(CWhiteBoardDoc& document) {
  // A document without a listener is no failure: the answer is 1 either way.
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onCameraPhoto(*this);
  return 1;
}
