#include "QZSystem.h"

#include "CertificateRequest.h"
#include "ClockSource.h"
#include "QZCallException.h"
#include "QZReply.h"
#include "QZReplyStatus.h"
#include "ZenBool.h"
#include "ZenCancellation.h"
#include "ZenFrameException.h"
#include "ZenInputStream.h"
#include "ZenInt4.h"
#include "ZenLog.h"
#include "ZenOutputStream.h"
#include "ZenRaw.h"
#include "ZenSSLContext.h"
#include "ZenSSLSocket.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"
#include "ZenString.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace {

constexpr const char* kLibraryName = "QZLib";
constexpr const char* kLibraryVersion = "1.12.301";

// Longest real-time slice of one readability wait, so that a wait on the session thread looks at its
// deadline and the connection again promptly.
constexpr int kWaitSliceMs = 10;
// Most frames the session thread reads in one pass, so that a flood of notifications still lets it run its
// timers and poll the I/O context.
constexpr size_t kMaxFramesPerPass = 1000;
// The step by which a frame's storage grows: never more ahead of the bytes received than this or what came.
constexpr size_t kFrameGrowthStep = 64 * 1024;
constexpr size_t kLengthFieldSize = 4;
// How long, in real time, the hand-over of a lost link waits for the calls it ended and for the dispatch of the
// notifications read before the loss. Both take milliseconds; the bound only keeps a stuck thread from holding
// the loss back for good.
constexpr std::chrono::seconds kLossHandOverLimit{5};
// The queries that resynchronise the replies before a call: empty arguments, nothing changed on the server.
static_assert(QZReplyRouter::kQueries == std::array<uint8_t, 3>{QZSystem::kMaxVideosCall,
                                                                QZContactManager::kGetDirectoriesCall,
                                                                QZSTUNManager::kGetStunLocationCall});

platform::ClockSource::Duration secondsFromNow(uint32_t seconds) {
  return platform::monotonicClock().now() + std::chrono::seconds(seconds);
}

}  // namespace

std::mutex QZSystem::instanceLock;
std::shared_ptr<QZSystem> QZSystem::instance;

std::shared_ptr<QZSystem> QZSystem::GetInstance(uint32_t keepAlivePeriod) {
  std::lock_guard<std::mutex> guard(instanceLock);
  if (!instance) instance.reset(new QZSystem(keepAlivePeriod));
  return instance;
}

void QZSystem::ReleaseInstance() {
  std::shared_ptr<QZSystem> released;
  {
    std::lock_guard<std::mutex> guard(instanceLock);
    released.swap(instance);
  }
}

QZSystem::QZSystem(uint32_t keepAlivePeriod)
    : keepAlivePeriod(keepAlivePeriod),
      stunManager(std::make_unique<QZSTUNManager>(ioContext, QZSTUNManager::kDefaultPort, *this)) {
  ZENLOG(ZEN_LOG_INFO, "%s %s, built %s", kLibraryName, kLibraryVersion, __DATE__);
  if (keepAlivePeriod != 0) {
    keepAlive = std::make_unique<QZKeepAlive>(keepAlivePeriod, [this](uint32_t timeout) { KeepAlive(timeout); });
    timerManager.addListener(keepAlive.get());
  }
}

QZSystem::~QZSystem() {
  {
    // Like a Stop, the end of the object is no loss: a frame the thread gives up is reported to nobody.
    std::lock_guard<std::mutex> guard(replyLock);
    stopping = true;
  }
  // Members the thread reads go before the base joins it: stop it first, also one that has not begun yet (join
  // does not wait on the session thread itself).
  requestStop();
  join();
  if (keepAlive) timerManager.removeListener(keepAlive.get());
}

void QZSystem::Initialize(const ZenInet& address, uint16_t port, int connectionMode, ZenSSLContext* context,
                          ZenCancellation* cancellation) {
  {
    std::lock_guard<std::mutex> guard(serverLock);
    serverAddress = address;
    serverPort = port;
  }
  if (const std::shared_ptr<ZenSSLSocket> held = currentConnection()) {
    if (isUsable(held)) return;
    // A lost server leaves its connection behind: start afresh, as after Stop.
    ZENLOG(ZEN_LOG_INFO, "QZLib: replacing the closed connection in Initialize");
    Stop();
  }
  // Counted after the Stop above: only a Stop from elsewhere cuts this opening.
  uint64_t stopsBefore = 0;
  {
    std::lock_guard<std::mutex> guard(replyLock);
    stopsBefore = stopsBegun;
  }
  serverPublic = !address.isPrivate();
  if (context) {
    context->retain();
    tlsContext.reset(context, [](ZenSSLContext* held) { held->release(); });
  } else {
    tlsContext.reset();
  }
  std::optional<ZenCancellation> own;
  if (!cancellation) cancellation = &own.emplace();
  std::shared_ptr<ZenSSLSocket> opened;
  try {
    opened = openConnection(address, port, false, *cancellation, stopsBefore);
    // Opened as a Stop began: that Stop would not close it, nor wake the calls made on it.
    if (!replaceConnectionUnlessStopped(opened, stopsBefore)) {
      throw ZenSocketException("connection opened as the link was being stopped");
    }
  } catch (const ZenSocketException& error) {
    ZENLOG(ZEN_LOG_ERROR, "QZLib: ZenSocketException in Initialize: %s", error.what());
    if (opened) closeConnection(opened);
    throw;
  }
  {
    std::lock_guard<std::mutex> guard(replyLock);
    forgetCallsLocked();
    linkLost = false;
  }
  sessionManager.SetConnectionMode(connectionMode);
  stunManager->initialize();
}

