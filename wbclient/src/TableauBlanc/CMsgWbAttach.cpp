/*
 * Announces a document to a session by id and name. A host queues one for each document it holds
 * to a peer that enters, ahead of the messages that create the objects, so that the documents are
 * opened first.
 */
#include "CMsgWbAttach.h"

#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardSession.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgWbAttach =
    SerializationMapper<1>::Register<CMsgWbAttach>(CMsgWbAttach::kId);
}  // namespace

CMsgWbAttach::CMsgWbAttach() = default;

// Only the document is given here; the sender id is whatever the base class's default constructor
// leaves.
CMsgWbAttach::CMsgWbAttach(uint32_t whiteboardId, std::string name)
    : m_whiteboardId(whiteboardId), m_name(std::move(name)) {}

CMsgWbAttach::~CMsgWbAttach() = default;

void CMsgWbAttach::serialize(Serializer& serializer) {
  CParticipantMessage::serialize(serializer);
  serializer.writeU32(m_whiteboardId).writeString(m_name);
}

void CMsgWbAttach::deserialize(Serializer& serializer) {
  CParticipantMessage::deserialize(serializer);
  serializer.readU32(m_whiteboardId).readString(m_name);
}

uint32_t CMsgWbAttach::getId() const { return kId; }

int CMsgWbAttach::apply(whiteboard::WhiteBoardSession& session) {
  session.openDocument(m_whiteboardId, m_name);
  return 1;
}

uint32_t CMsgWbAttach::getWhiteboardId() const { return m_whiteboardId; }

const std::string& CMsgWbAttach::getName() const { return m_name; }
