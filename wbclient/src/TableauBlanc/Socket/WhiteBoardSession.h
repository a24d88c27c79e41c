#pragma once

#include "ParticipantListener.h"

#include <cstdint>
#include <memory>
#include <string>

namespace whiteboard {

class AbstractWhiteBoardSocket;
class WhiteBoardManager;

// Ties a whiteboard id to the connection that carries it; the manager owns it. It hears the connection's
// participant messages and leaves the manager when the connection closes. The concrete session registers with the
// connection at the end of its construction.
class WhiteBoardSession : public ParticipantListener {
 public:
  WhiteBoardSession(WhiteBoardManager& manager, uint32_t whiteboardId,
                    std::shared_ptr<AbstractWhiteBoardSocket> connection);
  // Leaves the connection's listeners and drops the messages still queued for it.
  ~WhiteBoardSession() override;

  void onParticipantMessage(CParticipantMessage& message) override;
  void onSocketClosed() override;
  bool isPersistent() const override;

  // A document of the id and name, bound to the connection; nothing is sent.
  virtual void openDocument(uint32_t whiteboardId, const std::string& name) = 0;
  // A document named after the local participant, attached to the connection under a new id.
  virtual void createDocument() = 0;

  uint32_t getWhiteboardId() const;
  const std::shared_ptr<AbstractWhiteBoardSocket>& getSocket() const;

 protected:
  WhiteBoardManager& m_manager;

 private:
  const uint32_t m_whiteboardId;
  std::shared_ptr<AbstractWhiteBoardSocket> m_connection;
};

// The session of a whiteboard this client joined. Its documents belong to the connection's dispatcher.
class WhiteBoardClientSession final : public WhiteBoardSession {
 public:
  // Registers with the connection once whole: a connection that closes at once may call it from its reading thread.
  WhiteBoardClientSession(WhiteBoardManager& manager, uint32_t whiteboardId,
                          std::shared_ptr<AbstractWhiteBoardSocket> connection);

  // Without a connection nothing would own the document: none is made.
  void openDocument(uint32_t whiteboardId, const std::string& name) override;
  void createDocument() override;
};

}  // namespace whiteboard
