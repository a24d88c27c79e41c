#pragma once

#include "CKeepAlive.h"
#include "ProgressEvent.h"
#include "WhiteBoardFrameReceiver.h"
#include "ZenThread.h"
#include "ZenTimerEventManager.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMessage;
class ZenInet;
class ZenSSLContext;
class ZenSocketEventManager;

namespace whiteboard {

class ProgressListener;
class WhiteBoardClientSession;
class WhiteBoardSender;
class WhiteBoardSession;

struct WhiteBoardSettings {
  uint16_t port = 14518;
  uint64_t idleLimitSeconds = 55;
  uint32_t maxFrameLength = WhiteBoardFrameReceiver::kDefaultMaxFrameLength;
};

// The process-wide owner of all whiteboard networking: the socket event manager that reads every connection, the
// timer manager that runs the keep-alive, the "WhiteboardManager Thread" that performs every write in posting
// order, the sessions by whiteboard id, the progress listeners and the local participant's identity.
//
// A connection's close reaches the manager from inside its dispatcher, so sessions join and leave their connection
// outside the manager lock; the manager lock may be held while taking the queue lock, never the reverse.
class WhiteBoardManager : public ZenThread {
 public:
  // Creates the manager when there is none; its three threads run from then on.
  static void createInstance(WhiteBoardSettings settings = {});
  // Empty before creation and after destruction.
  static WhiteBoardManager* getInstance();
  static void destroyInstance();

  ~WhiteBoardManager() override;

  // Takes over one reference of the context, which every outgoing connection uses.
  void setClientContext(ZenSSLContext* context);
  void setParticipantId(uint32_t participantId);
  uint32_t getParticipantId() const;
  void setLogin(const std::string& login);
  std::string getLogin() const;
  void setName(const std::string& name);
  std::string getName() const;
  uint16_t getPort() const;
  uint32_t getMaxFrameLength() const;

  // A listener added twice is called twice; removal removes every entry.
  void addProgressListener(ProgressListener* listener);
  void removeProgressListener(ProgressListener* listener);

  // The session of the id; a new one on a new connection, whose first queued message enters the session. Null
  // when the connection could not be opened.
  WhiteBoardClientSession* joinSession(uint32_t whiteboardId, const ZenInet& address, uint16_t port);
  WhiteBoardSession* findSession(uint32_t whiteboardId);
  void removeSession(uint32_t whiteboardId);
  // Deletes every session, in ascending id.
  void close();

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

  const WhiteBoardSettings m_settings;

  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::deque<WorkItem> m_queue;
  bool m_stopping = false;

  mutable std::recursive_mutex m_managerLock;
  std::map<uint32_t, std::unique_ptr<WhiteBoardSession>> m_sessions;
  ZenSSLContext* m_clientContext = nullptr;
  uint32_t m_participantId = 0;
  std::string m_login;
  std::string m_name;

  // Of its own, so that progress never waits for the manager lock.
  std::mutex m_progressLock;
  std::vector<ProgressListener*> m_progressListeners;

  CKeepAlive m_keepAlive;
  std::unique_ptr<ZenSocketEventManager> m_socketEventManager;
  // Destroyed first of all, which ends its thread: no keep-alive runs into a manager being destroyed.
  std::unique_ptr<ZenTimerEventManager> m_timerManager;
};

}  // namespace whiteboard