void QZSystem::Stop() {
  {
    // Nothing will answer the calls waiting for a reply, and a call that begins now would write on the
    // connection about to close.
    std::lock_guard<std::mutex> guard(replyLock);
    stopping = true;
    ++stopsBegun;
    openings.cutAll();
    replyEvent.notify_all();
  }
  // A thread that has not begun yet is stopped and waited for too: it would begin on the connection closed below.
  requestStop();
  join();
  std::deque<std::unique_ptr<ZenMessage>> left;
  {
    std::lock_guard<std::mutex> guard(notificationLock);
    left.swap(notifications);
  }
  for (const std::unique_ptr<ZenMessage>& frame : left) countDroppedFrame(kDropLeftQueued, frame->getCode()[0]);
  {
    // The session thread has left: nothing else reports what is still counted.
    std::lock_guard<std::mutex> guard(dropLock);
    droppedFrames.reportAll();
  }
  {
    std::lock_guard<std::mutex> guard(replyLock);
    forgetCallsLocked();
    linkLost = false;
  }
  std::shared_ptr<ZenSSLSocket> closed;
  {
    std::lock_guard<std::mutex> guard(serverLock);
    closed.swap(connection);
  }
  if (closed) closeConnection(closed);
  {
    std::lock_guard<std::mutex> guard(replyLock);
    stopping = false;
  }
  stopRequested = false;
}

std::unique_ptr<ZenMessage> QZSystem::SendCall(ZenMessage& frame, uint32_t timeoutSeconds) {
  const bool sessionCaller = onSessionThread();
  // Marked before the call lock is taken: the session thread then stops dispatching and running timers, and
  // never holds the call-state lock while waiting for a call lock held by this thread.
  if (!sessionCaller) {
    std::lock_guard<ZenCriticalSection> guard(callStateLock);
    ++callsInProgress;
  }
  struct CallEnd {
    QZSystem& system;
    bool sessionCaller;
    ~CallEnd() {
      if (sessionCaller) return;
      std::lock_guard<ZenCriticalSection> guard(system.callStateLock);
      if (--system.callsInProgress == 0) system.callsEnded.notify_all();
    }
  } callEnd{*this, sessionCaller};

  std::lock_guard<ZenCriticalSection> call(callLock);
  if (timeoutSeconds == kReplyTimeout) timeoutSeconds = replyTimeout;
  const uint8_t code = frame.getCode() ? frame.getCode()[0] : 0;
  const auto deadline = secondsFromNow(timeoutSeconds);
  bool written = false;
  std::unique_ptr<ZenMessage> reply = replies.call(code, replyLock, [&](uint8_t sent) {
    written = sent == code;
    if (written) return exchange(frame, code, deadline);
    ZenMessage query(0, sent, ZenList(0));
    return exchange(query, sent, deadline);
  });
  // A call left unwritten for its queries is logged by the rule.
  if (!reply && written) ZENLOG(ZEN_LOG_WARNING, "QZlib: no reply to call %u within %u s", code, timeoutSeconds);
  return reply;
}

