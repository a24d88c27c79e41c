/*
 * Plays the server side of a call over loopback UDP or DTLS, with one thread doing the receiving.
 * serve() polls the three sockets and gives what arrives to handle(), which decodes it without a
 * lock, then logs it and chooses the answer under m_lock, and sends once that lock is released.
 * With a conference set, the answers come from conferenceAnswer(), and media goes on to reflect()
 * or relay(). Test threads read copies of the logs or wait on m_changed. Outgoing media takes
 * m_mediaLock and then m_sendLock, an order that new code must keep.
 */
#include "FakeMediaServer.h"

#include "CtrlDatagramPacket.h"
#include "MCUAuthentify.h"
#include "MCUDeclareStream.h"
#include "MCUDisconnect.h"
#include "MCUMuteEnableControl.h"
#include "MCUPing.h"
#include "MCUPresent.h"
#include "MCUSetNumVideos.h"
#include "MCUSetVideo.h"
#include "MCUUnsetVideo.h"
#include "MCUVersion.h"
#include "ZenSSLDatagramSocket.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace testing_support {

namespace {

// Size of the receive buffer in serve() and of the scratch buffers messages are encoded in, so an
// encoded message has to fit in 2048 bytes.
constexpr uint32_t kChunk = 2048;
// Caps the default grant: 6 videos asked gives 4, 2 asked gives 2. A grant set in the conference
// is used as it is, even above this.
constexpr uint16_t kMostVideos = 4;
// Packet numbers count from 0 to 65535 and then start again at 0.
constexpr uint32_t kNumberWrap = 65536;
constexpr size_t kFieldsOffset = FakeMediaServer::kFirstField;
// Room for the longest media header and a control message's type id and number.
constexpr uint32_t kHeaderRoom = 32;

// The old size is kept before growing, as it is the offset to write at. The value 99 is appended
// as the bytes 63 00 00 00 in hex.
void putU32(std::vector<uint8_t>& bytes, uint32_t value) {
  const size_t at = bytes.size();
  bytes.resize(at + 4);
  boost::endian::store_little_u32(bytes.data() + at, value);
}

// Byte 0 of a version-1 control datagram, then the type id and the number.
std::vector<uint8_t> controlHead(uint32_t typeId, uint32_t seq) {
  // The low two bits are zero, which is how handle() tells a control datagram from media.
  std::vector<uint8_t> bytes{0x10};
  putU32(bytes, typeId);
  putU32(bytes, seq);
  return bytes;
}

// The request's first field, when its datagram holds one; zero otherwise.
uint8_t u8Field(const std::vector<uint8_t>& bytes) { return bytes.size() > kFieldsOffset ? bytes[kFieldsOffset] : 0; }

// Needs 11 bytes in the datagram. The bytes 2C 01 (hex) at offset 9 read as 300; a datagram too
// short reads as 0, just like a real zero.
uint16_t u16Field(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= kFieldsOffset + 2 ? boost::endian::load_little_u16(bytes.data() + kFieldsOffset) : 0;
}

// The string after a request's one-byte port, or empty when it runs past the datagram.
std::string nameAfterPort(const std::vector<uint8_t>& bytes) {
  // The port is byte 9, the length takes bytes 10 to 13 and the text starts at 14.
  constexpr size_t kLengthOffset = kFieldsOffset + 1;
  // This check must come first: the unsigned subtraction below would wrap round on a shorter
  // datagram.
  if (bytes.size() < kLengthOffset + 4) return {};
  const uint32_t length = boost::endian::load_little_u32(bytes.data() + kLengthOffset);
  // Compares the length with the bytes left instead of adding it to an offset, so a huge length
  // can't overflow the sum.
  if (bytes.size() - (kLengthOffset + 4) < length) return {};
  const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(kLengthOffset + 4);
  return std::string(start, start + length);
}

}  // namespace

FakeMediaServer::FakeMediaServer(bool ipv6, ZenSSLContext* dtlsContext) : m_ipv6(ipv6) {
  for (int socket = Public; socket <= Other; ++socket) {
    if (dtlsContext) {
      m_sockets[socket] = std::make_unique<ZenSSLDatagramSocket>(0, *dtlsContext, ipv6);
    } else {
      m_sockets[socket] = std::make_unique<ZenDatagramSocket>(0, ipv6);
    }
    // Port 0 let the system choose, so the real port is read back from the descriptor. The address
    // read with it is not kept.
    ZenInet bound;
    ZenSocketBase::readLocalAddress(m_sockets[socket]->getDescriptor(), bound, m_ports[socket]);
  }
  // Started last, because serve() uses the sockets at once.
  m_thread = std::thread([this] { serve(); });
}

