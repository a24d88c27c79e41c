#pragma once

#include "CKeepAlive.h"
#include "ProgressEvent.h"
#include "WhiteBoardFrameReceiver.h"
#include "WhiteBoardPeerHandshakes.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteBoardSocketPearOwner.h"
#include "WhiteboardSocketClient.h"
#include "ZenOpenings.h"
#include "ZenSocketListener.h"
#include "ZenThread.h"
#include "ZenTimerEventManager.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef VISIO_TEST_SEAMS
// The test kit's: called on the caller's thread, outside the manager's locks, right after a message that a host
// answers at once is queued (a join's enter-session, a document's attach), so that a test can hold the thread there
// while the host answers.
void whiteboardRequestQueuedForTesting();
#endif

class CMessage;
class ZenInet;
class ZenSSLContext;
class ZenSSLServerSocket;
class ZenSocketEventManager;

namespace whiteboard {

class AbstractWhiteBoardSocket;
class ParticipantListener;
class ProgressListener;
class WhiteBoardClientSession;
class WhiteBoardSender;
class WhiteBoardSession;
class WhiteBoardSocketWatch;

struct WhiteBoardSettings {
  uint16_t port = 14518;
  uint64_t idleLimitSeconds = 55;
  uint32_t maxFrameLength = WhiteBoardFrameReceiver::kDefaultMaxFrameLength;
  // Bounds the whole TLS handshake of an outgoing connection, however the host spaces its bytes, then each of its
  // writes (its reads never wait). Connecting waits for the address probes' own bound.
  int connectionTimeoutMs = WhiteBoardSocketClient::kTimeoutMs;
  // Bounds the whole TLS handshake of each peer the host accepts, from its acceptance; checked at every step and at
  // each tick of the timer, a second apart.
  int peerHandshakeTimeoutMs = WhiteBoardSocketPear::kTimeoutMs;
  // The most handshakes of accepted peers under way at once; beyond it a new connection is closed at once.
  size_t peerHandshakeLimit = WhiteBoardPeerHandshakes::kDefaultLimit;
  // Told of every message a hosted peer sends, on the reading thread, before anything acts on it.
  std::function<void(CMessage&)> peerMessageObserver;
};

// The process-wide owner of all whiteboard networking: the socket event manager that reads every connection, the
// timer manager that runs the keep-alive, the "WhiteboardManager Thread" that performs every write in posting
// order, the sessions by whiteboard id, the progress listeners and the local participant's identity.
//
// A manager may also host sessions: it listens on its port, accepts peers and owns each until its first message
// puts it into a hosted session.
//
// A connection's close reaches the manager from inside its dispatcher, so sessions join and leave their connection
// outside the manager lock; the manager lock may be held while taking the queue lock, never the reverse. A join holds
// the manager lock while its connection opens, and the opening lock inside it: a cut takes the opening lock alone.
class WhiteBoardManager : public ZenSocketListener, public WhiteBoardSocketPearOwner, public ZenThread {
 public:
  // Creates the manager when there is none; its three threads run from then on.
  static void createInstance(WhiteBoardSettings settings = {});
  // Empty before creation and after destruction.
  static WhiteBoardManager* getInstance();
  static void destroyInstance();

  ~WhiteBoardManager() override;

  // Takes over one reference of the context, which every outgoing connection uses.
  void setClientContext(ZenSSLContext* context);
  // Takes over one reference of the context with which hosted peers are accepted.
  void setServerContext(ZenSSLContext* context);
  void setParticipantId(uint32_t participantId);
  uint32_t getParticipantId() const;
  void setLogin(const std::string& login);
  std::string getLogin() const;
  void setName(const std::string& name);
  std::string getName() const;
  uint16_t getPort() const;
  uint32_t getMaxFrameLength() const;
  int getConnectionTimeoutMs() const;

  // A listener added twice is called twice; removal removes every entry. Progress is delivered on the transfer
  // threads without waiting for any lock a listener may hold. Removal waits for the deliveries under way on other
  // threads, so that once it returns the listener is never called and may be destroyed; it must therefore not be
  // called while holding anything a listener waits for. Removed from inside a listener, on the delivering thread,
  // it cannot wait for its own delivery, which calls it no more.
  void addProgressListener(ProgressListener* listener);
  void removeProgressListener(ProgressListener* listener);

  // The session of the id; a new one on a new connection, whose first queued message enters the session. The
  // session, then the listener (if any), listen to the connection before it reads anything, so that all the host
  // sends reaches them in order, also when the connection fails right after. Null when the connection could not be
  // opened (the listener then leaves it) or failed before the join ended (the listener has heard what came before
  // and hears the loss, on the reading thread, perhaps after the join returned). Joining a session that exists adds
  // the listener to its connection once, however often it is joined. The listener stays the caller's (it must say
  // it is persistent) and is called on the reading thread.
  //
  // A session goes as soon as its connection closes, on the thread that saw it close: the pointer that this and
  // findSession return may be used only where that cannot happen (on the reading thread, in a dispatch of the
  // session's connection); elsewhere, take the connection with getSessionSocket.
  WhiteBoardClientSession* joinSession(uint32_t whiteboardId, const ZenInet& address, uint16_t port,
                                       ParticipantListener* listener = nullptr);
  // The session of the id; a new hosted one when there is none. Null when no listening socket could be made.
  WhiteBoardClientSession* hostSession(uint32_t whiteboardId);
  // Listens on the port with the server context, unless already listening; a failure is logged.
  void startServer();
  // The port listened on, which the system chose for a port of 0; 0 while not listening.
  uint16_t getListeningPort() const;
  WhiteBoardSession* findSession(uint32_t whiteboardId);
  // The connection of the session of the id, or null; the caller's shared pointer keeps it whole.
  std::shared_ptr<AbstractWhiteBoardSocket> getSessionSocket(uint32_t whiteboardId);
  void removeSession(uint32_t whiteboardId);
  // Cuts the connections being opened, drops the peers that entered no session and the handshakes of those accepted,
  // deletes every session, in ascending id, and stops listening.
  void close();
  // For the quit, from any thread: the handshake of every connection being opened ends at once, and every connection
  // opened from now on fails at once. Waits for nothing.
  void cutOpeningConnections();
  // Where a connection registers for the length of its opening, so that a cut reaches it (a join holds the manager
  // lock meanwhile).
  ZenOpenings& openings() { return m_openings; }

