/*
 * Binds a list of drawing objects to one connection and passes messages both ways. Outgoing
 * messages get the document's id in send and go to the manager's queue; incoming ones arrive
 * through apply once bindSocket has joined the connection's dispatcher. Two locks share the state:
 * m_lock covers the binding and the name, the main object list's mutex covers both object lists.
 * m_lock is let go before any call to the dispatcher, which may come back for the id or the name.
 */
#include "WhiteboardClientDoc.h"

#include "AbstractWhiteBoardSocket.h"
#include "CMsgCreate.h"
#include "CMsgWbAttach.h"
#include "CMsgWbDetach.h"
#include "CObjetBase.h"
#include "CWhiteBoardMessage.h"
#include "WhiteboardManager.h"

#include <ctime>

namespace {

// Queues the message on the manager, which takes over its reference; without a manager it is dropped.
void post(CMessage* message, std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> connection) {
  // Either branch uses up the caller's reference, so the message must not be touched after this
  // call.
  if (whiteboard::WhiteBoardManager* manager = whiteboard::WhiteBoardManager::getInstance())
    manager->post(message, std::move(connection));
  else
    message->release();
}

}  // namespace

// At 14:05:09 with the counter at 3 the id is 0x030E0509. Ids made within one second differ until
// the counter wraps from 255 to 0.
uint32_t generateWhiteboardId() {
  static std::atomic<uint8_t> counter{0};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Widened to 32 bits before the shift, so that a count of 128 or more does not run into the sign
  // bit of an int.
  const uint32_t count = counter.fetch_add(1);
  return uint32_t(local.tm_sec) | uint32_t(local.tm_min) << 8 | uint32_t(local.tm_hour) << 16 | count << 24;
}

WhiteboardClientDoc::WhiteboardClientDoc() = default;

WhiteboardClientDoc::~WhiteboardClientDoc() {
  // Out of the dispatcher first, so that no message reaches the objects while they are released.
  detach();
  // The main list's mutex stands for the secondary list too, here as in bindSocket and
  // unbindSocket.
  std::lock_guard lock(m_objects.getMutex());
  m_secondaryObjects.clear();
  m_objects.releaseAll();
}

std::string WhiteboardClientDoc::getName() const {
  std::lock_guard lock(m_lock);
  return m_name;
}

void WhiteboardClientDoc::setName(const std::string& name) {
  std::lock_guard lock(m_lock);
  if (m_name != name) m_name = name;
}

void WhiteboardClientDoc::onSocketClosed() { unbindSocket(); }

int WhiteboardClientDoc::apply(CWhiteBoardMessage& message) {
  // Held across the whole change, so other threads that take this lock see the objects before or
  // after a message, not halfway.
  std::lock_guard lock(m_objects.getMutex());
  return message.apply(*this);
}

uint32_t WhiteboardClientDoc::getWhiteboardId() const {
  std::lock_guard lock(m_lock);
  return m_whiteboardId;
}

int WhiteboardClientDoc::attach(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection) {
  if (!connection) return 0;
  const uint32_t whiteboardId = generateWhiteboardId();
  // Bound first: the host may answer the attach at once, and a message for an id with no document is dropped.
  bindSocket(connection, whiteboardId);
  // The objects held now: what the host draws in answer arrives meanwhile and must not go back to it.
  const std::vector<CMessage*> creates = makeCreateMessages();
  post(new CMsgWbAttach(whiteboardId, getName()), connection);
#ifdef VISIO_TEST_SEAMS
  // Test builds get a hook between the queued attach and the first create.
  whiteboardRequestQueuedForTesting();
#endif
  // Queued after the attach, so the id is announced before objects arrive under it. Each send
  // looks at the binding again: if it has gone meanwhile, the create is released.
  for (CMessage* create : creates) send(create);
  return 1;
}

int WhiteboardClientDoc::detach() {
  // Posted while the binding still exists. A document that is not bound sends nothing, so a second
  // detach is harmless and also returns 1.
  if (std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> connection = getSocket())
    post(new CMsgWbDetach(getWhiteboardId()), std::move(connection));
  unbindSocket();
  return 1;
}

void WhiteboardClientDoc::bindSocket(const std::shared_ptr<whiteboard::AbstractWhiteBoardSocket>& connection,
                                     uint32_t whiteboardId) {
  {
    std::lock_guard lock(m_objects.getMutex());
    m_secondaryObjects.clear();
    m_objects.resetAccess();
  }
  {
    std::lock_guard lock(m_lock);
    m_connection = connection;
    m_whiteboardId = whiteboardId;
  }
  // Joined last and with no lock held: the first message dispatched finds the id set and the lists
  // reset.
  if (connection) connection->addListener(this);
}

void WhiteboardClientDoc::unbindSocket() {
  std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> connection;
  {
    std::lock_guard lock(m_lock);
    // The local pointer keeps the connection alive until removeListener has returned. When the
    // connection is already gone, only the lists are reset.
    connection = m_connection.lock();
    m_connection.reset();
  }
  if (connection) connection->removeListener(this);
  std::lock_guard lock(m_objects.getMutex());
  m_secondaryObjects.clear();
  m_objects.resetAccess();
}

bool WhiteboardClientDoc::isConnected() const {
  std::lock_guard lock(m_lock);
  // Tells whether the connection object still exists, not whether its socket is open.
  return !m_connection.expired();
}

void WhiteboardClientDoc::send(CMessage* message) {
  std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> connection;
  uint32_t whiteboardId;
  {
    // Connection and id are copied under one lock, so both belong to the same binding.
    std::lock_guard lock(m_lock);
    connection = m_connection.lock();
    whiteboardId = m_whiteboardId;
  }
  if (!connection) {
    message->release();
    return;
  }
  // Only messages derived from CWhiteBoardMessage have a whiteboard id; others go out as they are.
  // The stamp replaces any id set earlier.
  if (auto* whiteBoardMessage = dynamic_cast<CWhiteBoardMessage*>(message))
    whiteBoardMessage->setWhiteboardId(whiteboardId);
  post(message, std::move(connection));
}

std::shared_ptr<whiteboard::AbstractWhiteBoardSocket> WhiteboardClientDoc::getSocket() const {
  std::lock_guard lock(m_lock);
  return m_connection.lock();
}

CListeObjet& WhiteboardClientDoc::getObjects() { return m_objects; }

CListeObjet& WhiteboardClientDoc::getSecondaryObjects() { return m_secondaryObjects; }

// Null until an owner sets one, so callers check it.
WhiteBoardMessageListener* WhiteboardClientDoc::getMessageListener() const { return messageListener.load(); }

void WhiteboardClientDoc::resendObjects() {
  for (CMessage* create : makeCreateMessages()) send(create);
}

std::vector<CMessage*> WhiteboardClientDoc::makeCreateMessages() {
  const whiteboard::WhiteBoardManager* manager = whiteboard::WhiteBoardManager::getInstance();
  const uint32_t participantId = manager ? manager->getParticipantId() : 0;
  std::vector<CMessage*> creates;
  std::lock_guard lock(m_objects.getMutex());
  const CListeObjet::Objects& objects = m_objects.getObjects();
  // With A, B, C from front to back the creates come as C, B, A; a receiver that puts each in
  // front ends with A, B, C. The caller takes over one reference per message.
  for (auto object = objects.rbegin(); object != objects.rend(); ++object)
    creates.push_back(new CMsgCreate(participantId, *object));
  return creates;
}