// The thread is joined before the sockets are closed, since serve() may still be reading them. It
// sees m_stop at its next pass, which the bounded wait on the public socket brings about even when
// nothing arrives.
FakeMediaServer::~FakeMediaServer() {
  m_stop = true;
  m_thread.join();
  for (auto& socket : m_sockets) socket->close();
}

ZenInet FakeMediaServer::address() const {
  if (m_ipv6) {
    // Fifteen zero bytes and a final 1 make ::1; the other branch gives 127.0.0.1.
    ZenIPv6Address loopback{};
    loopback[15] = 1;
    return ZenInet(loopback);
  }
  return ZenInet(0x7F000001);
}

uint16_t FakeMediaServer::port(Socket socket) const { return m_ports[socket]; }

// Returns a copy, so a test can walk through it while the server thread goes on appending.
std::vector<FakeMediaServer::Datagram> FakeMediaServer::received() const {
  std::lock_guard lock(m_lock);
  return m_received;
}

std::vector<FakeMediaServer::Datagram> FakeMediaServer::receivedWithId(uint32_t typeId) const {
  std::vector<Datagram> matching;
  // received() gives a private copy and has released m_lock by now, so moving entries out of it
  // leaves the log intact. Media entries have a null message and are passed over.
  for (Datagram& datagram : received()) {
    if (datagram.message && datagram.message->getId() == typeId) matching.push_back(std::move(datagram));
  }
  return matching;
}

std::vector<FakeMediaServer::Datagram> FakeMediaServer::receivedWithId(uint32_t typeId, uint32_t seq) const {
  std::vector<Datagram> matching;
  for (Datagram& datagram : receivedWithId(typeId)) {
    // The one-argument overload has dropped entries without a message, so this needs no null
    // check.
    if (datagram.message->getSeq() == seq) matching.push_back(std::move(datagram));
  }
  return matching;
}

// Counts over the whole log, so datagrams that came before the call count too, as does each
// repeated copy of a request. Returns false when the time runs out first.
bool FakeMediaServer::waitForId(uint32_t typeId, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const Datagram& datagram : m_received) seen += datagram.message && datagram.message->getId() == typeId;
    return seen >= count;
  });
}

// The answerer runs on the server thread with m_lock held, so it must not call received() or
// another method that takes that lock. It must hold a callable, as handle() calls it without
// checking.
void FakeMediaServer::setAnswerer(uint32_t requestId, Answerer answerer) {
  std::lock_guard lock(m_lock);
  m_answerers[requestId] = std::move(answerer);
}

// Applies to the answer and to the messages that follow it to the same client, not to media or to
// messages for other participants. An empty value goes back to the socket of the request.
void FakeMediaServer::answerFrom(std::optional<Socket> socket) {
  std::lock_guard lock(m_lock);
  m_answerSocket = socket;
}

void FakeMediaServer::sendMessage(MCUMsg& message, const ZenPeerAddress& destination, Socket from, uint8_t version) {
  sendRaw(messageBytes(message, version), destination, from);
}

std::vector<uint8_t> FakeMediaServer::messageBytes(MCUMsg& message, uint8_t version) {
  std::array<uint8_t, kChunk> buffer{};
  CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.setVersion(version);
  packet.writeControlMessage(message);
  // Copies just the bytes written, as the packet works in a local buffer that ends with this call.
  return std::vector<uint8_t>(packet.getData(), packet.getData() + packet.getLength());
}

// Sends the bytes without looking at their form, which is what lets faults through. Both test
// threads and the server thread come here, so m_sendLock lets one send finish before the next
// starts.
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
      // The low two bits of 0x13 are 3, so handle() would not take it for control. The rest is a
      // complete head: type id 0 and number 1.
      return {0x13, 0, 0, 0, 0, 1, 0, 0, 0};
    case Fault::UnknownId:
      return controlHead(99, 1);
    case Fault::Truncated:
      // Seven bytes: byte 0, the four of the type id, and two of the four the number needs.
      return {0x10, 0, 0, 0, 0, 7, 0};
    case Fault::OversizedCount: {
      std::vector<uint8_t> bytes = controlHead(MCUPresent::kTypeId, 1);
      // After the flag 1 comes a count of 255, but a single name follows: its length 1 and the
      // letter a.
      bytes.insert(bytes.end(), {1, 255, 1, 0, 0, 0, 'a'});
      return bytes;
    }
    case Fault::OverChunk: {
      std::vector<uint8_t> bytes = controlHead(MCUPing::kTypeId, 1);
      // Pads the 9-byte ping head with zeros until it is one byte longer than a chunk.
      bytes.resize(CircularBuffer::kDefaultChunkSize + 1);
      return bytes;
    }
  }
  // Reached only with a value outside the enum.
  return {};
}