std::unique_ptr<ZenMessage> QZSystem::exchange(ZenMessage& frame, uint8_t code, std::chrono::nanoseconds deadline) {
  const std::shared_ptr<ZenSSLSocket> link = currentConnection();
  uint64_t stopsBefore = 0;
  {
    std::lock_guard<std::mutex> io(ioLock);
    if (!link || !link->isConnected() || link->isOutputShutdown()) throw ZenSocketException(ZENECLOSED);
    {
      std::lock_guard<std::mutex> guard(replyLock);
      if (stopping) throw ZenSocketException(ZENECLOSED);
      stopsBefore = stopsBegun;
    }
    try {
      ZenOutputStream* output = link->getOutputStream();
      const uint32_t total = frame.getLength() + 4;
      uint32_t written = 0;
      while (written < total) {
        written += static_cast<uint32_t>(output->write(frame.getBuffer() + written, static_cast<int>(total - written)));
      }
      touchKeepAlive();
      // Marked while the I/O lock keeps the session thread from reading: the reply cannot come before.
      std::lock_guard<std::mutex> guard(replyLock);
      replies.await(code);
    } catch (const ZenSocketException&) {
      throw;
    } catch (const std::exception& error) {
      ZENLOG(ZEN_LOG_ERROR, "QZlib: write of call %u failed: %s", code, error.what());
      throw ZenSocketException(ZENECLOSED);
    }
  }
  std::unique_ptr<ZenMessage> reply = WaitForReply(code, deadline, stopsBefore);
  if (reply && reply->getCode()[1] != code) {
    countRefusedReply(kRefusedOtherEcho, code, "it echoes call " + std::to_string(reply->getCode()[1]));
  }
  return reply;
}

std::unique_ptr<ZenMessage> QZSystem::WaitForReply(uint8_t code, std::chrono::nanoseconds deadline,
                                                   uint64_t stopsBefore) {
  if (onSessionThread()) return waitOnSessionThread(code, deadline);
  std::unique_lock<std::mutex> guard(replyLock);
  for (;;) {
    if (std::unique_ptr<ZenMessage> reply = replies.takeAnswer()) return reply;
    if (linkLost || stopsBegun != stopsBefore) {
      replies.abandon();
      throw ZenSocketException(ZENECLOSED);
    }
    // Under the lock the session thread hands replies over under: its reply, whenever it comes, is a late one.
    if (platform::monotonicClock().now() >= deadline) {
      replies.giveUp(code);
      return nullptr;
    }
    platform::monotonicClock().waitUntil(replyEvent, guard, deadline);
  }
}

void QZSystem::forgetCallsLocked() { replies.forget(); }

std::unique_ptr<ZenMessage> QZSystem::waitOnSessionThread(uint8_t code, std::chrono::nanoseconds deadline) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(replyLock);
      if (std::unique_ptr<ZenMessage> reply = replies.takeAnswer()) return reply;
      // Stop joins this thread, and a lost link stops it: the wait ends as on a lost link.
      if (stopRequested) {
        replies.abandon();
        throw ZenSocketException(ZENECLOSED);
      }
      if (platform::monotonicClock().now() >= deadline) {
        replies.giveUp(code);
        return nullptr;
      }
    }
    bool read = false;
    try {
      read = readFrom(currentConnection(), kWaitSliceMs).has_value();
    } catch (const std::exception& error) {
      requestStop();
      ZENLOG(ZEN_LOG_ERROR, "QZlib: shutdown in WaitForReply, exception: %s", error.what());
      raise(kDisconnectedEvent, nullptr);
    }
    if (!read) {
      // An unusable connection ends the wait: nothing will answer.
      std::lock_guard<std::mutex> guard(replyLock);
      replies.abandon();
      return nullptr;
    }
  }
}

std::unique_ptr<ZenMessage> QZSystem::CallServer(uint8_t code, const ZenCollection& arguments, bool* connectionLost) {
  if (connectionLost) *connectionLost = false;
  try {
    ZenMessage frame(0, code, arguments);
    return SendCall(frame);
  } catch (const ZenSocketException&) {
    OnDisconnect();
    if (connectionLost) *connectionLost = true;
  } catch (const std::exception&) {
    // An argument that cannot be encoded, or any other failure of the call: the operation fails.
  }
  return nullptr;
}

void QZSystem::OnDisconnect() {
  if (isRunning()) requestStop();
  {
    // Nothing will answer the calls waiting for a reply.
    std::unique_lock<std::mutex> guard(replyLock);
    linkLost = true;
    replyEvent.notify_all();
    // A call that failed because the session thread lost the link lands here before that thread has handed
    // on what it read before the loss.
    if (!onSessionThread()) {
      replyEvent.wait_for(guard, kLossHandOverLimit, [this] { return !dispatchBeforeLossPending; });
    }
  }
  ZENLOG(ZEN_LOG_ERROR, "QZlib: OnDisconnect");
  raise(kDisconnectedEvent, nullptr);
}

