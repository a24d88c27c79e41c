#pragma once

#include "Certificate.h"
#include "QZAnnuaire.h"
#include "QZCallException.h"
#include "QZContactManager.h"
#include "QZHistorique.h"
#include "QZKeepAlive.h"
#include "QZProfil.h"
#include "QZReply.h"
#include "QZReplyRouter.h"
#include "QZSTUNManager.h"
#include "QZSessionManager.h"
#include "ZenCriticalSection.h"
#include "ZenDropCounter.h"
#include "ZenInet.h"
#include "ZenListener.h"
#include "ZenMessage.h"
#include "ZenOpenings.h"
#include "ZenRSAKey.h"
#include "ZenThread.h"
#include "ZenTimerEventManager.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace pki {
class CertificateRequest;
}
class ZenCancellation;
class ZenInputStream;
class ZenSSLContext;
class ZenSSLSocket;

// The process-wide link to the session server: the TLS connection, the calls and their replies, and the
// "QZSystem Thread", the only reader of the connection, which queues replies for their callers, dispatches
// the server's notifications to the listeners under their own codes, runs the timers and polls the I/O
// context. Event 255 tells the listeners that the connection is lost.
//
// Locks: a caller marks its call in progress (call-state lock) before it takes the call lock, so the session
// thread, which holds the call-state lock while it dispatches and runs timers, never waits on a call lock held
// by a thread that waits for it. TLS reads, writes and closes are serialised by the I/O lock.
class QZSystem : public ZenThread, public ZenListenable<unsigned char> {
 public:
  // The time-out argument of SendCall that stands for the reply time-out of the instance.
  static constexpr uint32_t kReplyTimeout = 0xFFFFFFFF;
  // The event raised when the connection is lost or unusable.
  static constexpr unsigned char kDisconnectedEvent = 255;
  // The kind ReadFrame answers when no frame was read.
  static constexpr uint8_t kNoFrame = 255;
  // The calls QZSystem makes itself.
  static constexpr uint8_t kConnectCall = 0;
  static constexpr uint8_t kDisconnectCall = 1;
  static constexpr uint8_t kSignCertificateCall = 11;
  static constexpr uint8_t kMaxVideosCall = 12;
  static constexpr uint8_t kNetworkTypeCall = 25;
  static constexpr uint8_t kChangeStatusCall = 35;
  // How long the rest of a begun frame may take to arrive, in seconds of the monotonic clock.
  static constexpr uint32_t kFrameCompletionSeconds = 10;
  // The causes under which dropped frames are counted (a listener's own cause names the code).
  static constexpr const char* kDropUnreadable = "malformed notification";
  static constexpr const char* kDropOwnEventCode = "notification with the code of the client's own event";
  static constexpr const char* kDropUnaskedReply = QZReplyRouter::kUnaskedReply;
  static constexpr const char* kDropLateReply = QZReplyRouter::kLateReply;
  static constexpr const char* kDropLeftQueued = "notification left queued when the link stopped";
  // The causes under which replies their calls refused are counted.
  static constexpr const char* kRefusedOtherEcho = "reply echoing another call's code";
  static constexpr const char* kRefusedItems = "reply with items its call cannot read";

  // The instance, created by the first call with the keep-alive period (seconds); later calls ignore it.
  static std::shared_ptr<QZSystem> GetInstance(uint32_t keepAlivePeriod);
  // Drops the process-wide reference; the object goes when its last holder lets go.
  static void ReleaseInstance();

  // Stops and joins the session thread, also one that has not begun yet (unless called on it).
  ~QZSystem() override;

