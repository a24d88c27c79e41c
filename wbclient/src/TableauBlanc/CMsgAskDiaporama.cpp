/*
 * Checks that the id names a slide show and hands the request to the listener, changing nothing in
 * the document itself.
 */
#include "CMsgAskDiaporama.h"

#include "CListeObjet.h"
#include "CObjetDiaporama.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgAskDiaporama =
    SerializationMapper<1>::Register<CMsgAskDiaporama>(CMsgAskDiaporama::kId);
}  // namespace

CMsgAskDiaporama::CMsgAskDiaporama() = default;

CMsgAskDiaporama::CMsgAskDiaporama(uint32_t senderId, uint64_t objectId) : CMsgObjet(senderId, objectId) {}

CMsgAskDiaporama::~CMsgAskDiaporama() = default;

uint32_t CMsgAskDiaporama::getId() const { return kId; }

int CMsgAskDiaporama::apply(CWhiteBoardDoc& document) {
  auto* slideShow = dynamic_cast<CObjetDiaporama*>(document.getObjects().findById(getObjectId()));
  if (!slideShow) return 0;
  // The listener is optional: with none set, the request still answers 1, so the result tells only
  // that the slide show was found.
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onAskDiaporama(*this);
  return 1;
}