// m_mediaLock is held from setting up m_mediaPeer until the last fragment is out, because tests
// and the server thread share that peer, its packet size and its source socket.
void FakeMediaServer::sendAudio(const Media& media, const ZenPeerAddress& destination, Socket from) {
  std::lock_guard lock(m_mediaLock);
  // Set for each packet, or the size chosen for an earlier one would still apply.
  m_mediaPeer.setMaxPacketSize(media.maxPacketSize);
  std::shared_ptr<AudioDatagramPacket> packet =
      m_mediaPeer.createAudioPacket(media.version, static_cast<uint32_t>(media.payload.size()) + kHeaderRoom);
  const auto highest = std::max_element(media.talking.begin(), media.talking.end());
  // The bitmap is set up for the highest index before bits are set: talking {0, 5, 2} passes 5. An
  // empty list has no maximum and passes 0.
  packet->initBitmap(highest == media.talking.end() ? 0 : *highest);
  for (uint32_t index : media.talking) packet->setTalking(index, true);
  sendMedia(packet, media, destination, from);
}

// Takes the same lock for the same reason as sendAudio(). The talking list is not used here, as
// the port and flags are not used there.
void FakeMediaServer::sendVideo(const Media& media, const ZenPeerAddress& destination, Socket from) {
  std::lock_guard lock(m_mediaLock);
  m_mediaPeer.setMaxPacketSize(media.maxPacketSize);
  std::shared_ptr<VideoDatagramPacket> packet =
      m_mediaPeer.createVideoPacket(media.version, static_cast<uint32_t>(media.payload.size()) + kHeaderRoom);
  packet->setPort(media.port);
  packet->setFlags(media.flags);
  sendMedia(packet, media, destination, from);
}

// The caller holds m_mediaLock and has already filled in the header fields of its kind of packet.
void FakeMediaServer::sendMedia(const std::shared_ptr<MultiplexDatagramPacket>& packet, const Media& media,
                                const ZenPeerAddress& destination, Socket from) {
  packet->setNumber(media.number);
  // An empty vector may give a null pointer, which memcpy must not be handed even for zero bytes.
  if (!media.payload.empty()) std::memcpy(packet->getPayload(), media.payload.data(), media.payload.size());
  // The packet was created with kHeaderRoom to spare, so its length is set to what is really used:
  // header plus payload.
  packet->setLength(packet->headerLength() + static_cast<uint32_t>(media.payload.size()));
  // sendPacket() has no socket parameter, so the choice travels in this member and must be set
  // before send().
  m_mediaPeer.from = from;
  m_mediaPeer.send(packet, destination);
}

FakeMediaServer::MediaPeer::MediaPeer(FakeMediaServer& server)
    : PacketManager(1 << 20, 1 << 20, true, true), m_server(server) {}

// Copies the datagram into the receive ring and runs receive(), whose callbacks add to m_taken
// before it returns. A fragment that completes nothing gives an empty result.
std::vector<FakeMediaServer::ReceivedMedia> FakeMediaServer::MediaPeer::take(const ZenDatagramPacket& datagram) {
  CircularBuffer& ring = getReceiveRing();
  uint8_t* chunk = ring.next();
  // serve() can receive up to 2048 bytes, so the copy is limited to the size of a ring chunk; a
  // longer datagram is cut.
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
  // Leaves m_taken empty for the next datagram. Packets recorded before an exception are still
  // returned.
  return std::exchange(m_taken, {});
}

// Copies the payload, so the record doesn't depend on the packet's buffer afterwards.
void FakeMediaServer::MediaPeer::videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) {
  m_taken.push_back({.audio = false,
                     .number = packet->getNumber(),
                     .flags = packet->getFlags(),
                     .port = packet->getPort(),
                     .payload = {packet->getPayload(), packet->getPayload() + packet->getPayloadLength()}});
}

// Keeps the talking bit of participant 0 alone; flags and port stay 0 for audio.
void FakeMediaServer::MediaPeer::audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) {
  m_taken.push_back({.audio = true,
                     .number = packet->getNumber(),
                     .talking = packet->isTalking(0),
                     .payload = {packet->getPayload(), packet->getPayload() + packet->getPayloadLength()}});
}

std::vector<FakeMediaServer::ReceivedMedia> FakeMediaServer::receivedMedia() const {
  std::lock_guard lock(m_lock);
  return m_media;
}

// Counts from the start of the log. It can return before the reflected or relayed copies are sent,
// since handle() notifies first.
bool FakeMediaServer::waitForMedia(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] { return m_media.size() >= count; });
}