  // Stores the server's address and port; without a usable connection, also opens it (TLS on the context, or
  // on the default one when it is null; the whole handshake bounded by the reply time-out), and sets the session
  // manager's connection mode. A connection that is closed, failed or given up as lost is first dropped as Stop
  // drops it. Throws ZenSocketException when the connection cannot be opened, and when a Stop or the cancellation
  // cuts the opening: the caller's cancellation, when given, ends it at once whenever it is cancelled, also
  // before the opening begins, so that a caller's cut cannot fall between its own check and the opening.
  void Initialize(const ZenInet& address, uint16_t port, int connectionMode, ZenSSLContext* context,
                  ZenCancellation* cancellation = nullptr);
  // Stops and joins the session thread, drops the queued frames (counting the notifications among them) and
  // closes the connection; the object can then be initialised and started again. Never on the session thread.
  // Every call waiting for a reply, on any thread, and every call begun before Stop returns, fails at once with
  // ZenSocketException 10002, as on a lost connection. A connection being opened, by Initialize or by the move
  // to IPv6, is cut at once and never installed, and a frame being read is given up: no step waits on the server.
  void Stop();

  // Logs in with protocol version 4, or 3 when the server refuses 4 (a login not answered in time is not a
  // refusal: QZCallException ZENREPLY_TIMEOUT), then moves to a second connection over
  // IPv6 when the server has both families and IPv6 was found usable. Throws QZCallException or
  // ZenSocketException when the login fails; a failure of the IPv6 step is logged only.
  void Connect(const std::string& login, const std::string& password);
  // Call 0 on the current connection; QZCallException when refused or not answered as expected, with
  // ZENREPLY_TIMEOUT when not answered at all.
  void Login(uint32_t version);
  // Call 1, after forgetting the credentials; QZCallException when not answered with status 0.
  void Logout();

  // Call 11: the server signs the request; the certificate replaces the held one once it decoded. Throws
  // QZCallException 2 when refused, not answered or undecodable; a lost connection raises event 255 first.
  void SignCertificateRequest(const pki::CertificateRequest& request);
  pki::Certificate& GetCertificate() { return certificate; }
  ZenRSAKey& GetPrivateKey() { return privateKey; }
  // The context given to Initialize (empty when it was none), which trusts the root and checks the peers.
  std::shared_ptr<ZenSSLContext> GetSSLContext() const { return tlsContext; }
  // Loads the own profile (call 3) unless it is loaded.
  void LoadProfile();
  QZProfil& GetProfile() { return profile; }
  // Store the value, then declare it (calls 35 and 25); never throw.
  void SetStatus(uint32_t status);
  void SetNetworkType(uint32_t networkType);
  uint32_t GetNetworkType() const { return networkType; }
  uint32_t GetStatus() const { return status; }
  // Call 12: the number of videos a conference may show; 1 when the server does not tell.
  uint32_t GetMaxVideos();
  // Call 12 with the time-out in seconds; no reply or a failure counts as a lost connection.
  void KeepAlive(uint32_t timeoutSeconds);

  // The readers of the replies to the calls above; each throws QZCallException as its call does.
  struct LoginGrant {
    uint32_t callRight;
    bool stun;
  };
  static LoginGrant readLoginReply(const QZReply& reply);
  static void readLogoutReply(const QZReply& reply);
  // Replaces the certificate only by one that decoded.
  static void readCertificateReply(const QZReply& reply, pki::Certificate& certificate);
  // The number the reply tells; 1 when it tells none (a refusal, another call's echo); nothing when it is the
  // call's success with other items than the one number.
  static std::optional<uint32_t> readMaxVideosReply(const QZReply& reply);

  bool IsConnected() const { return connected; }
  uint32_t GetCallRight() const { return callRight; }
  bool GetStunFlag() const { return stunFlag; }
  std::string GetLogin() const;
  std::string GetPassword() const;

