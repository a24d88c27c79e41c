#include "WhiteboardManager.h"

#include "CMessage.h"
#include "CMsgPing.h"
#include "CMsgServeurEnterSession.h"
#include "CServeurMessage.h"
#include "ProgressListener.h"
#include "WhiteBoardSession.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteBoardSocketServeur.h"
#include "WhiteBoardSocketWatch.h"
#include "WhiteboardSocketClient.h"
#include "ZenException.h"
#include "ZenInet.h"
#include "ZenLog.h"
#include "ZenSSLContext.h"
#include "ZenSSLServerSocket.h"
#include "ZenSocketEventManager.h"
#include "ZenSocketException.h"

#include <algorithm>

#include <sys/socket.h>

namespace whiteboard {

namespace {

// The socket event manager of the select kind.
constexpr int kSelectEventManager = 255;

WhiteBoardManager* sharedManager = nullptr;

// The address of the connection's peer, for a log line.
std::string peerText(int descriptor) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  ZenInet address;
  uint16_t port = 0;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      address.fromSockAddress(peer, port) == 0)
    return "an unknown peer";
  return address.toString();
}

// Unregisters the session from its connection first, which waits for a dispatch that may be calling it, so that no
// other thread calls into it while it is destroyed.
void deleteSession(std::unique_ptr<WhiteBoardSession> session) {
  if (session && session->getSocket()) session->getSocket()->removeParticipantListener(session.get());
}

}  // namespace

void WhiteBoardManager::createInstance(WhiteBoardSettings settings) {
  if (!sharedManager) sharedManager = new WhiteBoardManager(std::move(settings));
}

WhiteBoardManager* WhiteBoardManager::getInstance() { return sharedManager; }

void WhiteBoardManager::destroyInstance() {
  delete sharedManager;
  sharedManager = nullptr;
}

WhiteBoardManager::WhiteBoardManager(WhiteBoardSettings settings)
    : WhiteBoardSocketPearOwner(*this),
      m_settings(std::move(settings)),
      m_keepAlive(m_settings.idleLimitSeconds, [this] { pingFirstSession(); }),
      m_peerHandshakes(*this, std::chrono::milliseconds(m_settings.peerHandshakeTimeoutMs),
                       m_settings.peerHandshakeLimit),
      m_socketEventManager(ZenSocketEventManager::create(kSelectEventManager)),
      m_timerManager(std::make_unique<ZenTimerEventManager>()) {
  m_socketEventManager->start();
  m_timerManager->addListener(&m_keepAlive);
  m_timerManager->addListener(&m_peerHandshakes);
  m_timerManager->start();
  start();
}

WhiteBoardManager::~WhiteBoardManager() {
  m_timerManager.reset();
  m_socketEventManager->stop();
  m_socketEventManager->join();
  {
    std::lock_guard lock(m_queueLock);
    m_stopping = true;
  }
  m_queueChanged.notify_all();
  join();
  // Sessions drop their queued messages and their connections; what is left in the queue is released once.
  std::map<uint32_t, std::unique_ptr<WhiteBoardSession>> sessions;
  {
    std::lock_guard lock(m_managerLock);
    sessions.swap(m_sessions);
  }
  for (auto& [whiteboardId, session] : sessions) deleteSession(std::move(session));
  std::deque<WorkItem> queue;
  {
    std::lock_guard lock(m_queueLock);
    queue.swap(m_queue);
  }
  for (WorkItem& item : queue) item.message->release();
  queue.clear();
  if (m_listeningSocket) m_listeningSocket->close();
  m_listeningSocket.reset();
  m_peerHandshakes.dropAll();
  detachAll();
  if (m_clientContext) m_clientContext->release();
  if (m_serverContext) m_serverContext->release();
  if (sharedManager == this) sharedManager = nullptr;
}

void WhiteBoardManager::setClientContext(ZenSSLContext* context) {
  std::lock_guard lock(m_managerLock);
  if (m_clientContext) m_clientContext->release();
  m_clientContext = context;
}

void WhiteBoardManager::setServerContext(ZenSSLContext* context) {
  std::lock_guard lock(m_managerLock);
  if (m_serverContext) m_serverContext->release();
  m_serverContext = context;
}