// Runs once for each datagram, so a fragmented packet comes through here several times, all under
// the m_mediaLock taken by sendAudio() or sendVideo().
void FakeMediaServer::MediaPeer::sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet,
                                            const ZenPeerAddress& peer) {
  m_server.sendRaw(std::vector<uint8_t>(packet->getData(), packet->getData() + packet->getLength()), peer, from);
}

// Writes the fields as they would travel and has the control decoder read them back into a
// message.
std::shared_ptr<MCUMsg> FakeMediaServer::flagAndNames(uint32_t typeId, uint32_t seq, bool flag,
                                                      const MCUNameList& names) {
  std::array<uint8_t, kChunk> buffer{};
  CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.rewind();
  packet.writeU32(typeId).writeU32(seq).writeBool(flag);
  writeNameList(packet, names);
  return packet.readControlMessage();
}

// The fields must be in wire order and little-endian. With number 5 and fields {1}, the datagram
// has 10 bytes: 0x10, the type id, 5 in four bytes, and 1.
std::shared_ptr<MCUMsg> FakeMediaServer::withFields(uint32_t typeId, uint32_t seq, const std::vector<uint8_t>& fields) {
  std::vector<uint8_t> bytes = controlHead(typeId, seq);
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  ZenDatagramPacket datagram(static_cast<uint32_t>(bytes.size()));
  datagram.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  return CtrlDatagramPacket(datagram).readControlMessage();
}

FakeMediaServer::Answerer FakeMediaServer::answerWith(uint32_t answerId, std::vector<uint8_t> fields) {
  // The lambda owns its bytes, so it can answer many requests after the caller's vector is gone.
  return [answerId, fields = std::move(fields)](const MCUMsg& request) {
    return withFields(answerId, request.getSeq(), fields);
  };
}

// The value 300 gives the bytes 2C 01 in hex.
std::vector<uint8_t> FakeMediaServer::u16Bytes(uint16_t value) {
  std::vector<uint8_t> bytes(2);
  boost::endian::store_little_u16(bytes.data(), value);
  return bytes;
}

std::optional<FakeMediaServer::Credentials> FakeMediaServer::credentialsOf(const Datagram& datagram) {
  if (!datagram.message || datagram.message->getId() != MCUAuthentify::kTypeId) return std::nullopt;
  const std::vector<uint8_t>& bytes = datagram.bytes;
  size_t position = 9;  // byte 0, the type id and the number
  // Reads one length-prefixed text and moves position past it, so the calls must follow the order
  // of the fields: login, then password.
  const auto readText = [&](const MCUAuthentify::MaskTable& mask) -> std::optional<std::string> {
    // The subtraction relies on position not being past the end. Later advances are checked before
    // they are made, which keeps that true.
    if (bytes.size() - position < 4) return std::nullopt;
    const uint32_t length = boost::endian::load_little_u32(bytes.data() + position);
    position += 4;
    if (bytes.size() - position < length) return std::nullopt;
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                     bytes.begin() + static_cast<std::ptrdiff_t>(position + length));
    // XOR with the same mask undoes the masking. The mask repeats when the text is longer, and
    // starts again at its first byte for the next text.
    for (size_t index = 0; index < text.size(); ++index)
      text[index] = static_cast<char>(text[index] ^ mask[index % mask.size()]);
    position += length;
    return text;
  };
  Credentials credentials;
  const std::optional<std::string> login = readText(MCUAuthentify::s_loginMask);
  // If the login failed, position no longer marks the start of a field, so the password is not
  // tried and the check below covers both failures.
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
  // An answer's id is its request's plus 1, so request 10 gets 11. The id goes at byte 1 and the
  // number at byte 5, which leaves 55 zero bytes for the fields.
  boost::endian::store_little_u32(bytes.data() + 1, request.getId() + 1);
  boost::endian::store_little_u32(bytes.data() + 5, request.getSeq());
  ZenDatagramPacket datagram(static_cast<uint32_t>(bytes.size()));
  datagram.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  return CtrlDatagramPacket(datagram).readControlMessage();
}

void FakeMediaServer::serve() {
  // One buffer serves every datagram, so handle() must copy whatever it keeps.
  ZenDatagramPacket datagram(kChunk);
  while (!m_stop) {
    for (int socket = Public; socket <= Other; ++socket) {
      // Only the public socket waits; the others are just polled, so a datagram there may sit
      // until that wait ends. A pass takes at most one datagram from each socket.
      if (!m_sockets[socket]->isAvailable(socket == Public ? 10 : 0)) continue;
      // A DTLS socket leaves the length as it was for a preamble.
      datagram.setLength(0);
      try {
        m_sockets[socket]->receive(datagram);
      } catch (const std::exception&) {
        // A handshake the client refused (or this side did): the socket goes on with its other peers.
        continue;
      }
      handle(static_cast<Socket>(socket), datagram);
    }
  }
}

