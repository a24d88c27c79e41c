/*
 * Takes a document off a session's connection. The id is looked up among the listeners of the
 * connection, and the document found there is asked to unbind itself; it is not deleted here.
 */
#include "CMsgWbDetach.h"

#include "AbstractWhiteBoardSocket.h"
#include "CWhiteBoardDoc.h"
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardSession.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgWbDetach =
    SerializationMapper<1>::Register<CMsgWbDetach>(CMsgWbDetach::kId);
}  // namespace

CMsgWbDetach::CMsgWbDetach() = default;

CMsgWbDetach::CMsgWbDetach(uint32_t whiteboardId) : m_whiteboardId(whiteboardId) {}

CMsgWbDetach::~CMsgWbDetach() = default;

void CMsgWbDetach::serialize(Serializer& serializer) {
  CParticipantMessage::serialize(serializer);
  serializer.writeU32(m_whiteboardId);
}

void CMsgWbDetach::deserialize(Serializer& serializer) {
  CParticipantMessage::deserialize(serializer);
  serializer.readU32(m_whiteboardId);
}

uint32_t CMsgWbDetach::getId() const { return kId; }

int CMsgWbDetach::apply(whiteboard::WhiteBoardSession& session) {
  // A session without a connection and an id without a listener are both passed over.
  if (const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection = session.getSocket())
    if (CWhiteBoardDoc* document = connection->findListener(m_whiteboardId)) document->unbindSocket();
  // The answer does not tell whether a document was found.
  return 1;
}

uint32_t CMsgWbDetach::getWhiteboardId() const { return m_whiteboardId; }
