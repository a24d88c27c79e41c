#include "FakeMediaServer.h"

#include "CtrlDatagramPacket.h"
#include "MCUAuthentify.h"
#include "ZenSSLDatagramSocket.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace testing_support {

namespace {

constexpr uint32_t kChunk = 2048;
constexpr uint32_t kPresentId = 8;
constexpr uint32_t kPingId = 0;
// Room for the longest media header and a control message's type id and number.
constexpr uint32_t kHeaderRoom = 32;

void putU32(std::vector<uint8_t>& bytes, uint32_t value) {
  const size_t at = bytes.size();
  bytes.resize(at + 4);
  boost::endian::store_little_u32(bytes.data() + at, value);
}

// Byte 0 of a version-1 control datagram, then the type id and the number.
std::vector<uint8_t> controlHead(uint32_t typeId, uint32_t seq) {
  std::vector<uint8_t> bytes{0x10};
  putU32(bytes, typeId);
  putU32(bytes, seq);
  return bytes;
}

}  // namespace

FakeMediaServer::FakeMediaServer(bool ipv6, ZenSSLContext* dtlsContext) : m_ipv6(ipv6) {
  for (int socket = Public; socket <= Other; ++socket) {
    if (dtlsContext) {
      m_sockets[socket] = std::make_unique<ZenSSLDatagramSocket>(0, *dtlsContext, ipv6);
    } else {
      m_sockets[socket] = std::make_unique<ZenDatagramSocket>(0, ipv6);
    }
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

void FakeMediaServer::sendFault(Fault fault, const ZenPeerAddress& destination, Socket from) {
  sendRaw(faultBytes(fault), destination, from);
}

std::vector<uint8_t> FakeMediaServer::faultBytes(Fault fault) {
  switch (fault) {
    case Fault::BadFirstByte:
      return {0x13, 0, 0, 0, 0, 1, 0, 0, 0};
    case Fault::UnknownId:
      return controlHead(99, 1);
    case Fault::Truncated:
      return {0x10, 0, 0, 0, 0, 7, 0};
    case Fault::OversizedCount: {
      std::vector<uint8_t> bytes = controlHead(kPresentId, 1);
      bytes.insert(bytes.end(), {1, 255, 1, 0, 0, 0, 'a'});
      return bytes;
    }
    case Fault::OverChunk: {
      std::vector<uint8_t> bytes = controlHead(kPingId, 1);
      bytes.resize(CircularBuffer::kDefaultChunkSize + 1);
      return bytes;
    }
  }
  return {};
}

void FakeMediaServer::sendAudio(const Media& media, const ZenPeerAddress& destination, Socket from) {
  std::lock_guard lock(m_mediaLock);
  m_mediaPeer.setMaxPacketSize(media.maxPacketSize);
  std::shared_ptr<AudioDatagramPacket> packet =
      m_mediaPeer.createAudioPacket(media.version, static_cast<uint32_t>(media.payload.size()) + kHeaderRoom);
  const auto highest = std::max_element(media.talking.begin(), media.talking.end());
  packet->initBitmap(highest == media.talking.end() ? 0 : *highest);
  for (uint32_t index : media.talking) packet->setTalking(index, true);
  sendMedia(packet, media, destination, from);
}

void FakeMediaServer::sendVideo(const Media& media, const ZenPeerAddress& destination, Socket from) {
  std::lock_guard lock(m_mediaLock);
  m_mediaPeer.setMaxPacketSize(media.maxPacketSize);
  std::shared_ptr<VideoDatagramPacket> packet =
      m_mediaPeer.createVideoPacket(media.version, static_cast<uint32_t>(media.payload.size()) + kHeaderRoom);
  packet->setPort(media.port);
  packet->setFlags(media.flags);
  sendMedia(packet, media, destination, from);
}

void FakeMediaServer::sendMedia(const std::shared_ptr<MultiplexDatagramPacket>& packet, const Media& media,
                                const ZenPeerAddress& destination, Socket from) {
  packet->setNumber(media.number);
  if (!media.payload.empty()) std::memcpy(packet->getPayload(), media.payload.data(), media.payload.size());
  packet->setLength(packet->headerLength() + static_cast<uint32_t>(media.payload.size()));
  m_mediaPeer.from = from;
  m_mediaPeer.send(packet, destination);
}

FakeMediaServer::MediaPeer::MediaPeer(FakeMediaServer& server)
    : PacketManager(1 << 20, 1 << 20, true, true), m_server(server) {}

void FakeMediaServer::MediaPeer::take(const ZenDatagramPacket& datagram) {
  CircularBuffer& ring = getReceiveRing();
  uint8_t* chunk = ring.next();
  const uint32_t length = std::min(datagram.getLength(), ring.getChunkSize());
  std::memcpy(chunk, datagram.getData(), length);
  MultiplexDatagramPacket received(chunk, ring.getChunkSize());
  received.setLength(length);
  received.setRingSlice(ring, ring.positionOf(chunk));
  try {
    receive(received, datagram.getPeer());
  } catch (const std::exception&) {
    // A malformed datagram is the test's to see in the log of datagrams.
  }
}

void FakeMediaServer::MediaPeer::videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) {
  m_server.recordMedia({.audio = false,
                        .number = packet->getNumber(),
                        .flags = packet->getFlags(),
                        .port = packet->getPort(),
                        .payload = {packet->getPayload(), packet->getPayload() + packet->getPayloadLength()}});
}

void FakeMediaServer::MediaPeer::audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) {
  m_server.recordMedia({.audio = true,
                        .number = packet->getNumber(),
                        .talking = packet->isTalking(0),
                        .payload = {packet->getPayload(), packet->getPayload() + packet->getPayloadLength()}});
}