// Works in three stages: decode without m_lock, log and decide under it, then send without it.
// Sending stays outside so that a slow send doesn't hold up tests reading the logs.
void FakeMediaServer::handle(Socket socket, const ZenDatagramPacket& datagram) {
  // A DTLS socket hands over its handshake traffic as empty datagrams.
  if (datagram.getLength() == 0 && dynamic_cast<ZenSSLDatagramSocket*>(m_sockets[socket].get())) return;
  Datagram entry{socket, datagram.getPeer(), {datagram.getData(), datagram.getData() + datagram.getLength()}, {}};
  // 0x10 has zero low bits and is control; 0x13 has 3 there and goes the way of media.
  const bool media = datagram.getLength() > 0 && (datagram.getData()[0] & 0x03) != 0;
  std::vector<ReceivedMedia> packets;
  if (media) {
    std::shared_ptr<MediaPeer> receiver;
    {
      std::lock_guard lock(m_lock);
      // Copies the shared pointer under the lock, so the receiver outlives a playConference() that
      // clears the participants while take() runs.
      if (const Participant* sender = participantAt(entry.sender)) receiver = sender->receiver;
    }
    // Senders bound to no participant share the server's own peer.
    packets = receiver ? receiver->take(datagram) : m_mediaPeer.take(datagram);
  } else if (datagram.getLength() > 0) {
    entry.message = CtrlDatagramPacket(datagram).readControlMessage();
  }
  std::shared_ptr<MCUMsg> answer;
  std::vector<std::shared_ptr<MCUMsg>> then;
  std::vector<Outgoing> elsewhere;
  Socket answerSocket = socket;
  bool playing = false;
  bool relaying = false;
  {
    // The datagram, its media and the log lines of its answer are added under one lock, so a test
    // that sees one of them sees the others. Lines for reflected or relayed frames come later.
    std::lock_guard lock(m_lock);
    m_received.push_back(entry);
    m_media.insert(m_media.end(), packets.begin(), packets.end());
    playing = m_conference.has_value();
    relaying = playing && !m_conference->relayed.empty();
    const std::shared_ptr<MCUMsg>& request = entry.message;
    // Requests have even type ids and answers odd ones, so a client's answer to the server is
    // logged but not answered.
    const bool isRequest = request && request->getId() % 2 == 0;
    // Copies are counted last, so those arriving while silent don't count. With m_dropCopies at 2,
    // the counts 1 and 2 are ignored and 3 is answered. The count goes by number alone, shared by
    // all types and senders.
    if (isRequest && !m_silent && !m_silentOn[socket] && ++m_copiesSeen[request->getSeq()] > m_dropCopies) {
      const auto answerer = m_answerers.find(request->getId());
      if (answerer != m_answerers.end()) {
        answer = answerer->second(*request);
      } else if (playing) {
        // Repeated copies of a request run this again and add their log lines again.
        answer = conferenceAnswer(entry, then, elsewhere);
      } else {
        answer = defaultAnswer(*request);
      }
      if (m_answerSocket) answerSocket = *m_answerSocket;
    }
  }
  m_changed.notify_all();
  if (answer) {
    // Overwrites whatever number the answerer gave. An answer exists only for a request, so
    // entry.message is not null here.
    answer->setSeq(entry.message->getSeq());
    sendMessage(*answer, entry.sender, answerSocket, entry.message->getDatagramVersion());
  }
  // Sent after the answer, and as version 1 whatever version the request had.
  for (const std::shared_ptr<MCUMsg>& message : then) sendMessage(*message, entry.sender, answerSocket);
  for (const Outgoing& message : elsewhere) sendMessage(*message.message, message.to, message.from);
  for (const ReceivedMedia& packet : packets) {
    // Relaying implies playing, so it has to be tested first. Without a conference, media is just
    // recorded.
    if (relaying) {
      relay(packet, entry);
    } else if (playing) {
      reflect(packet, entry);
    }
  }
}

void FakeMediaServer::playConference(Conference conference) {
  std::lock_guard lock(m_lock);
  m_participants.clear();
  // Must come before the move below, which empties the list it reads.
  for (const Credentials& credentials : conference.relayed) m_participants.push_back({.credentials = credentials});
  m_conference = std::move(conference);
}

std::vector<std::string> FakeMediaServer::conferenceLog() const {
  std::lock_guard lock(m_lock);
  return m_conferenceLog;
}

// Matches a whole line, such as "videos 6 4", wherever it stands in the log, including before the
// call.
bool FakeMediaServer::waitForLog(const std::string& line, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] {
    return std::find(m_conferenceLog.begin(), m_conferenceLog.end(), line) != m_conferenceLog.end();
  });
}

