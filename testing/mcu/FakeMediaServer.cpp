#include "FakeMediaServer.h"

#include "CtrlDatagramPacket.h"

#include <boost/endian/conversion.hpp>

#include <array>

namespace testing_support {

namespace {

constexpr uint32_t kChunk = 2048;

}  // namespace

FakeMediaServer::FakeMediaServer(bool ipv6) : m_ipv6(ipv6) {
  for (int socket = Public; socket <= Other; ++socket) {
    m_sockets[socket] = std::make_unique<ZenDatagramSocket>(0, ipv6);
    ZenInet bound;
    ZenSocketBase::readLocalAddress(m_sockets[socket]->getDescriptor(), bound, m_ports[socket]);
  }
  m_thread = std::thread([this] { serve(); });
}

FakeMediaServer::~FakeMediaServer() {
  m_stop = true;
  m_thread.join();
  for (auto& socket : m_sockets) socket->close();
}

ZenInet FakeMediaServer::address() const {
  if (m_ipv6) {
    ZenIPv6Address loopback{};
    loopback[15] = 1;
    return ZenInet(loopback);
  }
  return ZenInet(0x7F000001);
}

uint16_t FakeMediaServer::port(Socket socket) const { return m_ports[socket]; }

std::vector<FakeMediaServer::Datagram> FakeMediaServer::received() const {
  std::lock_guard lock(m_lock);
  return m_received;
}

std::vector<FakeMediaServer::Datagram> FakeMediaServer::receivedWithId(uint32_t typeId) const {
  std::vector<Datagram> matching;
  for (Datagram& datagram : received()) {
    if (datagram.message && datagram.message->getId() == typeId) matching.push_back(std::move(datagram));
  }
  return matching;
}

bool FakeMediaServer::waitForId(uint32_t typeId, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const Datagram& datagram : m_received) seen += datagram.message && datagram.message->getId() == typeId;
    return seen >= count;
  });
}

void FakeMediaServer::setAnswerer(uint32_t requestId, Answerer answerer) {
  std::lock_guard lock(m_lock);
  m_answerers[requestId] = std::move(answerer);
}

void FakeMediaServer::answerFrom(std::optional<Socket> socket) {
  std::lock_guard lock(m_lock);
  m_answerSocket = socket;
}

void FakeMediaServer::sendMessage(MCUMsg& message, const ZenPeerAddress& destination, Socket from, uint8_t version) {
  std::array<uint8_t, kChunk> buffer{};
  CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.setVersion(version);
  packet.writeControlMessage(message);
  sendRaw(std::vector<uint8_t>(packet.getData(), packet.getData() + packet.getLength()), destination, from);
}

void FakeMediaServer::sendRaw(const std::vector<uint8_t>& bytes, const ZenPeerAddress& destination, Socket from) {
  ZenDatagramPacket packet(destination, static_cast<uint32_t>(bytes.size()));
  packet.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  std::lock_guard lock(m_sendLock);
  m_sockets[from]->send(packet);
}

std::shared_ptr<MCUMsg> FakeMediaServer::defaultAnswer(const MCUMsg& request) {
  // An answer's fields read from zeros: false, 0 and empty strings.
  std::array<uint8_t, 64> bytes{};
  boost::endian::store_little_u32(bytes.data() + 1, request.getId() + 1);
  boost::endian::store_little_u32(bytes.data() + 5, request.getSeq());
  ZenDatagramPacket datagram(static_cast<uint32_t>(bytes.size()));
  datagram.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  return CtrlDatagramPacket(datagram).readControlMessage();
}

void FakeMediaServer::serve() {
  ZenDatagramPacket datagram(kChunk);
  while (!m_stop) {
    for (int socket = Public; socket <= Other; ++socket) {
      if (!m_sockets[socket]->isAvailable(socket == Public ? 10 : 0)) continue;
      m_sockets[socket]->receive(datagram);
      handle(static_cast<Socket>(socket), datagram);
    }
  }
}

void FakeMediaServer::handle(Socket socket, const ZenDatagramPacket& datagram) {
  Datagram entry{socket, datagram.getPeer(), {datagram.getData(), datagram.getData() + datagram.getLength()}, {}};
  if (datagram.getLength() > 0) entry.message = CtrlDatagramPacket(datagram).readControlMessage();
  std::shared_ptr<MCUMsg> answer;
  Socket answerSocket = socket;
  {
    std::lock_guard lock(m_lock);
    m_received.push_back(entry);
    const std::shared_ptr<MCUMsg>& request = entry.message;
    const bool isRequest = request && request->getId() % 2 == 0;
    if (isRequest && !m_silent && ++m_copiesSeen[request->getSeq()] > m_dropCopies) {
      const auto answerer = m_answerers.find(request->getId());
      answer = answerer != m_answerers.end() ? answerer->second(*request) : defaultAnswer(*request);
      if (m_answerSocket) answerSocket = *m_answerSocket;
    }
  }
  m_changed.notify_all();
  if (answer) {
    answer->setSeq(entry.message->getSeq());
    sendMessage(*answer, entry.sender, answerSocket, entry.message->getDatagramVersion());
  }
}

}  // namespace testing_support
