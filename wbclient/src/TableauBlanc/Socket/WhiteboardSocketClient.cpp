#include "WhiteboardSocketClient.h"

#include "CMessage.h"
#include "CParticipantMessage.h"
#include "CWhiteBoardMessage.h"
#include "WhiteboardManager.h"
#include "ZenInputStream.h"
#include "ZenLog.h"
#include "ZenOutputStream.h"
#include "ZenSSLSocket.h"
#include "ZenSocketEventManager.h"
#include "ZenSocketException.h"

#include <algorithm>

#include <sys/ioctl.h>

namespace whiteboard {

class WhiteBoardSocketClient::ReceiveSink : public WhiteBoardFrameReceiver::Sink {
 public:
  explicit ReceiveSink(WhiteBoardSocketClient& connection) : connection(connection) {}
  void onProgress(const ProgressEvent& event) override { connection.m_manager.notifyProgress(event); }
  void onMessage(CMessage& message) override { connection.route(message); }

 private:
  WhiteBoardSocketClient& connection;
};

WhiteBoardSocketClient::WhiteBoardSocketClient(WhiteBoardManager& manager)
    : m_manager(manager), m_receiver(manager.getMaxFrameLength()) {
  eventMask = EventRead | EventClose;
}

WhiteBoardSocketClient::~WhiteBoardSocketClient() {
  {
    std::scoped_lock locks(m_sendLock, m_receiveLock);
    m_closing = true;
  }
  if (m_socket) close();
  std::lock_guard sendLock(m_sendLock);
  std::lock_guard receiveLock(m_receiveLock);
  if (m_socket) m_socket->close();
  m_socket.reset();
}

bool WhiteBoardSocketClient::Open(const ZenInet& address, uint16_t port, ZenSSLContext* context) {
  // No lock: a connection is opened before any other thread can reach it, and its registration with the socket
  // event manager publishes it. Taking its locks here, under the manager lock, would order them after that lock
  // while a reading thread that holds them may close into the manager.
  if (m_socket) return false;
  // A cut reaches the opening while the manager knows of it.
  const ZenOpenings::Registration opening(m_manager.openings(), m_openingCut);
  std::unique_ptr<ZenSSLSocket> socket;
  bool tried = false;
  for (bool ipv6 : {false, true}) {
    if (ipv6 ? !address.hasIPv6() : !address.hasIPv4()) continue;
    tried = true;
    // Cut before it began: it does not even connect.
    if (m_openingCut.isCancelled()) {
      ZENLOG(ZEN_LOG_ERROR, "Socket exception: %s", "connection cut");
      break;
    }
    try {
      // The deadline holds from the connect's first probe to the handshake's last step: a host whose accept queue is
      // full, or that accepts and then stays silent, stops half-way or trickles its bytes, fails the join within it.
      socket = std::make_unique<ZenSSLSocket>(address, port, context, ipv6, m_manager.getConnectionTimeoutMs(),
                                              &m_openingCut);
      break;
    } catch (const ZenSocketException& exception) {
      socket.reset();
      // Each family's reason: a host that stalled on one must not hide behind the other's refusal.
      ZENLOG(ZEN_LOG_ERROR, "Socket exception: %s", exception.what());
      // A cut connection tries no other family.
      if (m_openingCut.isCancelled()) break;
    }
  }
  if (!socket) {
    if (!tried) ZENLOG(ZEN_LOG_ERROR, "Socket exception: %s", "no address to connect to");
    return false;
  }
  // A read never waits for the rest of a record: a host that trickles one would hold the reading thread, and the
  // quit that stops it. The receiver takes the frame's bytes as their records complete.
  socket->setReadsWait(false);
  m_socket = std::move(socket);
  m_manager.watch(shared_from_this());
  return true;
}

int32_t WhiteBoardSocketClient::send(CMessage* message) {
  int32_t result = -1;
  bool failed = false;
  {
    std::lock_guard lock(m_sendLock);
    if (isConnected() && !m_closing) {
      const MessageMemoryArchive archive = buildFrame(*message);
      result = writeFrame(archive.getData(), static_cast<uint32_t>(archive.getSize()));
      failed = result != 0;
    }
  }
  message->release();
  // Outside the send lock, and only while someone still holds the connection.
  if (failed) {
    if (std::shared_ptr<WhiteBoardSocketClient> self = weak_from_this().lock()) close();
  }
  return result;
}

MessageMemoryArchive WhiteBoardSocketClient::buildFrame(CMessage& message) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(kWritingCapacity);
  archive.skip(4);
  archive.writeU32(message.getId());
  message.serialize(archive);
  archive.rewind();
  archive.writeU32(static_cast<uint32_t>(archive.getSize()));
  return archive;
}