void FakeMediaServer::recordMedia(ReceivedMedia media) {
  {
    std::lock_guard lock(m_lock);
    m_media.push_back(std::move(media));
  }
  m_changed.notify_all();
}

std::vector<FakeMediaServer::ReceivedMedia> FakeMediaServer::receivedMedia() const {
  std::lock_guard lock(m_lock);
  return m_media;
}

bool FakeMediaServer::waitForMedia(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] { return m_media.size() >= count; });
}

void FakeMediaServer::MediaPeer::sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet,
                                            const ZenPeerAddress& peer) {
  m_server.sendRaw(std::vector<uint8_t>(packet->getData(), packet->getData() + packet->getLength()), peer, from);
}

std::shared_ptr<MCUMsg> FakeMediaServer::flagAndNames(uint32_t typeId, uint32_t seq, bool flag,
                                                      const MCUNameList& names) {
  std::array<uint8_t, kChunk> buffer{};
  CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.rewind();
  packet.writeU32(typeId).writeU32(seq).writeBool(flag);
  writeNameList(packet, names);
  return packet.readControlMessage();
}

std::shared_ptr<MCUMsg> FakeMediaServer::withFields(uint32_t typeId, uint32_t seq, const std::vector<uint8_t>& fields) {
  std::vector<uint8_t> bytes = controlHead(typeId, seq);
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  ZenDatagramPacket datagram(static_cast<uint32_t>(bytes.size()));
  datagram.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  return CtrlDatagramPacket(datagram).readControlMessage();
}

std::optional<FakeMediaServer::Credentials> FakeMediaServer::credentialsOf(const Datagram& datagram) {
  constexpr uint32_t kAuthentifyId = 2;
  if (!datagram.message || datagram.message->getId() != kAuthentifyId) return std::nullopt;
  const std::vector<uint8_t>& bytes = datagram.bytes;
  size_t position = 9;  // byte 0, the type id and the number
  const auto readText = [&](const MCUAuthentify::MaskTable& mask) -> std::optional<std::string> {
    if (bytes.size() - position < 4) return std::nullopt;
    const uint32_t length = boost::endian::load_little_u32(bytes.data() + position);
    position += 4;
    if (bytes.size() - position < length) return std::nullopt;
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                     bytes.begin() + static_cast<std::ptrdiff_t>(position + length));
    for (size_t index = 0; index < text.size(); ++index)
      text[index] = static_cast<char>(text[index] ^ mask[index % mask.size()]);
    position += length;
    return text;
  };
  Credentials credentials;
  const std::optional<std::string> login = readText(MCUAuthentify::s_loginMask);
  const std::optional<std::string> password = login ? readText(MCUAuthentify::s_passwordMask) : std::nullopt;
  if (!password || bytes.size() - position < 4) return std::nullopt;
  credentials.login = *login;
  credentials.password = *password;
  credentials.sessionId = boost::endian::load_little_u32(bytes.data() + position);
  return credentials;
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
      // A DTLS socket leaves the length as it was for a preamble.
      datagram.setLength(0);
      m_sockets[socket]->receive(datagram);
      handle(static_cast<Socket>(socket), datagram);
    }
  }
}

void FakeMediaServer::handle(Socket socket, const ZenDatagramPacket& datagram) {
  // A DTLS socket hands over its handshake traffic as empty datagrams.
  if (datagram.getLength() == 0 && dynamic_cast<ZenSSLDatagramSocket*>(m_sockets[socket].get())) return;
  Datagram entry{socket, datagram.getPeer(), {datagram.getData(), datagram.getData() + datagram.getLength()}, {}};
  const bool media = datagram.getLength() > 0 && (datagram.getData()[0] & 0x03) != 0;
  if (media) {
    m_mediaPeer.take(datagram);
  } else if (datagram.getLength() > 0) {
    entry.message = CtrlDatagramPacket(datagram).readControlMessage();
  }
  std::shared_ptr<MCUMsg> answer;
  Socket answerSocket = socket;
  {
    std::lock_guard lock(m_lock);
    m_received.push_back(entry);
    const std::shared_ptr<MCUMsg>& request = entry.message;
    const bool isRequest = request && request->getId() % 2 == 0;
    if (isRequest && !m_silent && !m_silentOn[socket] && ++m_copiesSeen[request->getSeq()] > m_dropCopies) {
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