  // Writes the call frame and waits for its reply; the time-out (seconds; kReplyTimeout for the instance's reply
  // time-out) bounds the whole call, queries before it included. Nothing (logged) when no reply came. Throws
  // ZenSocketException 10002 when there is no usable connection, the write fails, or the connection is lost or Stop
  // begins while the call waits.
  //
  // Which reply is a call's, and the queries that may precede the call within its time-out, is QZReplyRouter's
  // rule. Each reply refused for its echo (kRefusedOtherEcho) or by its caller for its items (kRefusedItems), and
  // each reply dropped, is counted and logged as dropped frames are: the first at once with the call's code and
  // the reason, then summaries. Stop, Initialize of a new connection and the move to IPv6 forget every owed call.
  std::unique_ptr<ZenMessage> SendCall(ZenMessage& frame, uint32_t timeoutSeconds = kReplyTimeout);
  // An operation's call with the reply time-out: the reply, or nothing when the call failed for any reason. A
  // lost connection also calls OnDisconnect and, when asked, sets *connectionLost.
  std::unique_ptr<ZenMessage> CallServer(uint8_t code, const ZenCollection& arguments, bool* connectionLost = nullptr);
  // What the reader makes of the reply of the call of the code. A success it reads nothing from (an empty result) or
  // throws QZCallException on carries items the call cannot read: refused, and counted under kRefusedItems, before
  // the caller gets the reader's result or error.
  template <class Read>
  auto ReadReply(uint8_t code, std::unique_ptr<ZenMessage> answer, Read read) {
    const QZReply reply(std::move(answer));
    try {
      if constexpr (std::is_void_v<decltype(read(reply))>) {
        read(reply);
      } else {
        auto result = read(reply);
        if constexpr (std::is_constructible_v<bool, decltype(result)>) {
          if (!result && reply.isSuccessOf(code)) countRefusedItems(code);
        }
        return result;
      }
    } catch (const QZCallException&) {
      if (reply.isSuccessOf(code)) countRefusedItems(code);
      throw;
    }
  }
  // Asks the session thread to stop, wakes the calls waiting for a reply (they fail) and raises event 255; the
  // connection stays as it is until Initialize or Stop. When the session thread has lost the link itself, the
  // event waits until it has dispatched the notifications read before the loss.
  void OnDisconnect();

  // Reads at most one frame when the input becomes readable within the time: replies and notifications are
  // queued, other kinds dropped. Answers the kind, or kNoFrame when no frame began. A closed or failed
  // input, a frame longer than ZenMessage::kMaxLength or one not completed within kFrameCompletionSeconds of
  // its first byte throws ZenSocketException. The frame's storage grows with the bytes that came.
  uint8_t ReadFrame(ZenInputStream& input, int seconds, int milliseconds);
  // Raises every queued notification to the listeners of its code, oldest first; a malformed one, and one
  // with the code of the client's own event 255, is counted as dropped and skipped.
  void DispatchNotifications();
  // A listener ignored a notification of the code as malformed. Dropped frames are counted by cause and logged
  // as summaries (the first at once, then at most one line per cause and interval, the rest when the session
  // thread leaves), never one line each, so that a server's flood cannot flood the log.
  void CountIgnoredNotification(uint8_t code);
  // The cause under which a listener's ignored notifications of the code are counted.
  static std::string IgnoredNotificationCause(uint8_t code);
  // Every frame dropped, or reply refused, under the cause so far.
  uint64_t DroppedFrameCount(const std::string& cause);

  // The thread body ("QZSystem Thread").
  int Run();
  void run() override { Run(); }

  // Guarded forms of the base's: managers register from their own threads while the session thread raises.
  void addListener(unsigned char code, ZenListener<unsigned char>* listener);
  void removeListener(unsigned char code, ZenListener<unsigned char>* listener);

  // The period given by the call of GetInstance that created the instance.
  uint32_t GetKeepAlivePeriod() const { return keepAlivePeriod; }
  void SetLoopPeriod(uint32_t milliseconds);
  void SetReplyTimeout(uint32_t seconds) { replyTimeout = seconds; }
  uint32_t GetReplyTimeout() const { return replyTimeout; }

  ZenInet GetServerAddress() const;
  uint16_t GetServerPort() const;
  bool IsServerPublic() const { return serverPublic; }
  // Whether a connection is open and connected.
  bool IsLinkUp() const;

