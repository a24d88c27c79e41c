#include "QZSystem.h"

#include "ClockSource.h"
#include "ZenByteOrder.h"
#include "ZenInputStream.h"
#include "ZenLog.h"
#include "ZenOutputStream.h"
#include "ZenSSLContext.h"
#include "ZenSSLSocket.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr const char* kLibraryName = "QZLib";
constexpr const char* kLibraryVersion = "1.12.301";

// Longest real-time slice of one readability wait, so that a wait on the session thread looks at its
// deadline and the connection again promptly.
constexpr int kWaitSliceMs = 10;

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
    : keepAlivePeriod(keepAlivePeriod), timerManager([] { return platform::monotonicClock().wholeSeconds(); }) {
  ZENLOG(ZEN_LOG_INFO, "%s %s, built %s", kLibraryName, kLibraryVersion, __DATE__);
}

QZSystem::~QZSystem() {
  // Members the thread reads go before the base joins it: stop it first.
  if (isRunning() && !onSessionThread()) {
    requestStop();
    join();
  }
}

void QZSystem::Initialize(const ZenInet& address, uint16_t port, int connectionMode, ZenSSLContext* context) {
  {
    std::lock_guard<std::mutex> guard(serverLock);
    serverAddress = address;
    serverPort = port;
    if (connection) return;
  }
  serverPublic = !address.isPrivate();
  std::shared_ptr<ZenSSLSocket> opened;
  try {
    opened = std::make_shared<ZenSSLSocket>(address, port, context, false);
    // A frame cut inside a TLS record must not hold a blocking read for ever.
    opened->setTimeout(static_cast<int>(kFrameCompletionSeconds * 1000));
  } catch (const ZenSocketException& error) {
    ZENLOG(ZEN_LOG_ERROR, "QZLib: ZenSocketException in Initialize: %s", error.what());
    throw;
  }
  if (context) {
    context->retain();
    tlsContext.reset(context, [](ZenSSLContext* held) { held->release(); });
  }
  {
    std::lock_guard<std::mutex> guard(serverLock);
    connection = std::move(opened);
  }
  {
    std::lock_guard<std::mutex> guard(replyLock);
    linkLost = false;
  }
  sessionManager.SetConnectionMode(connectionMode);
}

void QZSystem::Stop() {
  if (isRunning()) {
    requestStop();
    join();
  }
  {
    std::lock_guard<std::mutex> guard(notificationLock);
    notifications.clear();
  }
  {
    std::lock_guard<std::mutex> guard(replyLock);
    replies.clear();
    linkLost = false;
  }
  std::shared_ptr<ZenSSLSocket> closed;
  {
    std::lock_guard<std::mutex> guard(serverLock);
    closed.swap(connection);
  }
  if (closed) closeConnection(closed);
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
      --system.callsInProgress;
    }
  } callEnd{*this, sessionCaller};

  std::lock_guard<ZenCriticalSection> call(callLock);
  if (timeoutSeconds == kReplyTimeout) timeoutSeconds = replyTimeout;
  const uint8_t code = frame.getCode() ? frame.getCode()[0] : 0;

  const std::shared_ptr<ZenSSLSocket> link = currentConnection();
  {
    std::lock_guard<std::mutex> io(ioLock);
    if (!link || !link->isConnected() || link->isOutputShutdown()) throw ZenSocketException(ZENECLOSED);
    {
      // Replies still queued answer earlier calls that gave up on them.
      std::lock_guard<std::mutex> guard(replyLock);
      replies.clear();
    }
    try {
      ZenOutputStream* output = link->getOutputStream();
      const uint32_t total = frame.getLength() + 4;
      uint32_t written = 0;
      while (written < total) {
        written += static_cast<uint32_t>(output->write(frame.getBuffer() + written, static_cast<int>(total - written)));
      }
    } catch (const ZenSocketException&) {
      throw;
    } catch (const std::exception& error) {
      ZENLOG(ZEN_LOG_ERROR, "QZlib: write of call %u failed: %s", code, error.what());
      throw ZenSocketException(ZENECLOSED);
    }
  }
  return WaitForReply(code, timeoutSeconds);
}

std::unique_ptr<ZenMessage> QZSystem::WaitForReply(uint8_t code, uint32_t timeoutSeconds) {
  if (onSessionThread()) return waitOnSessionThread(code, timeoutSeconds);
  const auto deadline = secondsFromNow(timeoutSeconds);
  std::unique_lock<std::mutex> guard(replyLock);
  for (;;) {
    if (auto reply = takeReplyLocked(code)) return reply;
    if (linkLost || platform::monotonicClock().now() >= deadline) return nullptr;
    platform::monotonicClock().waitUntil(replyEvent, guard, deadline);
  }
}

std::unique_ptr<ZenMessage> QZSystem::waitOnSessionThread(uint8_t code, uint32_t timeoutSeconds) {
  const auto deadline = secondsFromNow(timeoutSeconds);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(replyLock);
      if (auto reply = takeReplyLocked(code)) return reply;
    }
    if (platform::monotonicClock().now() >= deadline) return nullptr;
    const std::shared_ptr<ZenSSLSocket> link = currentConnection();
    try {
      std::lock_guard<std::mutex> io(ioLock);
      ZenInputStream* input = usableInput(link);
      // An unusable connection ends the wait: nothing will answer.
      if (!input) return nullptr;
      try {
        ReadFrame(*input, 0, kWaitSliceMs);
      } catch (...) {
        if (link) link->close();
        throw;
      }
    } catch (const std::exception& error) {
      requestStop();
      ZENLOG(ZEN_LOG_ERROR, "QZlib: shutdown in WaitForReply, exception: %s", error.what());
      raise(kDisconnectedEvent, nullptr);
      return nullptr;
    }
  }
}