void FakeMediaServer::log(std::string line) {
  {
    std::lock_guard lock(m_lock);
    m_conferenceLog.push_back(std::move(line));
  }
  m_changed.notify_all();
}

// Runs with m_lock held, so it appends to m_conferenceLog directly and sends nothing itself: later
// messages go into then and elsewhere for handle() to send.
std::shared_ptr<MCUMsg> FakeMediaServer::conferenceAnswer(const Datagram& request,
                                                          std::vector<std::shared_ptr<MCUMsg>>& then,
                                                          std::vector<Outgoing>& elsewhere) {
  const Conference& conference = *m_conference;
  const bool relaying = !conference.relayed.empty();
  const uint32_t seq = request.message->getSeq();
  const std::vector<uint8_t>& bytes = request.bytes;
  switch (request.message->getId()) {
    case MCUAuthentify::kTypeId: {
      const std::optional<Credentials> given = credentialsOf(request);
      // Unreadable credentials are refused in both modes, even when the conference would accept
      // any.
      const bool accepted =
          given && (relaying ? authenticate(*given, request)
                             : !conference.credentials || (given->login == conference.credentials->login &&
                                                           given->password == conference.credentials->password &&
                                                           given->sessionId == conference.credentials->sessionId));
      const uint8_t status = accepted ? 0 : 3;
      m_conferenceLog.push_back("authentify " + (given ? given->login : std::string()) + " " + std::to_string(status));
      return withFields(MCUAuthentifyAck::kTypeId, seq, {status});
    }
    case MCUVersion::kTypeId:
      m_conferenceLog.push_back("version " + std::to_string(u16Field(bytes)));
      return withFields(MCUVersionAck::kTypeId, seq, u16Bytes(conference.version));
    case MCUDeclareStream::kTypeId: {
      m_conferenceLog.push_back("declare");
      auto declaration = std::make_shared<MCUDeclareStream>(
          conference.videoFormat.data(), static_cast<uint32_t>(conference.videoFormat.size()),
          conference.audioFormat.data(), static_cast<uint32_t>(conference.audioFormat.size()));
      // The server's own requests have a numbering of their own, shared with the presences and
      // starting at 1.
      declaration->setSeq(++m_ownSeq);
      then.push_back(std::move(declaration));
      m_conferenceLog.push_back("declared");
      return withFields(MCUDeclareStreamAck::kTypeId, seq, {1});
    }
    case MCUMuteEnableControl::kTypeId:
      m_conferenceLog.push_back("mute control " + std::to_string(u8Field(bytes)));
      return flagAndNames(MCUMuteEnableControlAck::kTypeId, seq, true, conference.muted);
    case MCUSetNumVideos::kTypeId: {
      const uint16_t asked = u16Field(bytes);
      if (relaying)
        return withFields(MCUSetNumVideosAck::kTypeId, seq, u16Bytes(grantVideos(request, asked, then, elsewhere)));
      // A conference grant may exceed both the number asked and 4.
      m_granted = conference.grant.value_or(std::min(asked, kMostVideos));
      m_conferenceLog.push_back("videos " + std::to_string(asked) + " " + std::to_string(m_granted));
      MCUNameList arriving;
      for (const std::string& callee : conference.callees) {
        // Callees already announced are skipped, so a repeated request brings no second presence.
        // Their order in m_present gives the talking indexes in reflect().
        if (std::find(m_present.begin(), m_present.end(), callee) != m_present.end()) continue;
        arriving.push_back(callee);
        m_present.push_back(callee);
        m_conferenceLog.push_back("present " + callee);
      }
      if (!arriving.empty()) then.push_back(flagAndNames(MCUPresent::kTypeId, ++m_ownSeq, true, arriving));
      return withFields(MCUSetNumVideosAck::kTypeId, seq, u16Bytes(m_granted));
    }
    case MCUSetVideo::kTypeId: {
      const uint8_t port = u8Field(bytes);
      const std::string name = nameAfterPort(bytes);
      m_conferenceLog.push_back("set video " + std::to_string(port) + " " + name);
      // With 4 granted, ports 0 to 3 get 1 and port 4 gets 0.
      if (!relaying) return withFields(MCUSetVideoAck::kTypeId, seq, {static_cast<uint8_t>(port < m_granted ? 1 : 0)});
      Participant* asking = participantAt(request.sender);
      const bool granted = asking && port < asking->granted;
      // Asking again for the same name keeps the port's numbering. A new name drops it, so the
      // port waits for a key frame and starts from 0.
      if (granted && asking->shown[port] != name) {
        asking->shown[port] = name;
        asking->videoNumbers.erase(port);
      }
      return withFields(MCUSetVideoAck::kTypeId, seq, {static_cast<uint8_t>(granted ? 1 : 0)});
    }
    case MCUUnsetVideo::kTypeId: {
      const uint8_t port = u8Field(bytes);
      m_conferenceLog.push_back("unset video " + std::to_string(port));
      // Null when reflecting or when the sender is bound to nobody; the request is still answered
      // with 1.
      if (Participant* asking = relaying ? participantAt(request.sender) : nullptr) {
        asking->shown.erase(port);
        asking->videoNumbers.erase(port);
      }
      return withFields(MCUUnsetVideoAck::kTypeId, seq, {1});
    }
    case MCUPing::kTypeId:
      m_conferenceLog.push_back("ping");
      break;
    case MCUDisconnect::kTypeId:
      m_conferenceLog.push_back("disconnect");
      // A later call then announces the callees afresh, and each reflected port starts again with
      // a key frame at number 0.
      m_present.clear();
      m_reflectedVideo.clear();
      if (relaying) leaveRelay(request, elsewhere);
      break;
    default:
      break;
  }
  // Pings, disconnections and requests without a case of their own end here.
  return defaultAnswer(*request.message);
}