  QZSessionManager& GetSessionManager() { return sessionManager; }
  // Whether the session manager has a session under way.
  bool IsInSession() { return sessionManager.IsInSession(); }
  QZContactManager& GetContactManager() { return contactManager; }
  QZAnnuaire& GetAnnuaire() { return annuaire; }
  QZHistorique& GetHistorique() { return historique; }
  ZenTimerEventManager& GetTimerManager() { return timerManager; }
  boost::asio::io_context& GetIOContext() { return ioContext; }
  QZSTUNManager& GetSTUNManager() { return *stunManager; }

 private:
  // The fuzz harness, which feeds ReadFrame itself and so takes SendCall's steps around it on the replies.
  friend class SessionStreamFeed;

  explicit QZSystem(uint32_t keepAlivePeriod);

  std::shared_ptr<ZenSSLSocket> currentConnection() const;
  // The input of a connection that is connected with its input open; nothing otherwise.
  static ZenInputStream* usableInput(const std::shared_ptr<ZenSSLSocket>& connection);
  // Connected both ways and not given up as lost.
  bool isUsable(const std::shared_ptr<ZenSSLSocket>& connection);
  void closeConnection(const std::shared_ptr<ZenSSLSocket>& connection);
  // The wait until the deadline (of the monotonic clock) for the reply of the waiting call of the code; the session
  // thread reads the connection itself. Nothing on time-out; ZenSocketException 10002 when the link is lost or a
  // Stop begins after the stopsBefore-th.
  std::unique_ptr<ZenMessage> WaitForReply(uint8_t code, std::chrono::nanoseconds deadline, uint64_t stopsBefore);
  std::unique_ptr<ZenMessage> waitOnSessionThread(uint8_t code, std::chrono::nanoseconds deadline);
  // Writes the call frame of the code and waits until the deadline for its reply: SendCall's step, under the call
  // lock.
  std::unique_ptr<ZenMessage> exchange(ZenMessage& frame, uint8_t code, std::chrono::nanoseconds deadline);
  // No call is owed anything any more; the caller holds replyLock.
  void forgetCallsLocked();
  // On another connection, the calls that gave up are owed nothing.
  void forgetOwedReplies();
  // Makes the replacement the connection unless a Stop began after the stopsBefore-th: a connection opened while a
  // Stop runs must not outlive it, as nothing would wake the calls made on it. False when not replaced.
  bool replaceConnectionUnlessStopped(std::shared_ptr<ZenSSLSocket> replacement, uint64_t stopsBefore);
  // Reads until the bytes hold count of them, growing them with what comes; throws when the input ends, the
  // deadline passes or the session thread is asked to stop.
  void readFully(ZenInputStream& input, std::vector<uint8_t>& bytes, size_t count, size_t received,
                 std::chrono::nanoseconds deadline);
  // Ends the pass on a lost link: wakes the waiting caller when asked, dispatches the notifications read whole
  // before the loss once the calls from other threads have ended, then raises event 255.
  void failPass(const char* format, const char* text, bool wakeCaller);
  // Dispatches the queued notifications once no call from another thread is in progress, waiting a bounded
  // time for the calls that the loss ended (when they were woken); they stay queued when a call goes on.
  void dispatchBeforeLoss(bool callsWoken);
  // One frame from the link when it is usable (nothing when it is not): the kind ReadFrame answers. A failed
  // read closes the link and throws.
  std::optional<uint8_t> readFrom(const std::shared_ptr<ZenSSLSocket>& link, int milliseconds);
  // Dispatches the queued notifications unless a call from another thread is in progress; whether it did.
  bool dispatchUnlessCalling();
  // One frame of the code dropped under the cause, with what went wrong when the cause does not tell.
  void countDroppedFrame(const char* cause, uint8_t code, const std::string& detail = {});
  // A reply the call of the code refused, with the reason: logged as dropped frames are, each line naming it.
  void countRefusedReply(const char* cause, uint8_t code, const std::string& reason);
  // A success of the call of the code whose items the call cannot read, refused.
  void countRefusedItems(uint8_t code);
  // The server's address and port, as the log lines name it.
  std::string serverText() const;
  void pollIOContext();
  void requestStop() { stopRequested = true; }
  // Opens a TLS connection to the server in the family, on the stored context, under the cancellation, which a
  // Stop cancels while the opening lasts; a Stop begun after the stopsBefore-th cancels it before it begins.
  std::shared_ptr<ZenSSLSocket> openConnection(const ZenInet& address, uint16_t port, bool ipv6,
                                               ZenCancellation& cancellation, uint64_t stopsBefore);
  void moveToIPv6();
  // Call 25 or 35 with the value; the reply is not examined, a lost connection raises event 255.
  void declare(uint8_t code, uint32_t value);
  void touchKeepAlive() {
    if (keepAlive) keepAlive->Reset();
  }
  void raise(unsigned char code, void* data);
  bool onSessionThread() const { return sessionThread.load() == std::this_thread::get_id(); }

