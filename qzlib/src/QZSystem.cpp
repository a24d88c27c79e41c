#include "QZSystem.h"

#include "CertificateRequest.h"
#include "ClockSource.h"
#include "QZCallException.h"
#include "QZReply.h"
#include "QZReplyStatus.h"
#include "ZenBool.h"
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
    : keepAlivePeriod(keepAlivePeriod),
      stunManager(std::make_unique<QZSTUNManager>(ioContext, QZSTUNManager::kDefaultPort, *this)) {
  ZENLOG(ZEN_LOG_INFO, "%s %s, built %s", kLibraryName, kLibraryVersion, __DATE__);
  if (keepAlivePeriod != 0) {
    keepAlive = std::make_unique<QZKeepAlive>(keepAlivePeriod, [this](uint32_t timeout) { KeepAlive(timeout); });
    timerManager.addListener(keepAlive.get());
  }
}

QZSystem::~QZSystem() {
  // Members the thread reads go before the base joins it: stop it first.
  if (isRunning() && !onSessionThread()) {
    requestStop();
    join();
  }
  if (keepAlive) timerManager.removeListener(keepAlive.get());
}

void QZSystem::Initialize(const ZenInet& address, uint16_t port, int connectionMode, ZenSSLContext* context) {
  {
    std::lock_guard<std::mutex> guard(serverLock);
    serverAddress = address;
    serverPort = port;
    if (connection) return;
  }
  serverPublic = !address.isPrivate();
  if (context) {
    context->retain();
    tlsContext.reset(context, [](ZenSSLContext* held) { held->release(); });
  } else {
    tlsContext.reset();
  }
  std::shared_ptr<ZenSSLSocket> opened;
  try {
    opened = openConnection(address, port, false);
  } catch (const ZenSocketException& error) {
    ZENLOG(ZEN_LOG_ERROR, "QZLib: ZenSocketException in Initialize: %s", error.what());
    throw;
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
  stunManager->initialize();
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
      touchKeepAlive();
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
  const uint32_t length = boost::endian::load_little_u32(lengthField);
  if (length > ZenMessage::kMaxLength) {
    ZENLOG(ZEN_LOG_ERROR, "QZlib: a frame of %u bytes exceeds the limit of %u", length, ZenMessage::kMaxLength);
    throw ZenSocketException(ZENECLOSED);
  }
  auto frame = std::make_unique<ZenMessage>(length);
  if (length > 0) readFully(input, frame->getBody(), length, 0);
  touchKeepAlive();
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
          stunManager->CheckTimeout();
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

std::shared_ptr<ZenSSLSocket> QZSystem::openConnection(const ZenInet& address, uint16_t port, bool ipv6) {
  auto opened = std::make_shared<ZenSSLSocket>(address, port, tlsContext.get(), ipv6);
  // A frame cut inside a TLS record must not hold a blocking read for ever.
  opened->setTimeout(static_cast<int>(kFrameCompletionSeconds * 1000));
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
  const std::shared_ptr<ZenSSLSocket> kept = currentConnection();
  std::shared_ptr<ZenSSLSocket> opened;
  try {
    opened = openConnection(address, port, true);
    {
      std::lock_guard<std::mutex> guard(serverLock);
      connection = opened;
    }
    Login(4);
    if (kept) closeConnection(kept);
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to connect to %s:%hu: %s", address.toString().c_str(), port, error.what());
    if (opened) closeConnection(opened);
    std::lock_guard<std::mutex> guard(serverLock);
    connection = kept;
  }
}

void QZSystem::Login(uint32_t version) {
  const std::shared_ptr<ZenSSLSocket> link = currentConnection();
  ZenInet local;
  if (link) {
    try {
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
  if (!answer) throw QZCallException(ZENREPLY_BADRESULT);
  const LoginGrant grant = readLoginReply(QZReply(std::move(answer)));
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
  readLogoutReply(QZReply(std::move(answer)));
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
  readCertificateReply(QZReply(std::move(answer)), certificate);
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
  return answer ? readMaxVideosReply(QZReply(std::move(answer))) : 1;
}

uint32_t QZSystem::readMaxVideosReply(const QZReply& reply) {
  const auto items = reply.getItems().itemsAs<ZenInt4>();
  if (!reply.isSuccessOf(kMaxVideosCall) || !items) return 1;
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