uint8_t QZSystem::ReadFrame(ZenInputStream& input, int seconds, int milliseconds) {
  if (!input.waitReadable(seconds, milliseconds)) return kNoFrame;
  std::vector<uint8_t> bytes(kLengthFieldSize);
  // Records without application data (TLS 1.3 tickets) make a readable input that yields nothing.
  const int first = input.read(bytes.data(), static_cast<int>(kLengthFieldSize));
  if (first <= 0) return kNoFrame;
  // The whole frame is due within its bound of its first byte, however slowly the rest trickles in.
  const auto deadline = secondsFromNow(kFrameCompletionSeconds);
  readFully(input, bytes, kLengthFieldSize, static_cast<size_t>(first), deadline);
  const uint32_t length = boost::endian::load_little_u32(bytes.data());
  if (length > ZenMessage::kMaxLength) {
    ZENLOG(ZEN_LOG_ERROR, "QZlib: a frame of %u bytes exceeds the limit of %u", length, ZenMessage::kMaxLength);
    throw ZenSocketException(ZENECLOSED);
  }
  readFully(input, bytes, kLengthFieldSize + length, kLengthFieldSize, deadline);
  auto frame = std::make_unique<ZenMessage>(std::move(bytes));
  touchKeepAlive();
  const uint8_t kind = frame->getKind();
  if (kind == 1) {
    std::optional<QZReplyRouter::Dropped> dropped;
    {
      std::lock_guard<std::mutex> guard(replyLock);
      dropped = replies.route(std::move(frame));
      if (!dropped) replyEvent.notify_all();
    }
    // Counted once replyLock is released: the count needs none of the link's locks but serverLock.
    if (dropped) {
      countDroppedFrame(dropped->cause, dropped->code,
                        dropped->echo == dropped->code ? "" : "echoing call " + std::to_string(dropped->echo));
    }
  } else if (kind == 2) {
    std::lock_guard<std::mutex> guard(notificationLock);
    notifications.push_back(std::move(frame));
  }
  return kind;
}

void QZSystem::readFully(ZenInputStream& input, std::vector<uint8_t>& bytes, size_t count, size_t received,
                         std::chrono::nanoseconds deadline) {
  while (received < count) {
    if (bytes.size() == received) {
      // Grown with what came, so that an announced length alone costs nothing; reserved exactly, so that the
      // last step stops at the frame's end.
      const size_t grown = std::min(count, received + std::max(received, kFrameGrowthStep));
      bytes.reserve(grown);
      bytes.resize(grown);
    }
    const int got = input.read(bytes.data() + received, static_cast<int>(bytes.size() - received));
    if (got > 0) received += static_cast<size_t>(got);
    if (received == count) return;
    if (platform::monotonicClock().now() >= deadline) {
      ZENLOG(ZEN_LOG_ERROR, "QZlib: a frame stayed incomplete for %u s", kFrameCompletionSeconds);
      throw ZenSocketException(ZENECLOSED);
    }
    // The link is being given up: the rest of the frame is not waited for.
    if (stopRequested) {
      ZENLOG(ZEN_LOG_INFO, "QZlib: a frame left incomplete by the stop");
      throw ZenSocketException(ZENECLOSED);
    }
    if (got <= 0) input.waitReadable(0, kWaitSliceMs);
  }
}

void QZSystem::DispatchNotifications() {
  for (;;) {
    std::unique_ptr<ZenMessage> frame;
    {
      std::lock_guard<std::mutex> guard(notificationLock);
      if (notifications.empty()) return;
      frame = std::move(notifications.front());
      notifications.pop_front();
    }
    const uint8_t code = frame->getCode()[0];
    if (code == kDisconnectedEvent) {
      // The client's own event: from the server it would pass a live link for a lost one.
      countDroppedFrame(kDropOwnEventCode, code);
      continue;
    }
    std::shared_ptr<ZenCollection> list;
    try {
      list = ZenMessage::parseRoot(std::span<const uint8_t>(frame->getBody(), frame->getLength()));
    } catch (const ZenFrameException& error) {
      countDroppedFrame(kDropUnreadable, code, error.what());
      continue;
    }
    frame.reset();
    raise(code, list.get());
  }
}

bool QZSystem::dispatchUnlessCalling() {
  std::lock_guard<ZenCriticalSection> guard(callStateLock);
  if (callsInProgress != 0) return false;
  {
    std::lock_guard<std::mutex> notificationGuard(notificationLock);
    if (notifications.empty()) return false;
  }
  DispatchNotifications();
  return true;
}

void QZSystem::CountIgnoredNotification(uint8_t code) {
  countDroppedFrame(IgnoredNotificationCause(code).c_str(), code);
}

std::string QZSystem::IgnoredNotificationCause(uint8_t code) {
  return "notification " + std::to_string(code) + " ignored as malformed by its listener";
}

uint64_t QZSystem::DroppedFrameCount(const std::string& cause) {
  std::lock_guard<std::mutex> guard(dropLock);
  return droppedFrames.total(cause.c_str());
}