// Builds the replies under m_lock and sends them after it, back to the sender from the socket its
// media came in on.
void FakeMediaServer::reflect(const ReceivedMedia& media, const Datagram& datagram) {
  std::vector<Media> replies;
  {
    std::lock_guard lock(m_lock);
    if (media.audio) {
      Media reply{.number = m_reflectedAudio, .payload = media.payload};
      m_reflectedAudio = (m_reflectedAudio + 1) % kNumberWrap;
      if (media.talking) {
        // Two callees present give {0, 1}; a silent client gets its audio back with nobody
        // talking.
        for (uint32_t index = 0; index < m_present.size(); ++index) reply.talking.push_back(index);
      }
      replies.push_back(std::move(reply));
      m_conferenceLog.push_back("audio " + std::to_string(media.payload.size()));
    } else {
      const bool keyFrame = (media.flags & 1) != 0;
      for (uint16_t port = 0; port < m_granted; ++port) {
        const auto started = m_reflectedVideo.find(static_cast<uint8_t>(port));
        // A port has started once it has an entry in the map. For an ordinary frame, a key frame
        // and another ordinary one, the port sends nothing, then number 0, then 1.
        if (started == m_reflectedVideo.end() && !keyFrame) continue;
        // Creates the entry at 0 on the first key frame. The reply copies the number before it is
        // advanced.
        uint32_t& number = m_reflectedVideo[static_cast<uint8_t>(port)];
        replies.push_back(
            {.number = number, .payload = media.payload, .port = static_cast<uint8_t>(port), .flags = media.flags});
        number = (number + 1) % kNumberWrap;
        m_conferenceLog.push_back("video " + std::to_string(port) + " " + std::to_string(media.payload.size()));
      }
    }
  }
  // These log lines came after the notification in handle(), so those waiting for them need
  // another.
  m_changed.notify_all();
  for (const Media& reply : replies) {
    if (media.audio) {
      sendAudio(reply, datagram.sender, datagram.socket);
    } else {
      sendVideo(reply, datagram.sender, datagram.socket);
    }
  }
}

}  // namespace testing_support