void WhiteBoardManager::setParticipantId(uint32_t participantId) {
  std::lock_guard lock(m_identityLock);
  m_participantId = participantId;
}

uint32_t WhiteBoardManager::getParticipantId() const {
  std::lock_guard lock(m_identityLock);
  return m_participantId;
}

void WhiteBoardManager::setLogin(const std::string& login) {
  std::lock_guard lock(m_identityLock);
  m_login = login;
}

std::string WhiteBoardManager::getLogin() const {
  std::lock_guard lock(m_identityLock);
  return m_login;
}

void WhiteBoardManager::setName(const std::string& name) {
  std::lock_guard lock(m_identityLock);
  m_name = name;
}

std::string WhiteBoardManager::getName() const {
  std::lock_guard lock(m_identityLock);
  return m_name;
}

uint16_t WhiteBoardManager::getPort() const { return m_settings.port; }

uint32_t WhiteBoardManager::getMaxFrameLength() const { return m_settings.maxFrameLength; }

int WhiteBoardManager::getConnectionTimeoutMs() const { return m_settings.connectionTimeoutMs; }

void WhiteBoardManager::addProgressListener(ProgressListener* listener) {
  std::lock_guard lock(m_progressLock);
  m_progressListeners.push_back(listener);
}

void WhiteBoardManager::removeProgressListener(ProgressListener* listener) {
  std::unique_lock lock(m_progressLock);
  std::erase(m_progressListeners, listener);
  // Deliveries that began before may still call it, but for this thread's own, which is under way below this call.
  const uint64_t firstAfter = m_nextDelivery;
  const std::thread::id self = std::this_thread::get_id();
  m_deliveryEnded.wait(lock, [&] {
    return std::all_of(m_deliveries.begin(), m_deliveries.lower_bound(firstAfter),
                       [&](const auto& delivery) { return delivery.second == self; });
  });
}

WhiteBoardClientSession* WhiteBoardManager::joinSession(uint32_t whiteboardId, const ZenInet& address, uint16_t port,
                                                        ParticipantListener* listener) {
  std::shared_ptr<AbstractWhiteBoardSocket> existingConnection;
  WhiteBoardClientSession* joined = nullptr;
  {
    std::lock_guard lock(m_managerLock);
    if (WhiteBoardSession* existing = findSession(whiteboardId)) {
      joined = static_cast<WhiteBoardClientSession*>(existing);
      existingConnection = existing->getSocket();
    }
  }
  if (joined) {
    listenOnce(existingConnection, listener);
    return joined;
  }
  // The session, then the caller's listener, listen before the connection reads: a host answers the enter-session
  // at once, and what it sends before anyone listens would reach nobody. They register outside the manager lock,
  // which a closing connection takes from inside its dispatcher.
  auto connection = std::make_shared<WhiteBoardSocketClient>(*this);
  auto session = std::make_unique<WhiteBoardClientSession>(*this, whiteboardId, connection);
  if (listener) connection->addParticipantListener(listener);
  bool entered = false;
  {
    std::lock_guard lock(m_managerLock);
    if (WhiteBoardSession* existing = findSession(whiteboardId)) {
      // A concurrent join of the id came first.
      joined = static_cast<WhiteBoardClientSession*>(existing);
      existingConnection = existing->getSocket();
    } else if (connection->Open(address, port, m_clientContext)) {
      // Queued under the manager lock, so that nothing (a keep-alive ping) goes out on the connection before it.
      post(new CMsgServeurEnterSession(whiteboardId), connection);
      joined = session.get();
      entered = true;
      // A connection that closes from now on removes the session once this lock is free.
      m_sessions.emplace(whiteboardId, std::move(session));
    }
  }
  if (!entered) {
    // The connection that was not opened is dropped: the caller's listener leaves it first.
    if (listener) connection->removeParticipantListener(listener);
    deleteSession(std::move(session));
    listenOnce(existingConnection, listener);
    return joined;
  }
  // A host that refused the client right after the handshake. The listener has heard what came before and stays,
  // so that it hears the loss too: the reading thread, which saw it, tells it now or has told it.
  if (!connection->isConnected()) {
    removeSession(whiteboardId);
    return nullptr;
  }
#ifdef VISIO_TEST_SEAMS
  whiteboardRequestQueuedForTesting();
#endif
  return joined;
}