void QZSystem::countDroppedFrame(const char* cause, uint8_t code, const std::string& detail) {
  std::string source = serverText() + ", code " + std::to_string(code);
  if (!detail.empty()) source += ": " + detail;
  std::lock_guard<std::mutex> guard(dropLock);
  droppedFrames.count(cause, source);
}

void QZSystem::countRefusedReply(const char* cause, uint8_t code, const std::string& reason) {
  const std::string line =
      "QZlib: call " + std::to_string(code) + " refused its reply from " + serverText() + ": " + reason;
  std::lock_guard<std::mutex> guard(dropLock);
  droppedFrames.note(cause, ZEN_LOG_WARNING, line);
}

void QZSystem::countRefusedItems(uint8_t code) {
  countRefusedReply(kRefusedItems, code, "its items are not what the call reads");
}

std::string QZSystem::serverText() const {
  return GetServerAddress().toString() + ":" + std::to_string(GetServerPort());
}

int QZSystem::Run() {
  SetThreadName("QZSystem Thread");
  sessionThread = std::this_thread::get_id();
  try {
    if (!usableInput(currentConnection())) {
      requestStop();
      ZENLOG(ZEN_LOG_ERROR, "QZlib: ZenSocketException in Run 1: input stream is not available");
      raise(kDisconnectedEvent, nullptr);
    }
  } catch (const ZenSocketException& error) {
    requestStop();
    ZENLOG(ZEN_LOG_ERROR, "QZlib: ZenSocketException in Run 1: %s", error.what());
    raise(kDisconnectedEvent, nullptr);
  } catch (const std::exception& error) {
    requestStop();
    ZENLOG(ZEN_LOG_ERROR, "QZlib: Exception in Run 1: %s", error.what());
    raise(kDisconnectedEvent, nullptr);
  }

  for (;;) {
    if (stopRequested) {
      {
        std::lock_guard<std::mutex> guard(dropLock);
        droppedFrames.reportAll();
      }
      ZENLOG(ZEN_LOG_INFO, "QZlib: Leaving...");
      sessionThread = std::thread::id();
      return 0;
    }
    size_t framesRead = 0;
    try {
      // A reference of its own for the pass: Connect and Stop may replace or drop the connection meanwhile.
      const std::shared_ptr<ZenSSLSocket> link = currentConnection();
      // Every frame already there, not one a pass: a burst of notifications would hold the replies behind it.
      // Each notification goes out as soon as it is whole, so that neither a frame still arriving nor one
      // that breaks the link holds back those read before it.
      bool dispatched = false;
      while (framesRead < kMaxFramesPerPass) {
        const std::optional<uint8_t> kind = readFrom(link, framesRead == 0 ? 1 : 0);
        if (!kind || *kind == kNoFrame) break;
        ++framesRead;
        if (*kind == 2) dispatched = dispatchUnlessCalling() || dispatched;
      }
      std::lock_guard<ZenCriticalSection> guard(callStateLock);
      // Timers wait for a pass without notifications.
      if (callsInProgress == 0 && !dispatchUnlessCalling() && !dispatched) {
        timerManager.processTimers();
        stunManager->CheckTimeout();
      }
    } catch (const ZenSocketException& error) {
      failPass("QZlib: ZenSocketException in Run 3: %s", error.what(), true);
    } catch (const ZenException& error) {
      failPass("QZlib: ZenException in Run 3: %s", error.what(), true);
    } catch (const std::exception& error) {
      failPass("QZlib: Exception in Run 3: %s", error.what(), true);
    } catch (...) {
      failPass("QZlib: Unknown exception in Run 3%s", "", false);
    }
    {
      std::lock_guard<std::mutex> guard(dropLock);
      droppedFrames.reportDue();
    }
    pollIOContext();
    // A pass that stopped at its bound goes on at once with the frames still waiting.
    if (framesRead == kMaxFramesPerPass) continue;
    std::lock_guard<ZenCriticalSection> guard(callStateLock);
    std::this_thread::sleep_for(std::chrono::milliseconds(loopPeriod));
  }
}

std::optional<uint8_t> QZSystem::readFrom(const std::shared_ptr<ZenSSLSocket>& link, int milliseconds) {
  std::lock_guard<std::mutex> io(ioLock);
  ZenInputStream* input = usableInput(link);
  if (!input) return std::nullopt;
  try {
    return ReadFrame(*input, 0, milliseconds);
  } catch (...) {
    link->close();
    throw;
  }
}