  static std::mutex instanceLock;
  static std::shared_ptr<QZSystem> instance;

  const uint32_t keepAlivePeriod;

  mutable std::mutex serverLock;  // guards the server address, port and connection
  ZenInet serverAddress;
  uint16_t serverPort = 0;
  std::atomic<bool> serverPublic{true};
  std::shared_ptr<ZenSSLSocket> connection;
  std::shared_ptr<ZenSSLContext> tlsContext;
  std::mutex ioLock;  // one TLS read, write or close at a time

  QZSessionManager sessionManager{*this};
  boost::asio::io_context ioContext;
  std::unique_ptr<QZSTUNManager> stunManager;  // on ioContext, so it goes first
  ZenTimerEventManager timerManager;

  std::atomic<bool> stopRequested{false};
  std::atomic<std::thread::id> sessionThread{};

  mutable std::mutex accountLock;  // guards login and password
  std::string login;
  std::string password;
  std::atomic<bool> connected{false};
  std::atomic<uint32_t> callRight{0};
  std::atomic<bool> stunFlag{true};
  std::atomic<uint32_t> status{0};
  std::atomic<uint32_t> networkType{5};
  pki::Certificate certificate;
  ZenRSAKey privateKey;
  QZProfil profile;
  QZHistorique historique;
  QZAnnuaire annuaire;
  QZContactManager contactManager{*this};
  std::unique_ptr<QZKeepAlive> keepAlive;  // only with a keep-alive period

  ZenCriticalSection callLock;       // one call at a time
  ZenCriticalSection callStateLock;  // calls in progress, loop period; held by the session thread's dispatch
  uint32_t callsInProgress = 0;
  std::condition_variable_any callsEnded;  // with callStateLock: callsInProgress fell to 0
  uint32_t loopPeriod = 1;
  std::atomic<uint32_t> replyTimeout{60};

  std::mutex replyLock;  // guards the replies, linkLost, the stops and the openings
  std::condition_variable_any replyEvent;
  QZReplyRouter replies;  // which reply is which call's, on this connection
  bool linkLost = false;  // the session thread lost the connection: waiting callers return
  bool stopping = false;  // a Stop is under way: calls fail
  uint64_t stopsBegun = 0;  // a waiting call fails when this moves
  ZenOpenings openings;  // the connections being opened, which a Stop cuts; registered under this lock
  // The session thread is handing on the notifications read before the loss; OnDisconnect raises after it.
  bool dispatchBeforeLossPending = false;

  std::mutex notificationLock;
  std::deque<std::unique_ptr<ZenMessage>> notifications;

  std::mutex dropLock;  // guards droppedFrames: callers and tests count from other threads too
  ZenDropCounter droppedFrames{"frame"};

  ZenCriticalSection listenersLock;
};
