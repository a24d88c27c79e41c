/*
 * A session joins one connection to the manager. Participant messages apply themselves to the
 * session, while a closed socket makes the manager take it out of its table and destroy it. New
 * documents are named first, then tied to the connection.
 */
#include "WhiteBoardSession.h"

#include "AbstractWhiteBoardSocket.h"
#include "CParticipantMessage.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"

namespace whiteboard {

WhiteBoardSession::WhiteBoardSession(WhiteBoardManager& manager, uint32_t whiteboardId,
                                     std::shared_ptr<AbstractWhiteBoardSocket> connection)
    : m_manager(manager), m_whiteboardId(whiteboardId), m_connection(std::move(connection)) {}

WhiteBoardSession::~WhiteBoardSession() {
  if (!m_connection) return;
  // Off the listener list first, so that no new message reaches a session half destroyed.
  // m_connection is still held here, so the address purgeSender compares cannot have been reused.
  m_connection->removeParticipantListener(this);
  m_manager.purgeSender(m_connection.get());
}

void WhiteBoardSession::onParticipantMessage(CParticipantMessage& message) { message.apply(*this); }

// The manager may destroy this session before removeSession returns, so no member may be touched
// after the call.
void WhiteBoardSession::onSocketClosed() { m_manager.removeSession(m_whiteboardId); }

bool WhiteBoardSession::isPersistent() const { return false; }

uint32_t WhiteBoardSession::getWhiteboardId() const { return m_whiteboardId; }

const std::shared_ptr<AbstractWhiteBoardSocket>& WhiteBoardSession::getSocket() const { return m_connection; }

WhiteBoardClientSession::WhiteBoardClientSession(WhiteBoardManager& manager, uint32_t whiteboardId,
                                                 std::shared_ptr<AbstractWhiteBoardSocket> connection)
    : WhiteBoardSession(manager, whiteboardId, std::move(connection)) {
  if (getSocket()) getSocket()->addParticipantListener(this);
}

void WhiteBoardClientSession::openDocument(uint32_t whiteboardId, const std::string& name) {
  if (!getSocket()) return;
  auto* document = new WhiteboardClientDoc;
  document->setName(name);
  // The id bound is the caller's; it is not compared with the session's own.
  document->bindSocket(getSocket(), whiteboardId);
}

void WhiteBoardClientSession::createDocument() {
  if (!getSocket()) return;
  auto* document = new WhiteboardClientDoc;
  document->setName(m_manager.getName());
  document->attach(getSocket());
}

}  // namespace whiteboard