void QZSystem::failPass(const char* format, const char* text, bool wakeCaller) {
  requestStop();
  {
    std::lock_guard<std::mutex> guard(replyLock);
    // Stop ends the link itself, and a stop is no loss: nobody is to hear of one.
    if (stopping) {
      ZENLOG(ZEN_LOG_INFO, "QZlib: reading ended by the stop");
      return;
    }
    if (wakeCaller) linkLost = true;
    dispatchBeforeLossPending = true;
    replyEvent.notify_all();
  }
  ZENLOG(ZEN_LOG_ERROR, format, text);
  dispatchBeforeLoss(wakeCaller);
  {
    std::lock_guard<std::mutex> guard(replyLock);
    dispatchBeforeLossPending = false;
    replyEvent.notify_all();
  }
  raise(kDisconnectedEvent, nullptr);
}

void QZSystem::dispatchBeforeLoss(bool callsWoken) {
  std::unique_lock<ZenCriticalSection> guard(callStateLock);
  // A listener may call the server: that waits for the call lock of a call still in progress.
  if (callsWoken) callsEnded.wait_for(guard, kLossHandOverLimit, [this] { return callsInProgress == 0; });
  if (callsInProgress == 0) DispatchNotifications();
}

void QZSystem::pollIOContext() {
  try {
    boost::system::error_code error;
    if (ioContext.stopped()) ioContext.restart();
    ioContext.poll(error);
    if (error) ZENLOG(ZEN_LOG_ERROR, "Error in Boost IOService : %s", error.message().c_str());
  } catch (const boost::system::system_error& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception in Boost IOService : %s (%s)", error.code().message().c_str(), error.what());
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception in Boost IOService : %s (%s)", "", error.what());
  } catch (...) {
    ZENLOG(ZEN_LOG_ERROR, "Unknown exception in Boost IOService : %s", "");
  }
}

void QZSystem::addListener(unsigned char code, ZenListener<unsigned char>* listener) {
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  ZenListenable<unsigned char>::addListener(code, listener);
}

void QZSystem::removeListener(unsigned char code, ZenListener<unsigned char>* listener) {
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  ZenListenable<unsigned char>::removeListener(code, listener);
}

void QZSystem::raise(unsigned char code, void* data) {
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  notify(code, data);
}

void QZSystem::SetLoopPeriod(uint32_t milliseconds) {
  std::lock_guard<ZenCriticalSection> guard(callStateLock);
  loopPeriod = milliseconds;
}

ZenInet QZSystem::GetServerAddress() const {
  std::lock_guard<std::mutex> guard(serverLock);
  return serverAddress;
}

uint16_t QZSystem::GetServerPort() const {
  std::lock_guard<std::mutex> guard(serverLock);
  return serverPort;
}

bool QZSystem::IsLinkUp() const {
  const auto link = currentConnection();
  return link && link->isConnected();
}

std::shared_ptr<ZenSSLSocket> QZSystem::openConnection(const ZenInet& address, uint16_t port, bool ipv6,
                                                       ZenCancellation& cancellation, uint64_t stopsBefore) {
  std::optional<ZenOpenings::Registration> opening;
  {
    // Registered under the lock a Stop cuts the openings under: that Stop either cuts this one or is seen here.
    std::lock_guard<std::mutex> guard(replyLock);
    // A Stop begun meanwhile has passed the openings by: this one ends before it begins.
    if (stopping || stopsBegun != stopsBefore) cancellation.cancel();
    opening.emplace(openings, cancellation);
  }
  // A server that drops the connection request, stays silent or trickles its handshake fails the opening within
  // the reply time-out.
  const int openingTimeoutMs = static_cast<int>(std::min<uint64_t>(uint64_t{replyTimeout} * 1000, INT32_MAX));
  auto opened =
      std::make_shared<ZenSSLSocket>(address, port, tlsContext.get(), ipv6, openingTimeoutMs, &cancellation);
  // A write to a server that reads nothing fails in time; reads wait for no record, so that a frame trickled
  // record by record still meets its deadline.
  opened->setTimeout(static_cast<int>(kFrameCompletionSeconds * 1000));
  opened->setReadsWait(false);
  return opened;
}

std::shared_ptr<ZenSSLSocket> QZSystem::currentConnection() const {
  std::lock_guard<std::mutex> guard(serverLock);
  return connection;
}

ZenInputStream* QZSystem::usableInput(const std::shared_ptr<ZenSSLSocket>& link) {
  if (!link || !link->isConnected() || link->isInputShutdown()) return nullptr;
  return link->getInputStream();
}

bool QZSystem::isUsable(const std::shared_ptr<ZenSSLSocket>& link) {
  std::lock_guard<std::mutex> io(ioLock);
  if (!link->isConnected() || link->isInputShutdown() || link->isOutputShutdown()) return false;
  std::lock_guard<std::mutex> guard(replyLock);
  return !linkLost;
}