void WhiteBoardManager::listenOnce(const std::shared_ptr<AbstractWhiteBoardSocket>& connection,
                                   ParticipantListener* listener) {
  if (!connection || !listener) return;
  connection->removeParticipantListener(listener);
  connection->addParticipantListener(listener);
}

void WhiteBoardManager::startServer() {
  std::lock_guard lock(m_managerLock);
  if (m_listeningSocket) return;
  if (!m_serverContext) {
    ZENLOG(ZEN_LOG_ERROR, "Whiteboard host cannot listen on port %u: no server context", m_settings.port);
    return;
  }
  try {
    auto listening = std::make_unique<ZenSSLServerSocket>(m_settings.port, m_serverContext);
    // Accepting then hands out each peer with its handshake begun, and never waits for the peer.
    listening->setBlocking(false);
    m_listeningSocket = std::move(listening);
  } catch (const ZenException& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Whiteboard host cannot listen on port %u: %s", m_settings.port, exception.what());
    return;
  }
  eventMask = EventRead | EventClose;
  m_socketEventManager->addListener(this);
}

uint16_t WhiteBoardManager::getListeningPort() const {
  std::lock_guard lock(m_managerLock);
  if (!m_listeningSocket) return 0;
  ZenInet address;
  uint16_t port = 0;
  ZenSocketBase::readLocalAddress(m_listeningSocket->getDescriptor(), address, port);
  return port;
}

WhiteBoardClientSession* WhiteBoardManager::hostSession(uint32_t whiteboardId) {
  startServer();
  {
    std::lock_guard lock(m_managerLock);
    if (!m_listeningSocket) return nullptr;
    if (WhiteBoardSession* existing = findSession(whiteboardId)) return static_cast<WhiteBoardClientSession*>(existing);
  }
  // Registered with its connection outside the manager lock, as a joined session is.
  auto session =
      std::make_unique<WhiteBoardClientSession>(*this, whiteboardId, std::make_shared<WhiteBoardSocketServeur>(*this));
  std::unique_ptr<WhiteBoardSession> loser;
  WhiteBoardClientSession* hosted = nullptr;
  {
    std::lock_guard lock(m_managerLock);
    auto [entry, inserted] = m_sessions.try_emplace(whiteboardId, nullptr);
    if (inserted)
      entry->second = std::move(session);
    else
      loser = std::move(session);
    hosted = static_cast<WhiteBoardClientSession*>(entry->second.get());
  }
  deleteSession(std::move(loser));
  return hosted;
}

void WhiteBoardManager::OnSocketEvent(uint64_t) {
  // Only this thread adds handshakes, so the room found here is still there at the accept.
  const bool room = m_peerHandshakes.hasRoom();
  std::unique_ptr<ZenSocket> accepted;
  try {
    // Under the lock: close deletes the listening socket under it. The accept takes the handshake's first step
    // without waiting. Beyond the cap the plain accept takes the connection off the queue, with no TLS work, to
    // close it.
    std::lock_guard lock(m_managerLock);
    if (!m_listeningSocket) return;
    accepted = room ? m_listeningSocket->accept() : m_listeningSocket->ZenServerSocket::accept();
  } catch (const ZenSSLSocketException& exception) {
    // The TLS side of the accept failed, mostly at the peer's first bytes.
    ZENLOG(ZEN_LOG_ERROR, "%s", exception.what());
    return;
  } catch (const ZenException& exception) {
    // Mostly for want of a descriptor (EMFILE, ENFILE), which the next accept would meet as well.
    pauseAccepting();
    m_peerHandshakes.noteAcceptFailure(exception.what());
    return;
  }
  if (!room) {
    m_peerHandshakes.countRefusal(peerText(accepted->getDescriptor()));
    return;
  }
  m_peerHandshakes.add(std::move(accepted));
}

