/*
 * Carries message frames between one peer's socket and the peer's current owner. A read event runs
 * readFrame and deliver in turn until no complete frame is left or the owner is gone; deliver
 * decodes the frame and calls the owner under the owner lock. Sending goes through writeFrame,
 * which cuts a frame into pieces. A failed read or send ends in reportGone, while a direct caller
 * of writeFrame drops the peer itself.
 */
#include "WhiteBoardSocketPear.h"

#include "CMessage.h"
#include "CParticipantMessage.h"
#include "CServeurMessage.h"
#include "CWhiteBoardMessage.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardRegistry.h"
#include "WhiteBoardSocketPearOwner.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"
#include "ZenInputStream.h"
#include "ZenLog.h"
#include "ZenOutputStream.h"
#include "ZenSSLSocket.h"
#include "ZenSocket.h"
#include "ZenSocketException.h"

#include <algorithm>

namespace whiteboard {

// readFrame hands this to the reader while it holds the receive lock and the non-recursive TLS
// lock, so a progress listener reached from here must not send to the same peer.
class WhiteBoardSocketPear::ProgressSink : public WhiteBoardPeerFrameReader::Sink {
 public:
  explicit ProgressSink(WhiteBoardManager& manager) : manager(manager) {}
  void onProgress(const ProgressEvent& event) override { manager.notifyProgress(event); }