void QZSystem::closeConnection(const std::shared_ptr<ZenSSLSocket>& link) {
  std::lock_guard<std::mutex> io(ioLock);
  try {
    link->close();
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "QZlib: closing the connection failed: %s", error.what());
  }
}

void QZSystem::Connect(const std::string& newLogin, const std::string& newPassword) {
  {
    std::lock_guard<std::mutex> guard(accountLock);
    login = newLogin;
    password = newPassword;
  }
  try {
    Login(4);
    moveToIPv6();
  } catch (const QZCallException& error) {
    // A server that does not answer will not answer version 3 either.
    if (error.getCode() == static_cast<int32_t>(ZENREPLY_TIMEOUT)) throw;
    ZENLOG(ZEN_LOG_WARNING, "Current server not compatible with version %d: %s", 4, error.what());
    Login(3);
  }
  stunManager->Reload();
  connected = true;
}

void QZSystem::moveToIPv6() {
  const ZenInet address = GetServerAddress();
  const uint16_t port = GetServerPort();
  if (!address.hasIPv4() || !address.hasIPv6() || !ZenSocket::isIPv6Available()) return;
  uint64_t stopsBefore = 0;
  {
    std::lock_guard<std::mutex> guard(replyLock);
    // A Stop under way has counted itself already: the count alone would not show it.
    if (stopping) return;
    stopsBefore = stopsBegun;
  }
  // Read after the count: no connection left means a Stop has already taken it, and the move must not bring one back.
  const std::shared_ptr<ZenSSLSocket> kept = currentConnection();
  if (!kept) return;
  std::shared_ptr<ZenSSLSocket> opened;
  try {
    ZenCancellation cancellation;
    opened = openConnection(address, port, true, cancellation, stopsBefore);
    if (!replaceConnectionUnlessStopped(opened, stopsBefore)) throw ZenSocketException(ZENECLOSED);
    forgetOwedReplies();
    Login(4);
    if (kept) closeConnection(kept);
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to connect to %s:%hu: %s", address.toString().c_str(), port, error.what());
    if (opened) closeConnection(opened);
    replaceConnectionUnlessStopped(kept, stopsBefore);
    forgetOwedReplies();
  }
}

bool QZSystem::replaceConnectionUnlessStopped(std::shared_ptr<ZenSSLSocket> replacement, uint64_t stopsBefore) {
  // Stop marks itself under replyLock before it takes the connection under serverLock: checked and replaced under
  // both, the connection is either seen by that Stop, which closes it, or never installed. The reply lock first:
  // whoever holds both takes them in that order.
  std::lock_guard<std::mutex> reply(replyLock);
  if (stopping || stopsBegun != stopsBefore) return false;
  std::lock_guard<std::mutex> server(serverLock);
  connection = std::move(replacement);
  return true;
}

void QZSystem::forgetOwedReplies() {
  std::lock_guard<std::mutex> guard(replyLock);
  forgetCallsLocked();
}

void QZSystem::Login(uint32_t version) {
  const std::shared_ptr<ZenSSLSocket> link = currentConnection();
  ZenInet local;
  if (link) {
    try {
      // The session thread closes a link whose read failed under the I/O lock.
      std::lock_guard<std::mutex> io(ioLock);
      local = link->getLocalAddress();
    } catch (const ZenSocketException&) {
      // No local address: the no-address values go out, and the call meets the closed connection.
    }
  }
  ZenList arguments(version > 3 ? 5 : 4);
  {
    std::lock_guard<std::mutex> guard(accountLock);
    arguments.set(0, std::make_unique<ZenString>(login));
    arguments.set(1, std::make_unique<ZenString>(password));
  }
  arguments.set(2, std::make_unique<ZenInt4>(static_cast<int32_t>(version)));
  arguments.set(3, std::make_unique<ZenInet>(local.getIPv4()));
  if (version > 3) arguments.set(4, std::make_unique<ZenInet6>(ZenInet(local.getIPv6())));
  ZenMessage frame(0, kConnectCall, arguments);
  std::unique_ptr<ZenMessage> answer = SendCall(frame);
  if (!answer) throw QZCallException(ZENREPLY_TIMEOUT);
  const LoginGrant grant = ReadReply(kConnectCall, std::move(answer), readLoginReply);
  callRight = grant.callRight;
  stunFlag = grant.stun;
}

QZSystem::LoginGrant QZSystem::readLoginReply(const QZReply& reply) {
  const auto items = reply.getItems().itemsAs<ZenInt4, ZenBool>();
  // A refusal may still carry two items: only status 0 logs in.
  if (reply.getEcho() != kConnectCall || reply.getStatus() != 0 || !items) {
    throw QZCallException(reply.getStatus() != 0 ? reply.getStatus() : ZENREPLY_BADRESULT);
  }
  return {static_cast<uint32_t>(std::get<0>(*items).getValue()), std::get<1>(*items).getValue() != 0};
}