namespace testing_support {

// The pointer goes into m_participants and is good only while m_lock is held. A participant not
// yet authenticated has no address and can't match.
FakeMediaServer::Participant* FakeMediaServer::participantAt(const ZenPeerAddress& address) {
  for (Participant& participant : m_participants) {
    if (participant.address && *participant.address == address) return &participant;
  }
  return nullptr;
}

bool FakeMediaServer::authenticate(const Credentials& given, const Datagram& request) {
  for (Participant& participant : m_participants) {
    const Credentials& expected = participant.credentials;
    if (given.login != expected.login || given.password != expected.password || given.sessionId != expected.sessionId)
      continue;
    // A participant that comes back from another address leaves its former one.
    if (participant.address && !(*participant.address == request.sender)) participant = {.credentials = expected};
    // Authenticating again from the same address keeps presence, ports and numbers, so a repeated
    // copy does no harm to a running call.
    participant.address = request.sender;
    participant.socket = request.socket;
    // A participant reset above has no receiver and gets a fresh one, without fragments or numbers
    // from its former address.
    if (!participant.receiver) participant.receiver = std::make_shared<MediaPeer>(*this);
    return true;
  }
  return false;
}

uint16_t FakeMediaServer::grantVideos(const Datagram& request, uint16_t asked,
                                      std::vector<std::shared_ptr<MCUMsg>>& then, std::vector<Outgoing>& elsewhere) {
  Participant* asking = participantAt(request.sender);
  if (!asking) {
    m_conferenceLog.push_back("videos " + std::to_string(asked) + " 0");
    return 0;
  }
  asking->granted = m_conference->grant.value_or(std::min(asked, kMostVideos));
  // Presences and relayed media for this participant leave from the socket it last authenticated
  // or asked for videos on.
  asking->socket = request.socket;
  m_conferenceLog.push_back("videos " + std::to_string(asked) + " " + std::to_string(asking->granted));
  // Only the first request announces the participant; later ones just change its grant.
  if (asking->present) return asking->granted;
  asking->present = true;
  const std::string& arriving = asking->credentials.login;
  MCUNameList others;
  // If A is present when B asks, A is sent a presence naming B, and B one naming A. A present
  // participant has an address, as both are set and reset together on these paths, so it can be
  // dereferenced.
  for (const Participant& other : m_participants) {
    if (&other == asking || !other.present) continue;
    others.push_back(other.credentials.login);
    m_conferenceLog.push_back("present " + other.credentials.login);
    elsewhere.push_back(
        {flagAndNames(MCUPresent::kTypeId, ++m_ownSeq, true, {arriving}), *other.address, other.socket});
    m_conferenceLog.push_back("present " + arriving);
  }
  if (!others.empty()) then.push_back(flagAndNames(MCUPresent::kTypeId, ++m_ownSeq, true, others));
  return asking->granted;
}

void FakeMediaServer::leaveRelay(const Datagram& request, std::vector<Outgoing>& elsewhere) {
  Participant* leaving = participantAt(request.sender);
  if (!leaving) return;
  const bool wasPresent = leaving->present;
  // Copied because the reset below clears the rest of the participant, including its address;
  // media from there is then ignored until it authenticates again.
  const std::string login = leaving->credentials.login;
  *leaving = {.credentials = leaving->credentials};
  // The others were not told of a participant that never became present, so they need no absence
  // either.
  if (!wasPresent) return;
  for (const Participant& other : m_participants) {
    if (!other.present) continue;
    elsewhere.push_back({flagAndNames(MCUPresent::kTypeId, ++m_ownSeq, false, {login}), *other.address, other.socket});
    m_conferenceLog.push_back("absent " + login);
  }
}

void FakeMediaServer::relay(const ReceivedMedia& media, const Datagram& datagram) {
  // Holds its own copy of the address and socket, as the participants may change once the lock is
  // released.
  struct Send {
    Media media;
    ZenPeerAddress to;
    Socket from;
  };
  std::vector<Send> sends;
  {
    std::lock_guard lock(m_lock);
    const Participant* sender = participantAt(datagram.sender);
    // Media from an unbound address, or from a participant that has not asked for videos yet,
    // stops here.
    if (!sender || !sender->present) return;
    const std::string& login = sender->credentials.login;
    for (Participant& receiver : m_participants) {
      if (&receiver == sender || !receiver.present) continue;
      const std::string to = " to " + receiver.credentials.login;
      if (media.audio) {
        Media reply{.number = receiver.audioNumber, .payload = media.payload};
        // Numbers run separately for each receiver, so one that joins late still starts at 0.
        receiver.audioNumber = (receiver.audioNumber + 1) % kNumberWrap;
        // The receiver's only other participant is the sender, its participant 0.
        if (media.talking) reply.talking.push_back(0);
        sends.push_back({std::move(reply), *receiver.address, receiver.socket});
        m_conferenceLog.push_back("audio " + std::to_string(media.payload.size()) + to);
        continue;
      }
      const bool keyFrame = (media.flags & 1) != 0;
      for (const auto& [port, shown] : receiver.shown) {
        // The port must show this sender and lie within the current grant. If the grant falls from
        // 4 to 2, ports 2 and 3 stay in the map but get no more frames.
        if (shown != login || port >= receiver.granted) continue;
        const auto started = receiver.videoNumbers.find(port);
        // As in reflect(), a port starts with a key frame, here tracked for each receiver and
        // port.
        if (started == receiver.videoNumbers.end() && !keyFrame) continue;
        uint32_t& number = receiver.videoNumbers[port];
        sends.push_back({{.number = number, .payload = media.payload, .port = port, .flags = media.flags},
                         *receiver.address,
                         receiver.socket});
        number = (number + 1) % kNumberWrap;
        m_conferenceLog.push_back("video " + std::to_string(port) + " " + std::to_string(media.payload.size()) + to);
      }
    }
  }
  m_changed.notify_all();
  for (const Send& send : sends) {
    if (media.audio) {
      sendAudio(send.media, send.to, send.from);
    } else {
      sendVideo(send.media, send.to, send.from);
    }
  }
}

}  // namespace testing_support
