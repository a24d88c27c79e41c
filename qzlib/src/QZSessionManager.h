#pragma once

#include "QZContact.h"
#include "QZProtectedList.h"
#include "QZProtectedMap.h"
#include "QZSession.h"
#include "ZenCriticalSection.h"
#include "ZenListener.h"
#include "ZenString.h"
#include "ZenTimerListener.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QZReply;
class QZValueList;
class QZSystem;

// The client's table of conference sessions: every session the server announced, the session this client
// created (the current session) and the one it was invited to (the session to join). It follows the server's
// session notifications on the session thread, re-announces what concerns this client as its own events, times
// out a call nobody answered, and creates, joins, leaves and closes sessions for the client core.
//
// Events raised to its listeners: 0 a user entered, 1 a user left (pointer to a SessionUser), 6 a session was
// added and 7 one was closed (the session id as the data word), 16 the call was not answered, 20 a service
// started and 21 one stopped (pointer to the service id), 22 a session was joined and 23 is being left (no data).
// Pointed-to records live only while the event is delivered.
//
// Locks: the manager lock (the ZenCriticalSection base) guards the fields below but the table's and the invited
// contacts' contents, and is taken before any container's own lock; it is never held while an event is raised or
// a call is made. Sessions taken from the table are used outside it through their shared pointers.
class QZSessionManager : public ZenCriticalSection,
                         public ZenTimerListener,
                         public ZenListener<unsigned char>,
                         public ZenListenable<unsigned char> {
 public:
  using SessionMap = QZProtectedMap<unsigned int, std::shared_ptr<QZSession>>;
  using ContactList = QZProtectedList<std::shared_ptr<QZContact>>;

  static constexpr unsigned char kUserEnteredEvent = 0;
  static constexpr unsigned char kUserLeftEvent = 1;
  static constexpr unsigned char kSessionAddedEvent = 6;
  static constexpr unsigned char kSessionClosedEvent = 7;
  static constexpr unsigned char kCallTimeoutEvent = 16;
  static constexpr unsigned char kServiceStartedEvent = 20;
  static constexpr unsigned char kServiceStoppedEvent = 21;
  static constexpr unsigned char kJoinedEvent = 22;
  static constexpr unsigned char kLeavingEvent = 23;

  // The server's notifications the manager follows, in the order it registers for them.
  static constexpr unsigned char kSessionCreated = 6;
  static constexpr unsigned char kSessionClosed = 7;
  static constexpr unsigned char kEnteringSession = 0;
  static constexpr unsigned char kLeavingSession = 1;
  static constexpr unsigned char kServiceStarted = 20;
  static constexpr unsigned char kServiceStopped = 21;

  static constexpr uint8_t kGetSessionsCall = 6;
  static constexpr uint8_t kCreateSessionCall = 20;
  static constexpr uint8_t kCloseSessionCall = 21;

  static constexpr uint32_t kOneToOneTimeout = 30;
  static constexpr uint32_t kDefaultGroupTimeout = 300;

  // The data of events 0 and 1.
  struct SessionUser {
    uint32_t sessionId;
    uint32_t userId;
  };

  // A session as a get-sessions reply lists it.
  struct ListedSession {
    uint32_t id;
    ZenString name;
    bool relay;
    bool video;
  };

  // A session the server made for a create-session call.
  struct CreatedSession {
    uint32_t id;
    ZenString name;
  };

  // Registers nowhere: LoadSessions does.
  explicit QZSessionManager(QZSystem& system);
  // Leaves QZSystem's registry alone: Stop unregisters.
  ~QZSessionManager() override;
  QZSessionManager(const QZSessionManager&) = delete;
  QZSessionManager& operator=(const QZSessionManager&) = delete;

  // 2 (the client's): no direct path between peers.
  void SetConnectionMode(int mode) { connectionMode = mode; }
  int GetConnectionMode() const { return connectionMode; }

  // Unless loaded: registers for the notifications (once until a stop), then asks for the server's sessions
  // (call 6) and adds each, raising event 6 per session. A call that fails leaves the manager not loaded.
  void LoadSessions();
  // Unregisters, empties the table and clears the loaded flag; the current session, the session to join, the
  // flags and the invited contacts stay.
  void Stop();
  bool IsLoaded() const;

  std::shared_ptr<QZSession> GetSession(uint32_t id);
  bool HasCurrentSession() const;
  // Whether a session of the table is active, or else whether a current session exists.
  bool IsInSession();
  // The first active session in id order.
  std::shared_ptr<QZSession> GetActiveSession();
  bool HasPeerJoined() const;
  void SetSessionToJoin(const std::shared_ptr<QZSession>& session);
  // The time-out of a call to two or more users; 0 never times out.
  void SetGroupCallTimeout(uint32_t seconds);
  SessionMap& GetSessions() { return sessions; }

  // Calls 20 "create-session" for the users (each looked up, or inserted into "_temp_" by the contact manager)
  // unless a session is under way; whether a current session exists afterwards.
  bool CreateSession(const std::string& name, bool first, bool video, const std::vector<uint32_t>& userIds);
  bool _createSession(const std::string& name, bool first, bool video,
                      const std::vector<std::shared_ptr<QZContact>>& contacts);
  // Makes the created session the current one and enters it in the table; raises event 6. The one-to-one form
  // takes the invited contacts as its users, the group form loads them from the server.
  void AddCreatedSession(uint32_t id, const ZenString& name, bool video, const ContactList& invited);
  void AddCreatedSession(uint32_t id, const ZenString& name, bool video, const std::vector<uint32_t>& userIds);
  // Joins the current session, else the session to join; false while a session is active. Raises event 22.
  bool JoinSession();
  // Raises event 23, then leaves the active session; false when none is active.
  bool ExitSession();
  // Asks the server to close the current session (call 21) and stops its time-out. The current session stays
  // until the server reports it closed.
  void CloseSession();
  // Whether the user may call, from the call right and the account's contacts.
  bool CheckDirectCall();
  // Whether media to the contact must go through the media server; probes the contact in direct mode.
  bool NeedsRelay(const std::shared_ptr<QZContact>& contact);

  // QZSystem's notifications; data is the notification's list.
  void update(unsigned char code, void* data) override;
  // The call time-out: event 16 while the current session waits for a peer.
  bool onTimer() override;

  // Guarded forms of the base's: listeners come and go from any thread while the session thread raises.
  void addListener(unsigned char event, ZenListener<unsigned char>* listener);
  void removeListener(unsigned char event, ZenListener<unsigned char>* listener);

  // The sessions of an accepted get-sessions reply of 4 columns (ids, names, relay and video flags) or 2 (ids and
  // names: no relay, video); none when the columns differ in length, an item is of another type or the reply is
  // of another shape.
  static std::vector<ListedSession> readSessionsReply(const QZReply& reply);
  // The id and name of an accepted create-session reply of exactly 2 items.
  static std::optional<CreatedSession> readCreateSessionReply(const QZReply& reply);

 private:
  void AddSession(uint32_t id, const ZenString& name, bool relay, bool video);
  void RemoveSession(uint32_t id);
  bool IsOurSession(uint32_t id);
  void ClearSessions();
  void raise(unsigned char event, void* data);
  std::shared_ptr<QZSession> activeSessionLocked();

  void onEnteringSession(const QZValueList& items);
  void onLeavingSession(const QZValueList& items);
  void onSessionCreated(const QZValueList& items);
  void onSessionClosed(const QZValueList& items);
  void onServiceStarted(const QZValueList& items);
  void onServiceStopped(const QZValueList& items);

  QZSystem& system;
  std::atomic<int> connectionMode{0};
  SessionMap sessions;
  std::shared_ptr<QZSession> sessionToJoin;
  std::shared_ptr<QZSession> currentSession;
  bool loaded = false;
  bool registered = false;  // with QZSystem, from the first load to the stop
  bool joined = false;
  ContactList invitedContacts;
  bool peerJoined = false;
  const uint32_t oneToOneTimeout = kOneToOneTimeout;
  uint32_t groupTimeout = kDefaultGroupTimeout;
  ZenCriticalSection listenersLock;
};