void QZSystem::Logout() {
  {
    std::lock_guard<std::mutex> guard(accountLock);
    login.clear();
    password.clear();
  }
  connected = false;
  ZenMessage frame(0, kDisconnectCall, ZenList(0));
  std::unique_ptr<ZenMessage> answer = SendCall(frame);
  if (!answer) throw QZCallException(ZENREPLY_BADRESULT);
  ReadReply(kDisconnectCall, std::move(answer), readLogoutReply);
}

void QZSystem::readLogoutReply(const QZReply& reply) {
  if (reply.getItems().getCount() != 0 || reply.getEcho() != kDisconnectCall || !reply.getItems().get()) {
    throw QZCallException(ZENREPLY_BADRESULT);
  }
  if (reply.getStatus() != 0) throw QZCallException(reply.getStatus());
}

void QZSystem::SignCertificateRequest(const pki::CertificateRequest& request) {
  const std::vector<unsigned char> der = request.toDer();
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenRaw>(der.data(), der.size()));
  ZenMessage frame(0, kSignCertificateCall, arguments);
  std::unique_ptr<ZenMessage> answer;
  try {
    answer = SendCall(frame);
  } catch (const ZenSocketException&) {
    OnDisconnect();
    throw QZCallException(ZENREPLY_BADRESULT);
  } catch (const std::exception&) {
    throw QZCallException(ZENREPLY_BADRESULT);
  }
  if (!answer) throw QZCallException(ZENREPLY_BADRESULT);
  ReadReply(kSignCertificateCall, std::move(answer),
            [this](const QZReply& reply) { readCertificateReply(reply, certificate); });
}

void QZSystem::readCertificateReply(const QZReply& reply, pki::Certificate& certificate) {
  const auto items = reply.getItems().itemsAs<ZenRaw>();
  if (!reply.isSuccessOf(kSignCertificateCall) || !items) throw QZCallException(ZENREPLY_BADRESULT);
  const ZenRaw& signedCertificate = std::get<0>(*items);
  // Decoded aside first: a certificate that does not decode leaves the held one as it was.
  pki::Certificate decoded;
  try {
    decoded.fromDer(signedCertificate.getData(), signedCertificate.getSize());
  } catch (const ZenSSLSocketException&) {
    throw QZCallException(ZENREPLY_BADRESULT);
  }
  const std::vector<unsigned char> checked = decoded.toDer();
  certificate.fromDer(checked.data(), checked.size());
}

void QZSystem::LoadProfile() { profile.Load(); }

void QZSystem::SetStatus(uint32_t value) {
  status = value;
  declare(kChangeStatusCall, value);
}

void QZSystem::SetNetworkType(uint32_t value) {
  networkType = value;
  declare(kNetworkTypeCall, value);
}

void QZSystem::declare(uint8_t code, uint32_t value) {
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(value)));
  ZenMessage frame(0, code, arguments);
  try {
    SendCall(frame);
  } catch (const ZenSocketException&) {
    OnDisconnect();
  } catch (const std::exception&) {
    // The value is kept; the server hears of it at the next declaration.
  }
}

uint32_t QZSystem::GetMaxVideos() {
  ZenMessage frame(0, kMaxVideosCall, ZenList(0));
  std::unique_ptr<ZenMessage> answer;
  try {
    answer = SendCall(frame);
  } catch (const ZenSocketException&) {
    OnDisconnect();
    return 1;
  } catch (const std::exception&) {
    return 1;
  }
  if (!answer) return 1;
  return ReadReply(kMaxVideosCall, std::move(answer), readMaxVideosReply).value_or(1);
}

std::optional<uint32_t> QZSystem::readMaxVideosReply(const QZReply& reply) {
  if (!reply.isSuccessOf(kMaxVideosCall)) return 1;
  const auto items = reply.getItems().itemsAs<ZenInt4>();
  if (!items) return std::nullopt;
  return static_cast<uint32_t>(std::get<0>(*items).getValue());
}

void QZSystem::KeepAlive(uint32_t timeoutSeconds) {
  ZenMessage frame(0, kMaxVideosCall, ZenList(0));
  try {
    if (SendCall(frame, timeoutSeconds)) return;
  } catch (const std::exception&) {
  }
  OnDisconnect();
}

std::string QZSystem::GetLogin() const {
  std::lock_guard<std::mutex> guard(accountLock);
  return login;
}

std::string QZSystem::GetPassword() const {
  std::lock_guard<std::mutex> guard(accountLock);
  return password;
}
