/*
 * Carries a page number to one slide show. The number is written and read as 32 bits after the
 * sender and object fields of the base, and apply looks the object up, sets the page and then
 * reports it.
 */
#include "CMsgChangePage.h"

#include "CListeObjet.h"
#include "CObjetDiaporama.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardMessageListener.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgChangePage =
    SerializationMapper<1>::Register<CMsgChangePage>(CMsgChangePage::kId);
}  // namespace

CMsgChangePage::CMsgChangePage() = default;

CMsgChangePage::CMsgChangePage(uint32_t senderId, uint64_t objectId, int32_t page)
    : CMsgObjet(senderId, objectId), m_page(page) {}

CMsgChangePage::~CMsgChangePage() = default;

void CMsgChangePage::serialize(Serializer& serializer) {
  CMsgObjet::serialize(serializer);
  serializer.writeI32(m_page);
}

void CMsgChangePage::deserialize(Serializer& serializer) {
  CMsgObjet::deserialize(serializer);
  serializer.readI32(m_page);
}

uint32_t CMsgChangePage::getId() const { return kId; }

int CMsgChangePage::apply(CWhiteBoardDoc& document) {
  // Null covers both an unknown id and an object of another kind.
  auto* slideShow = dynamic_cast<CObjetDiaporama*>(document.getObjects().findById(getObjectId()));
  if (!slideShow) return 0;
  slideShow->setCurrentPage(m_page);
  // Told after the change, so a listener that looks at the slide show finds the new page already
  // set.
  if (WhiteBoardMessageListener* listener = document.getMessageListener()) listener->onChangePage(*this);
  return 1;
}

int32_t CMsgChangePage::getPage() const { return m_page; }