void WhiteBoardManager::pauseAccepting() {
  std::lock_guard lock(m_managerLock);
  if (!m_listeningSocket) return;
  eventMask = 0;
  m_socketEventManager->onEventsChanged(m_listeningSocket->getDescriptor(), 0);
}

void WhiteBoardManager::resumeAccepting() {
  std::lock_guard lock(m_managerLock);
  if (!m_listeningSocket || eventMask != 0) return;
  eventMask = EventRead | EventClose;
  m_socketEventManager->onEventsChanged(m_listeningSocket->getDescriptor(), eventMask);
}

ZenSocketBase* WhiteBoardManager::getSocket() {
  std::lock_guard lock(m_managerLock);
  return m_listeningSocket.get();
}

void WhiteBoardManager::relay(const uint8_t*, uint32_t, const std::shared_ptr<WhiteBoardSocketPear>&) {}

void WhiteBoardManager::onWhiteBoardMessage(CWhiteBoardMessage&, const std::shared_ptr<WhiteBoardSocketPear>&) {}

void WhiteBoardManager::onServeurMessage(CServeurMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) {
  message.apply(*this, from);
}

void WhiteBoardManager::onParticipantMessage(CParticipantMessage&, const std::shared_ptr<WhiteBoardSocketPear>&) {}

void WhiteBoardManager::removePear(const std::shared_ptr<WhiteBoardSocketPear>& peer) { detachPear(peer); }

void WhiteBoardManager::observePeerMessage(CMessage& message) {
  if (m_settings.peerMessageObserver) m_settings.peerMessageObserver(message);
}

WhiteBoardSession* WhiteBoardManager::findSession(uint32_t whiteboardId) {
  std::lock_guard lock(m_managerLock);
  const auto found = m_sessions.find(whiteboardId);
  return found == m_sessions.end() ? nullptr : found->second.get();
}

std::shared_ptr<AbstractWhiteBoardSocket> WhiteBoardManager::getSessionSocket(uint32_t whiteboardId) {
  // Under the lock: a session leaves the table under it before it is deleted.
  std::lock_guard lock(m_managerLock);
  const auto found = m_sessions.find(whiteboardId);
  return found == m_sessions.end() ? nullptr : found->second->getSocket();
}

void WhiteBoardManager::removeSession(uint32_t whiteboardId) {
  std::unique_ptr<WhiteBoardSession> removed;
  {
    std::lock_guard lock(m_managerLock);
    const auto found = m_sessions.find(whiteboardId);
    if (found == m_sessions.end()) return;
    removed = std::move(found->second);
    m_sessions.erase(found);
  }
  deleteSession(std::move(removed));
}

void WhiteBoardManager::close() {
  // A join on another thread ends at once instead of holding the manager lock for the rest of its opening.
  m_openings.cutAll();
  m_socketEventManager->removeListener(this);
  // The peers that entered no session go first, once any call of theirs has ended: none can then enter a session,
  // and host it anew, behind the deletions below. No handshake under way can become such a peer behind them.
  m_peerHandshakes.dropAll();
  detachAll();
  std::map<uint32_t, std::unique_ptr<WhiteBoardSession>> sessions;
  {
    std::lock_guard lock(m_managerLock);
    sessions.swap(m_sessions);
  }
  // A map destroys its entries in no set order: delete them one by one, ascending.
  for (auto& [whiteboardId, session] : sessions) deleteSession(std::move(session));
  std::unique_ptr<ZenSSLServerSocket> listening;
  {
    std::lock_guard lock(m_managerLock);
    listening = std::move(m_listeningSocket);
  }
  if (listening) listening->close();
}

void WhiteBoardManager::cutOpeningConnections() { m_openings.cutForGood(); }

void WhiteBoardManager::post(CMessage* message, std::shared_ptr<WhiteBoardSender> sender) {
  {
    std::lock_guard lock(m_queueLock);
    m_queue.push_back({message, std::move(sender)});
  }
  m_queueChanged.notify_one();
}