int32_t WhiteBoardSocketClient::writeFrame(const uint8_t* data, uint32_t length) {
  std::lock_guard lock(m_sendLock);
  if (m_closing || !m_socket) return -1;
  const int32_t total = static_cast<int32_t>(length);
  m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kBegin, 0, total});
  int32_t done = 0;
  try {
    while (done < total) {
      const int32_t piece = std::min(total - done, kChunkSize);
      int written;
      {
        std::lock_guard tlsLock(m_tlsLock);
        written = m_socket->getOutputStream()->write(data + done, piece);
      }
      if (written < piece || m_manager.isStopping()) {
        if (written > 0) done += std::min(written, piece);
        m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kEnd, done, ProgressEvent::kFailed});
        return -1;
      }
      done += piece;
      m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kProgress, done, total});
    }
  } catch (const ZenSocketException& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Socket exception: %s", exception.what());
    m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kEnd, done, ProgressEvent::kFailed});
    return -1;
  }
  m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kEnd, total, total});
  return 0;
}

void WhiteBoardSocketClient::OnSocketEvent(uint64_t events) {
  bool mustClose = false;
  {
    std::lock_guard lock(m_receiveLock);
    if (m_closing || !m_socket) return;
    mustClose = events != EventRead;
    ReceiveSink sink(*this);
    // Each read is decoded before the next, so the bytes of a large frame move into its own storage as they come
    // (the buffer never holds more than a read of them) and a length over the limit is refused at its first read.
    uint64_t readThisEvent = 0;
    for (bool more = !mustClose; more;) {
      uint64_t count = 0;
      if (!readOnce(more, count) || m_receiver.decode(sink) == WhiteBoardFrameReceiver::Status::kBadLength) {
        mustClose = true;
        more = false;
      }
      // A host that sends without pause must not hold the reading thread (nor keep it from stopping): past the
      // budget the event ends, provided the socket itself holds more and so wakes the next one; bytes held inside
      // TLS alone would wake nothing.
      readThisEvent += count;
      if (more && readThisEvent >= kReadBudgetPerEvent && socketHoldsMore()) more = false;
    }
  }
  if (mustClose) close();
}

bool WhiteBoardSocketClient::socketHoldsMore() const {
  int waiting = 0;
  return ::ioctl(m_socket->getDescriptor(), FIONREAD, &waiting) == 0 && waiting > 0;
}

bool WhiteBoardSocketClient::readOnce(bool& more, uint64_t& count) {
  more = false;
  count = 0;
  try {
    std::unique_lock tlsLock(m_tlsLock);
    ZenInputStream* input = m_socket->getInputStream();
    unsigned char* region;
    uint64_t room;
    m_receiver.reserve(region, room);
    // Full: the frames held are decoded first, the rest waits in the socket for the next event.
    if (room == 0) {
      m_receiver.commit(0);
      return true;
    }
    int read = 0;
    try {
      read = input->read(region, static_cast<int>(std::min<uint64_t>(room, INT32_MAX)));
    } catch (...) {
      m_receiver.commit(0);
      throw;
    }
    // A read of no byte is TLS records without data, or part of a record: nothing yet.
    count = read > 0 ? static_cast<uint64_t>(read) : 0;
    m_receiver.commit(count);
    more = input->waitReadable(0, 0);
  } catch (const ZenSocketException& exception) {
    ZENLOG(ZEN_LOG_DEBUG, "Whiteboard connection read failed: %s", exception.what());
    return false;
  }
  return true;
}

void WhiteBoardSocketClient::route(CMessage& message) {
  if (auto* whiteBoardMessage = dynamic_cast<CWhiteBoardMessage*>(&message)) {
    dispatch({static_cast<int32_t>(whiteBoardMessage->getWhiteboardId()), DispatchKey::kWhiteBoardMessage}, &message);
  } else if (dynamic_cast<CParticipantMessage*>(&message)) {
    dispatch({DispatchKey::kAllWhiteboards, DispatchKey::kParticipantMessage}, &message);
  }
}

ZenSocketBase* WhiteBoardSocketClient::getSocket() { return m_socket.get(); }

void WhiteBoardSocketClient::close() {
  if (m_closed.exchange(true)) return;
  m_manager.unwatch(this);
  dispatch({DispatchKey::kAllWhiteboards, DispatchKey::kSocketClosed}, nullptr);
}

bool WhiteBoardSocketClient::isConnected() const {
  // A failed read on the reading thread marks the socket closed under this lock.
  std::lock_guard tlsLock(m_tlsLock);
  return m_socket && m_socket->isConnected();
}

}  // namespace whiteboard
