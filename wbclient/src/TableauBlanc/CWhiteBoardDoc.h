#pragma once

#include "WhiteBoardListener.h"

#include <cstdint>
#include <memory>

class CListeObjet;
class CMessage;
class WhiteBoardMessageListener;

namespace whiteboard {
class AbstractWhiteBoardSocket;
class CWhiteBoardDispatcher;
}  // namespace whiteboard

// A whiteboard document: a named board bound to a whiteboard id on one connection. A document belongs to the
// dispatcher it last registered with, which deletes it when it is destroyed; a document deleted by other code
// leaves that dispatcher's keeping.
class CWhiteBoardDoc : public whiteboard::WhiteBoardListener {
 public:
  CWhiteBoardDoc();
  ~CWhiteBoardDoc() override;

  CWhiteBoardDoc(const CWhiteBoardDoc&) = delete;
  CWhiteBoardDoc& operator=(const CWhiteBoardDoc&) = delete;

  // The id the document is registered under in its connection's dispatcher.
  virtual uint32_t getWhiteboardId() const = 0;
  // Announces the document on the connection under a new id; 1 when attached, 0 when not.
  virtual int attach(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection) = 0;
  // Announces the document's departure and unbinds it; always 1.
  virtual int detach() = 0;
  virtual void bindSocket(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection,
                          uint32_t whiteboardId) = 0;
  virtual void unbindSocket() = 0;
  virtual bool isConnected() const = 0;
  // Takes over the message's reference: stamped and queued while bound, released otherwise.
  virtual void send(CMessage* message) = 0;
  // Empty once the connection is gone.
  virtual std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> getSocket() const = 0;
  // The drawing objects; changed and read only under the list's lock.
  virtual CListeObjet& getObjects() = 0;
  // Deletions remove objects from it too.
  virtual CListeObjet& getSecondaryObjects() = 0;
  // Told what an applied message changed; may be null.
  virtual WhiteBoardMessageListener* getMessageListener() const = 0;

 private:
  friend class whiteboard::CWhiteBoardDispatcher;

  whiteboard::CWhiteBoardDispatcher* m_owner = nullptr;
};