void WhiteBoardManager::purgeSender(const WhiteBoardSender* sender) {
  std::vector<CMessage*> purged;
  {
    std::lock_guard lock(m_queueLock);
    for (auto item = m_queue.begin(); item != m_queue.end();) {
      if (item->sender.get() == sender) {
        purged.push_back(item->message);
        item = m_queue.erase(item);
      } else {
        ++item;
      }
    }
  }
  for (CMessage* message : purged) message->release();
}

bool WhiteBoardManager::isStopping() {
  std::lock_guard lock(m_queueLock);
  return m_stopping;
}

void WhiteBoardManager::notifyProgress(const ProgressEvent& event) {
  // Registered as under way while it calls listeners, so that a removal on another thread waits for it.
  class Delivery {
   public:
    explicit Delivery(WhiteBoardManager& manager) : m_manager(manager) {
      std::lock_guard lock(manager.m_progressLock);
      m_listeners = manager.m_progressListeners;
      m_ticket = manager.m_nextDelivery++;
      manager.m_deliveries.emplace(m_ticket, std::this_thread::get_id());
    }
    ~Delivery() {
      {
        std::lock_guard lock(m_manager.m_progressLock);
        m_manager.m_deliveries.erase(m_ticket);
      }
      m_manager.m_deliveryEnded.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    const std::vector<ProgressListener*>& listeners() const { return m_listeners; }

   private:
    WhiteBoardManager& m_manager;
    std::vector<ProgressListener*> m_listeners;
    uint64_t m_ticket = 0;
  };

  const Delivery delivery(*this);
  for (ProgressListener* listener : delivery.listeners()) {
    // Not called once removed, also by a listener called before it in this delivery.
    if (!isProgressListener(listener)) continue;
    if (event.kind == ProgressEvent::kBegin)
      listener->onBegin(event.total, event.direction);
    else if (event.kind == ProgressEvent::kProgress)
      listener->onProgress(event.done, event.total, event.direction);
    else if (event.kind == ProgressEvent::kEnd)
      listener->onEnd(event.total, event.direction);
  }
  m_keepAlive.touch();
}

bool WhiteBoardManager::isProgressListener(const ProgressListener* listener) {
  std::lock_guard lock(m_progressLock);
  return std::find(m_progressListeners.begin(), m_progressListeners.end(), listener) != m_progressListeners.end();
}

void WhiteBoardManager::pingFirstSession() {
  std::lock_guard lock(m_managerLock);
  for (const auto& [whiteboardId, session] : m_sessions) {
    if (session->getSocket()) {
      post(new CMsgPing, session->getSocket());
      return;
    }
  }
}

ZenSocketEventManager& WhiteBoardManager::getSocketEventManager() { return *m_socketEventManager; }

void WhiteBoardManager::watch(const std::shared_ptr<ZenSocketListener>& target) {
  std::lock_guard lock(m_watchLock);
  const auto found = m_watches.find(target.get());
  if (found != m_watches.end()) {
    m_socketEventManager->addListener(found->second.get());
    return;
  }
  auto watch = std::make_unique<WhiteBoardSocketWatch>(target);
  m_socketEventManager->addListener(watch.get());
  m_watches.emplace(target.get(), std::move(watch));
}

void WhiteBoardManager::unwatch(const ZenSocketListener* target) {
  std::lock_guard lock(m_watchLock);
  const auto found = m_watches.find(target);
  if (found == m_watches.end()) return;
  // Not waited for: a peer reporting itself gone off the reading thread holds its owner lock here, which a call the
  // reading thread has begun into that peer may be waiting for. The retired watch outlives such a call.
  m_socketEventManager->removeListenerWithoutWaiting(found->second.get());
  m_retiredWatches.push_back(std::move(found->second));
  m_watches.erase(found);
}

CKeepAlive& WhiteBoardManager::getKeepAlive() { return m_keepAlive; }

void WhiteBoardManager::run() {
  SetThreadName("WhiteboardManager Thread");
  WorkItem item;
  while (pop(item)) {
    item.sender->send(item.message);
    item.sender.reset();
  }
}

bool WhiteBoardManager::pop(WorkItem& item) {
  std::unique_lock lock(m_queueLock);
  m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
  if (m_stopping) return false;
  item = std::move(m_queue.front());
  m_queue.pop_front();
  return true;
}

}  // namespace whiteboard