std::unique_ptr<ZenMessage> QZSystem::TakeReply(uint8_t code) {
  std::lock_guard<std::mutex> guard(replyLock);
  return takeReplyLocked(code);
}

std::unique_ptr<ZenMessage> QZSystem::takeReplyLocked(uint8_t code) {
  while (!replies.empty()) {
    std::unique_ptr<ZenMessage> reply = std::move(replies.front());
    replies.pop_front();
    const uint8_t echo = reply->getCode()[1];
    if (echo == code) return reply;
    ZENLOG(ZEN_LOG_WARNING, "QZlib: dropped a reply to call %u while waiting for call %u", echo, code);
  }
  return nullptr;
}

void QZSystem::OnDisconnect() {
  if (isRunning()) requestStop();
  ZENLOG(ZEN_LOG_ERROR, "QZlib: OnDisconnect");
  raise(kDisconnectedEvent, nullptr);
}

uint8_t QZSystem::ReadFrame(ZenInputStream& input, int seconds, int milliseconds) {
  if (!input.waitReadable(seconds, milliseconds)) return kNoFrame;
  uint8_t lengthField[4];
  // Records without application data (TLS 1.3 tickets) make a readable input that yields nothing.
  const int first = input.read(lengthField, sizeof(lengthField));
  if (first <= 0) return kNoFrame;
  readFully(input, lengthField, sizeof(lengthField), static_cast<uint32_t>(first));
  const uint32_t length = byte_order::loadLittleEndian<uint32_t>(lengthField);
  if (length > ZenMessage::kMaxLength) {
    ZENLOG(ZEN_LOG_ERROR, "QZlib: a frame of %u bytes exceeds the limit of %u", length, ZenMessage::kMaxLength);
    throw ZenSocketException(ZENECLOSED);
  }
  auto frame = std::make_unique<ZenMessage>(length);
  if (length > 0) readFully(input, frame->getBody(), length, 0);
  const uint8_t kind = frame->getKind();
  if (kind == 1) {
    std::lock_guard<std::mutex> guard(replyLock);
    replies.push_back(std::move(frame));
    replyEvent.notify_all();
  } else if (kind == 2) {
    std::lock_guard<std::mutex> guard(notificationLock);
    notifications.push_back(std::move(frame));
  }
  return kind;
}

void QZSystem::readFully(ZenInputStream& input, uint8_t* destination, uint32_t count, uint32_t alreadyRead) {
  const auto deadline = secondsFromNow(kFrameCompletionSeconds);
  while (alreadyRead < count) {
    const int got = input.read(destination + alreadyRead, static_cast<int>(count - alreadyRead));
    if (got > 0) {
      alreadyRead += static_cast<uint32_t>(got);
      continue;
    }
    if (platform::monotonicClock().now() >= deadline) {
      ZENLOG(ZEN_LOG_ERROR, "QZlib: a frame stayed incomplete for %u s", kFrameCompletionSeconds);
      throw ZenSocketException(ZENECLOSED);
    }
    input.waitReadable(0, kWaitSliceMs);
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
    const std::shared_ptr<ZenCollection> list = frame->getRoot();
    frame.reset();
    if (!list) {
      ZENLOG(ZEN_LOG_WARNING, "QZlib: dropped malformed notification %u", code);
      continue;
    }
    raise(code, list.get());
  }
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
      ZENLOG(ZEN_LOG_INFO, "QZlib: Leaving...");
      sessionThread = std::thread::id();
      return 0;
    }
    try {
      // A reference of its own for the pass: Connect and Stop may replace or drop the connection meanwhile.
      const std::shared_ptr<ZenSSLSocket> link = currentConnection();
      {
        std::lock_guard<std::mutex> io(ioLock);
        if (ZenInputStream* input = usableInput(link)) {
          try {
            ReadFrame(*input, 0, 1);
          } catch (...) {
            link->close();
            throw;
          }
        }
      }
      std::lock_guard<ZenCriticalSection> guard(callStateLock);
      if (callsInProgress == 0) {
        bool queued;
        {
          std::lock_guard<std::mutex> notificationGuard(notificationLock);
          queued = !notifications.empty();
        }
        if (queued) {
          DispatchNotifications();
        } else {
          timerManager.processTimers();
        }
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
    pollIOContext();
    std::lock_guard<ZenCriticalSection> guard(callStateLock);
    std::this_thread::sleep_for(std::chrono::milliseconds(loopPeriod));
  }
}

void QZSystem::failPass(const char* format, const char* text, bool wakeCaller) {
  requestStop();
  if (wakeCaller) {
    std::lock_guard<std::mutex> guard(replyLock);
    linkLost = true;
    replyEvent.notify_all();
  }
  ZENLOG(ZEN_LOG_ERROR, format, text);
  raise(kDisconnectedEvent, nullptr);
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

std::shared_ptr<ZenSSLSocket> QZSystem::currentConnection() const {
  std::lock_guard<std::mutex> guard(serverLock);
  return connection;
}

ZenInputStream* QZSystem::usableInput(const std::shared_ptr<ZenSSLSocket>& link) {
  if (!link || !link->isConnected() || link->isInputShutdown()) return nullptr;
  return link->getInputStream();
}

void QZSystem::closeConnection(const std::shared_ptr<ZenSSLSocket>& link) {
  std::lock_guard<std::mutex> io(ioLock);
  try {
    link->close();
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "QZlib: closing the connection failed: %s", error.what());
  }
}