  // Accepts one peer, whose handshake goes on from the peer's bytes, or closes it at once when the handshakes under
  // way are at their cap. An accept that fails pauses the listener until resumeAccepting.
  void OnSocketEvent(uint64_t events) override;
  // Watches the listening socket again after a failed accept paused it; the handshakes' timer calls it every tick.
  void resumeAccepting();
  // The listening socket.
  ZenSocketBase* getSocket() override;
  void relay(const uint8_t* frame, uint32_t length, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  void onWhiteBoardMessage(CWhiteBoardMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  // Lets the message act on this manager for the peer.
  void onServeurMessage(CServeurMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  void onParticipantMessage(CParticipantMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  // Forgets a peer that entered no session or left its session.
  void removePear(const std::shared_ptr<WhiteBoardSocketPear>& peer) override;
  void observePeerMessage(CMessage& message);

  // Queues the message for the sender and takes over its reference; never fails.
  void post(CMessage* message, std::shared_ptr<WhiteBoardSender> sender);
  // Releases every queued message of the sender.
  void purgeSender(const WhiteBoardSender* sender);
  bool isStopping();
  // Tells every progress listener, and counts as activity for the keep-alive.
  void notifyProgress(const ProgressEvent& event);
  // Posts one ping on the connection of the lowest whiteboard id that has one.
  void pingFirstSession();
  ZenSocketEventManager& getSocketEventManager();
  // Has the socket event manager watch the target's socket, through a watch that reaches the target only while a
  // shared pointer holds it (the reading thread may make a call it has begun after the target was dropped). A
  // target watched already is watched again, its removal within the current dispatch undone.
  void watch(const std::shared_ptr<ZenSocketListener>& target);
  // The target is no longer called, except by a call the reading thread has begun.
  void unwatch(const ZenSocketListener* target);
  CKeepAlive& getKeepAlive();

 protected:
  void run() override;

 private:
  struct WorkItem {
    CMessage* message;
    std::shared_ptr<WhiteBoardSender> sender;
  };

  explicit WhiteBoardManager(WhiteBoardSettings settings);
  // False once the stop flag is set.
  bool pop(WorkItem& item);
  bool isProgressListener(const ProgressListener* listener);
  // Registers the listener with the connection, once.
  static void listenOnce(const std::shared_ptr<AbstractWhiteBoardSocket>& connection, ParticipantListener* listener);
  // Stops watching the listening socket, which stays readable while the accept fails: no busy loop meanwhile.
  void pauseAccepting();

  const WhiteBoardSettings m_settings;

  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::deque<WorkItem> m_queue;
  bool m_stopping = false;

  mutable std::recursive_mutex m_managerLock;
  std::map<uint32_t, std::unique_ptr<WhiteBoardSession>> m_sessions;
  ZenSSLContext* m_clientContext = nullptr;
  ZenSSLContext* m_serverContext = nullptr;
  std::unique_ptr<ZenSSLServerSocket> m_listeningSocket;
  // Of its own: objects read the identity while their reading thread holds a connection's locks.
  mutable std::mutex m_identityLock;
  uint32_t m_participantId = 0;
  std::string m_login;
  std::string m_name;

  // Of its own, so that progress never waits for the manager lock.
  std::mutex m_progressLock;
  std::condition_variable m_deliveryEnded;
  std::vector<ProgressListener*> m_progressListeners;
  // The deliveries under way, in the order they began, with their threads.
  std::map<uint64_t, std::thread::id> m_deliveries;
  uint64_t m_nextDelivery = 0;

  // Of its own lock, so that a cut never waits for the join that holds the manager lock.
  ZenOpenings m_openings;

  CKeepAlive m_keepAlive;
  WhiteBoardPeerHandshakes m_peerHandshakes;
  // Watches in use by target; those removed are kept until the reading thread has ended, as it may still call them.
  std::mutex m_watchLock;
  std::map<const ZenSocketListener*, std::unique_ptr<WhiteBoardSocketWatch>> m_watches;
  std::vector<std::unique_ptr<WhiteBoardSocketWatch>> m_retiredWatches;
  std::unique_ptr<ZenSocketEventManager> m_socketEventManager;
  // Destroyed first of all, which ends its thread: no keep-alive runs into a manager being destroyed.
  std::unique_ptr<ZenTimerEventManager> m_timerManager;
};

}  // namespace whiteboard