 private:
  WhiteBoardManager& manager;
};

WhiteBoardSocketPear::WhiteBoardSocketPear(WhiteBoardManager& manager, std::unique_ptr<ZenSocket> socket)
    : m_manager(manager), m_reader(manager.getMaxFrameLength()), m_socket(std::move(socket)) {
  // The watch copies this mask when it is made, so it must be set before an owner adds the peer.
  eventMask = EventRead | EventClose;
  m_socket->setReceiveBufferSize(kBufferSize);
  m_socket->setSendBufferSize(kBufferSize);
  m_socket->setTimeout(kTimeoutMs);
  // A read never waits for the rest of a record: a peer that trickles one would hold the reading thread, which
  // serves every peer. The reader takes the frame's bytes as their records complete.
  if (auto* tls = dynamic_cast<ZenSSLSocket*>(m_socket.get())) tls->setReadsWait(false);
}

WhiteBoardSocketPear::~WhiteBoardSocketPear() {
  std::scoped_lock locks(m_sendLock, m_receiveLock);
  m_socket->close();
}

ZenSocketBase* WhiteBoardSocketPear::getSocket() { return m_socket.get(); }

void WhiteBoardSocketPear::setOwner(WhiteBoardSocketPearOwner* owner) {
  std::lock_guard lock(m_ownerLock);
  m_owner = owner;
}

void WhiteBoardSocketPear::clearOwner(const WhiteBoardSocketPearOwner* owner) {
  std::lock_guard lock(m_ownerLock);
  // An owner that was replaced meanwhile leaves its successor in place.
  if (m_owner == owner) m_owner = nullptr;
}

bool WhiteBoardSocketPear::hasOwner() const {
  std::lock_guard lock(m_ownerLock);
  return m_owner != nullptr;
}

void WhiteBoardSocketPear::OnSocketEvent(uint64_t events) {
  if (!hasOwner()) return;
  // Compared as a whole: a read that comes together with a close counts as gone, and its bytes are
  // not taken.
  if (events != EventRead) {
    reportGone();
    return;
  }
  // One frame at a time, so that each reaches the owner it has by then (entering a session changes it).
  for (;;) {
    std::vector<uint8_t> frame;
    if (!readFrame(frame)) {
      reportGone();
      return;
    }
    // No frame is complete yet; the part already read stays in m_reader for the next event.
    if (frame.empty()) return;
    deliver(frame);
    if (!hasOwner()) return;
  }
}

bool WhiteBoardSocketPear::readFrame(std::vector<uint8_t>& frame) {
  std::lock_guard lock(m_receiveLock);
  ProgressSink sink(m_manager);
  uint8_t piece[WhiteBoardPeerFrameReader::kMaxPiece];
  try {
    std::lock_guard tlsLock(m_tlsLock);
    ZenInputStream* input = m_socket->getInputStream();
    while (input->waitReadable(0, 0)) {
      const int count = input->read(piece, static_cast<int>(m_reader.wanted()));
      // A read of no byte is TLS records without data, or part of a record: nothing yet.
      if (count <= 0) return true;
      const auto status = m_reader.take({piece, static_cast<size_t>(count)}, sink);
      if (status == WhiteBoardPeerFrameReader::Status::kBadLength) return false;
      if (status == WhiteBoardPeerFrameReader::Status::kComplete) {
        frame = m_reader.takeFrame();
        return true;
      }
    }
  } catch (const ZenSocketException& exception) {
    ZENLOG(ZEN_LOG_DEBUG, "Whiteboard peer read failed: %s", exception.what());
    m_reader.reset();
    return false;
  }
  return true;
}

void WhiteBoardSocketPear::deliver(std::vector<uint8_t>& frame) {
  const std::shared_ptr<WhiteBoardSocketPear> self = shared_from_this();
  std::unique_ptr<Serializable> instance;
  {
    MessageMemoryArchive archive = MessageMemoryArchive::forReading(frame);
    // The four leading bytes are passed over for decoding but stay in the frame, which relay
    // forwards whole.
    archive.skip(sizeof(uint32_t));
    readById(archive, instance);
  }
  auto* message = dynamic_cast<CMessage*>(instance.get());
  // A frame that yields no message is ignored: it is not relayed, and the peer stays.
  if (!message) return;
  m_manager.observePeerMessage(*message);
  // Held through the owner's calls, so that clearOwner on another thread waits for them;
  // recursive, as the owner may detach this peer from inside.
  std::lock_guard lock(m_ownerLock);
  if (!m_owner) return;
  if (auto* serveurMessage = dynamic_cast<CServeurMessage*>(message)) {
    m_owner->onServeurMessage(*serveurMessage, self);
    return;
  }
  m_owner->relay(frame.data(), static_cast<uint32_t>(frame.size()), self);
  // relay runs on this thread and can re-enter the recursive lock, so the owner is looked at
  // again.
  if (!m_owner) return;
  if (auto* whiteBoardMessage = dynamic_cast<CWhiteBoardMessage*>(message))
    m_owner->onWhiteBoardMessage(*whiteBoardMessage, self);
  else if (auto* participantMessage = dynamic_cast<CParticipantMessage*>(message))
    m_owner->onParticipantMessage(*participantMessage, self);
}

void WhiteBoardSocketPear::reportGone() {
  const std::shared_ptr<WhiteBoardSocketPear> self = shared_from_this();
  std::lock_guard lock(m_ownerLock);
  if (m_owner) m_owner->removePear(self);
}

bool WhiteBoardSocketPear::isConnected() const {
  // A failed read on the reading thread marks the socket closed under this lock.
  std::lock_guard tlsLock(m_tlsLock);
  return m_socket->isConnected();
}

bool WhiteBoardSocketPear::isOwnedBy(const WhiteBoardSocketPearOwner* owner) const {
  std::lock_guard lock(m_ownerLock);
  return m_owner == owner;
}

int32_t WhiteBoardSocketPear::send(CMessage* message) {
  int32_t result = -1;
  {
    std::lock_guard lock(m_sendLock);
    if (isConnected()) {
      const MessageMemoryArchive archive = WhiteBoardSocketClient::buildFrame(*message);
      result = writeFrame(archive.getData(), static_cast<uint32_t>(archive.getSize()));
    }
  }
  message->release();
  // Done once the send lock is let go: the reading thread calls the owner under the owner lock and
  // may send from there, so taking the two in the opposite order could deadlock.
  if (result != 0) reportGone();
  return result;
}

int32_t WhiteBoardSocketPear::writeFrame(const uint8_t* data, uint32_t length) {
  std::lock_guard lock(m_sendLock);
  if (!isConnected()) return -1;
  const auto total = static_cast<int32_t>(length);
  m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kBegin, 0, total});
  int32_t done = 0;
  int32_t reportedPercent = -1;
  try {
    while (done < total) {
      const int32_t piece = std::min<int32_t>(total - done, WhiteBoardPeerFrameReader::kMaxPiece);
      int written;
      {
        // Let go between pieces, so that the reading thread can get its turn during a long frame.
        std::lock_guard tlsLock(m_tlsLock);
        written = m_socket->getOutputStream()->write(data + done, piece);
      }
      if (written <= 0 || m_manager.isStopping()) return -1;
      done += std::min(written, piece);
      // Widened because done * 100 no longer fits 32 bits once done is above 21474836. With a
      // total of 50000, done at 499 gives 0 and at 500 gives 1, so each percent is reported at
      // most once; starting from -1 lets 0 be reported too.
      const auto percent = static_cast<int32_t>(int64_t{done} * 100 / total);
      if (percent > reportedPercent) {
        reportedPercent = percent;
        m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kProgress, done, total});
      }
    }
  } catch (const ZenSocketException& exception) {
    ZENLOG(ZEN_LOG_DEBUG, "Whiteboard peer write failed: %s", exception.what());
    return -1;
  }
  m_manager.notifyProgress({ProgressEvent::kSending, ProgressEvent::kEnd, total, total});
  return 0;
}

}  // namespace whiteboard
