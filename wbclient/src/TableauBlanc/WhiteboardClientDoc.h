#pragma once

#include "CListeObjet.h"
#include "CWhiteBoardDoc.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The whiteboard document of this client: a named list of drawing objects bound to a whiteboard id on one
// connection, which it never keeps alive. Received messages are applied under the object list's lock; sends are
// stamped with the document's id and queued on the manager, or dropped while the document is unbound.
class WhiteboardClientDoc : public CWhiteBoardDoc {
 public:
  WhiteboardClientDoc();
  // Announces the departure when still bound, then releases every object.
  ~WhiteboardClientDoc() override;

  std::string getName() const override;
  void setName(const std::string& name) override;
  // Unbinds.
  void onSocketClosed() override;
  int apply(CWhiteBoardMessage& message) override;

  uint32_t getWhiteboardId() const override;
  // Binds under a new id, announces the document with its name and sends every object it holds.
  int attach(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection) override;
  int detach() override;
  void bindSocket(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection,
                  uint32_t whiteboardId) override;
  // Leaves the connection's dispatcher; the id stays.
  void unbindSocket() override;
  bool isConnected() const override;
  void send(CMessage* message) override;
  std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> getSocket() const override;
  CListeObjet& getObjects() override;
  CListeObjet& getSecondaryObjects() override;
  WhiteBoardMessageListener* getMessageListener() const override;

  // Sends a create message for every object, from the back of the list to the front, so that a receiver, which
  // puts each at the front of its list, ends up with the same order.
  void resendObjects();

  // Set by the document's owner, read on the reading thread.
  std::atomic<WhiteBoardMessageListener*> messageListener{nullptr};

 private:
  // A create message for every object, from the back of the list to the front; each holds its object.
  std::vector<CMessage*> makeCreateMessages();

  // Guards the binding and the name; never held while calling into the dispatcher or the object list.
  mutable std::mutex m_lock;
  uint32_t m_whiteboardId = 0;
  std::weak_ptr<whiteboard::AbstractWhiteBoardSocket> m_connection;
  std::string m_name;
  CListeObjet m_objects;
  CListeObjet m_secondaryObjects;
};

// A new whiteboard id from the local time and a process-wide 8-bit counter: second, minute and hour in the low
// three bytes, the counter in the top one. Safe on several threads.
uint32_t generateWhiteboardId();
