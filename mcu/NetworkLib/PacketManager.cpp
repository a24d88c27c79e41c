/*
 * Turns received datagrams into typed packets and splits large outgoing packets into fragments. On
 * receipt, byte 0 selects a handler; control packets go straight to controlPacketReceived, while
 * audio and video pass through reorder contexts first when reordering is on. On sending, callers
 * create a packet in the send ring, fill it and pass it to send, which hands it to sendPacket
 * whole or in pieces. Packet bytes lie in two rings that reuse their space, so packets record
 * their slice. Separate locks guard the size limit, send allocation and the drop counts.
 */
#include "PacketManager.h"

#include "ZenHelpers.h"
#include "ZenLog.h"

#include <cstring>
#include <stdexcept>

namespace {

// Below this payload per fragment the slice arithmetic of send no longer stays within the fragment buffer.
constexpr uint32_t kMinFragmentPayload = 256;

// Byte 0 of a version-1 video fragment, with the more-fragments bit set.
constexpr uint8_t kVideoFragmentFirstByte = first_byte::compose(DatagramType::Video, true, true, 1);

}  // namespace

// Gives every packet class the same function signature, so that kFactories can hold them in one
// table.
template <class Packet>
std::shared_ptr<MultiplexDatagramPacket> PacketManager::makePacket(uint8_t* slice, uint32_t size) {
  return std::make_shared<Packet>(slice, size);
}

// Indexed by version, type and whether the fragment layout is wanted. The rows follow the values
// of DatagramType: Control 0, Video 1, Audio 2. Invalid (3) has no row, so it must be kept out
// before indexing.
const PacketManager::PacketFactory PacketManager::kFactories[2][3][2] = {
    {{makePacket<CtrlDatagramPacket>, makePacket<CtrlDatagramPacket>},
     {makePacket<VideoDatagramPacketV0>, makePacket<VideoDatagramPacketV0>},
     {makePacket<AudioDatagramPacketV0>, makePacket<AudioDatagramPacketV0>}},
    {{makePacket<CtrlDatagramPacket>, makePacket<CtrlDatagramPacket>},
     {makePacket<VideoDatagramPacketV1NoFragment>, makePacket<VideoDatagramPacketV1Fragment>},
     {makePacket<AudioDatagramPacketV1NoFragment>, makePacket<AudioDatagramPacketV1Fragment>}},
};

// Version 0 has no fragment layout: bit 3 makes no difference there.
const PacketManager::ReceiveHandler PacketManager::kReceiveHandlers[2][3][2] = {
    {{&PacketManager::receiveControl<CtrlDatagramPacket>, &PacketManager::receiveControl<CtrlDatagramPacket>},
     {&PacketManager::receiveVideo<VideoDatagramPacketV0>, &PacketManager::receiveVideo<VideoDatagramPacketV0>},
     {&PacketManager::receiveAudio<AudioDatagramPacketV0>, &PacketManager::receiveAudio<AudioDatagramPacketV0>}},
    {{&PacketManager::receiveControl<CtrlDatagramPacket>, &PacketManager::receiveControl<CtrlDatagramPacket>},
     {&PacketManager::receiveVideo<VideoDatagramPacketV1NoFragment>,
      &PacketManager::receiveVideoFragment<VideoDatagramPacketV1Fragment>},
     {&PacketManager::receiveAudio<AudioDatagramPacketV1NoFragment>,
      &PacketManager::receiveAudioFragment<AudioDatagramPacketV1Fragment>}},
};

// The reorder contexts are attached even when reordering is off; the two flags are looked at again
// for each packet.
PacketManager::PacketManager(size_t receiveRingSize, size_t sendRingSize, bool reorderVideo, bool reorderAudio)
    : m_reorderVideo(reorderVideo),
      m_reorderAudio(reorderAudio),
      m_receiveRing(receiveRingSize),
      m_sendRing(sendRingSize) {
  m_audioContext.attach(*this);
  for (PacketReorderHelper& context : m_videoContexts) context.attach(*this);
}

PacketManager::~PacketManager() = default;

// Waits for sends in progress, since send holds the same lock shared until its last fragment is
// out.
void PacketManager::setMaxPacketSize(uint16_t size) {
  std::unique_lock<std::shared_mutex> guard(m_sizeLock);
  m_maxPacketSize = size;
}

uint16_t PacketManager::getMaxPacketSize() {
  std::shared_lock<std::shared_mutex> guard(m_sizeLock);
  return m_maxPacketSize;
}

// The unchecked cast holds because the audio row of kFactories makes only audio packets; the same
// goes for video and control below.
std::shared_ptr<AudioDatagramPacket> PacketManager::createAudioPacket(uint8_t version, uint32_t size) {
  return std::static_pointer_cast<AudioDatagramPacket>(createSendPacket(version, DatagramType::Audio, false, size));
}

std::shared_ptr<VideoDatagramPacket> PacketManager::createVideoPacket(uint8_t version, uint32_t size) {
  return std::static_pointer_cast<VideoDatagramPacket>(createSendPacket(version, DatagramType::Video, false, size));
}

std::shared_ptr<CtrlDatagramPacket> PacketManager::createCtrlPacket(uint8_t version, uint32_t size) {
  auto packet =
      std::static_pointer_cast<CtrlDatagramPacket>(createSendPacket(version, DatagramType::Control, false, size));
  // Both versions use the same control class, so the factory cannot tell the packet its version;
  // it is written into byte 0 here.
  packet->setVersion(version);
  return packet;
}

// Makes the empty packet into which received fragments are joined. It takes version and type from
// a fragment's first byte but always uses the layout without fragments, hence the last index 0.
// The bytes come from the receive ring, and no lock is taken here around that allocation.
std::shared_ptr<MultiplexDatagramPacket> PacketManager::createAssembledPacket(uint8_t fragmentFirstByte,
                                                                              uint32_t size) {
  const uint8_t version = first_byte::version(fragmentFirstByte);
  const DatagramType type = first_byte::type(fragmentFirstByte);
  if (version > first_byte::kMaxVersion || type == DatagramType::Invalid)
    throw DatagramException(
        formatString("No packet format of version %u and type %u", version, static_cast<unsigned>(type)));
  uint8_t* slice = m_receiveRing.allocate(size);
  auto packet = kFactories[version][static_cast<uint8_t>(type)][0](slice, size);
  packet->setRingSlice(m_receiveRing, m_receiveRing.positionOf(slice));
  return packet;
}

void PacketManager::receive(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender) {
  // Byte 0 is read next, so an empty datagram has to leave here.
  if (datagram.getLength() == 0) return;
  const uint8_t firstByte = datagram.getData()[0];
  // Most datagrams are fragments of video packets: they go straight to the handler the table holds for them.
  if (first_byte::withMoreFragments(firstByte) == kVideoFragmentFirstByte) {
    // Both 0x1D (more fragments follow) and 0x19 (the last fragment) get here, because the
    // comparison sets the more-fragments bit first.
    receiveVideoFragment<VideoDatagramPacketV1Fragment>(datagram, sender);
    return;
  }
  // Keeps the table lookup below in range: version 0 or 1, type 0 to 2. Anything else is counted
  // as a drop with its sender.
  if (!first_byte::isValid(firstByte)) {
    countReceiveDrop(kDropInvalidFirstByte,
                     formatString("%s, version: %u, packet type: %u", sourceOf(sender).c_str(),
                                  first_byte::version(firstByte), static_cast<unsigned>(first_byte::type(firstByte))));
    return;
  }
  const ReceiveHandler handler =
      kReceiveHandlers[first_byte::version(firstByte)][static_cast<uint8_t>(first_byte::type(firstByte))]
                      [first_byte::fragmentFormat(firstByte) ? 1 : 0];
  (this->*handler)(datagram, sender);
}

// The four drop functions share m_receiveDrops and touch it only under m_dropLock.
void PacketManager::countReceiveDrop(const char* cause, const std::string& source) {
  std::lock_guard<std::mutex> guard(m_dropLock);
  m_receiveDrops.count(cause, source);
}

void PacketManager::noteReceiveDrop(const char* cause, const std::string& line) {
  std::lock_guard<std::mutex> guard(m_dropLock);
  m_receiveDrops.note(cause, ZEN_LOG_WARNING, line);
}

uint64_t PacketManager::receiveDropCount(const char* cause) {
  std::lock_guard<std::mutex> guard(m_dropLock);
  return m_receiveDrops.total(cause);
}

void PacketManager::reportReceiveDrops() {
  std::lock_guard<std::mutex> guard(m_dropLock);
  m_receiveDrops.reportDue();
}

std::string PacketManager::sourceOf(const ZenPeerAddress& sender) {
  return ZenInet(sender).toString() + ":" + std::to_string(sender.getPort());
}

// Sends the packet whole if it fits or may not be split, even when it is over the limit; otherwise
// in fragments. The shared lock lets several threads send at once but is held during sendPacket,
// so an implementation of that must not call setMaxPacketSize or getMaxPacketSize on the same
// thread.
void PacketManager::send(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer) {
  std::shared_lock<std::shared_mutex> guard(m_sizeLock);
  if (packet->getLength() <= m_maxPacketSize || !packet->isFragmentable()) {
    sendPacket(packet, peer);
    return;
  }
  sendFragments(*packet, peer, m_maxPacketSize);
}

// Bytes outside the receive ring get no slice, and such a packet then always counts as live.
void PacketManager::recordReceiveSlice(MultiplexDatagramPacket& packet) const {
  if (m_receiveRing.contains(packet.getData()))
    packet.setRingSlice(m_receiveRing, m_receiveRing.positionOf(packet.getData()));
}

template <class Packet>
std::shared_ptr<Packet> PacketManager::makeReceived(const MultiplexDatagramPacket& datagram) {
  // The new packet shares the datagram's bytes but not its slice record, which is why the slice is
  // looked up again.
  auto packet = std::make_shared<Packet>(datagram);
  recordReceiveSlice(*packet);
  return packet;
}

// Control packets skip the reordering and are the only ones handed on with their sender.
template <class Packet>
void PacketManager::receiveControl(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender) {
  controlPacketReceived(makeReceived<Packet>(datagram), sender);
}

template <class Packet>
void PacketManager::receiveVideo(const MultiplexDatagramPacket& datagram, const ZenPeerAddress&) {
  deliverVideo(makeReceived<Packet>(datagram));
}

template <class Packet>
void PacketManager::receiveAudio(const MultiplexDatagramPacket& datagram, const ZenPeerAddress&) {
  deliverAudio(makeReceived<Packet>(datagram));
}

template <class Packet>
DatagramFragment PacketManager::readFragment(const MultiplexDatagramPacket& datagram) const {
  DatagramFragment fragment = Packet::readFragment(datagram);
  // The static reader of the packet class knows no ring, so it is filled in here.
  fragment.ring = &m_receiveRing;
  return fragment;
}

template <class Packet>
void PacketManager::receiveVideoFragment(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender) {
  // Without reordering nobody joins fragments here: each one is delivered as a packet of its own.
  if (!m_reorderVideo) {
    receiveVideo<Packet>(datagram, sender);
    return;
  }
  // Reads the fields without creating a packet object, which keeps the most frequent path cheap.
  const DatagramFragment fragment = readFragment<Packet>(datagram);
  const uint8_t port = Packet::portOf(fragment.data);
  // The port indexes m_videoContexts, so one beyond the array is dropped.
  if (port >= kVideoContexts) return;
  PacketReorderHelper& context = m_videoContexts[port];
  // Only when addFragment returns true is there a reason to look for packets to release.
  if (context.addFragment(fragment)) releaseVideo(context);
}

template <class Packet>
void PacketManager::receiveAudioFragment(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender) {
  if (!m_reorderAudio) {
    receiveAudio<Packet>(datagram, sender);
    return;
  }
  if (m_audioContext.addFragment(readFragment<Packet>(datagram))) releaseAudio();
}

// Only the version is checked, so type must not be Invalid; callers pass a fixed type or that of
// an existing packet.
std::shared_ptr<MultiplexDatagramPacket> PacketManager::createSendPacket(uint8_t version, DatagramType type,
                                                                         bool fragment, uint32_t size) {
  if (version > first_byte::kMaxVersion)
    throw DatagramException(formatString("No packet format of version %u", version));
  uint8_t* slice;
  uint64_t position;
  {
    // Allocation and position are taken under one lock, so that no other sender's allocation comes
    // between them and the position belongs to this slice.
    std::lock_guard<std::mutex> guard(m_creationMutex);
    slice = m_sendRing.allocate(size);
    position = m_sendRing.positionOf(slice);
  }
  auto packet = kFactories[version][static_cast<uint8_t>(type)][fragment ? 1 : 0](slice, size);
  packet->setRingSlice(m_sendRing, position);
  return packet;
}

// Takes complete packets. With reordering on, each port has its own context, so a gap on one port
// does not hold up another.
void PacketManager::deliverVideo(std::shared_ptr<VideoDatagramPacket> packet) {
  if (!m_reorderVideo) {
    videoPacketReceived(packet);
    return;
  }
  const uint8_t port = packet->getPort();
  if (port >= kVideoContexts) return;
  PacketReorderHelper& context = m_videoContexts[port];
  context.add(std::move(packet));
  releaseVideo(context);
}

void PacketManager::deliverAudio(std::shared_ptr<AudioDatagramPacket> packet) {
  if (!m_reorderAudio) {
    audioPacketReceived(packet);
    return;
  }
  m_audioContext.add(std::move(packet));
  releaseAudio();
}

// Loops until next returns null, because one arrival may complete a run of packets that were
// waiting.
void PacketManager::releaseVideo(PacketReorderHelper& context) {
  // A video context holds video packets only: a joined packet has the type of its fragments.
  while (std::shared_ptr<MultiplexDatagramPacket> ready = context.next())
    videoPacketReceived(std::static_pointer_cast<VideoDatagramPacket>(std::move(ready)));
}

// All audio shares one context, unlike video with one for each port.
void PacketManager::releaseAudio() {
  while (std::shared_ptr<MultiplexDatagramPacket> ready = m_audioContext.next())
    audioPacketReceived(std::static_pointer_cast<AudioDatagramPacket>(std::move(ready)));
}

// Splits the payload into nearly equal slices, each behind a copy of the packet's header plus a
// fragment index. If the limit is too small or the fragments too many, it logs an error and sends
// nothing of the packet.
void PacketManager::sendFragments(const MultiplexDatagramPacket& packet, const ZenPeerAddress& peer,
                                  uint16_t maxPacketSize) {
  const uint32_t payloadLength = packet.getPayloadLength();
  const uint32_t headerLength = packet.headerLength();
  // The packet's header and the fragment index.
  const uint32_t fragmentHeaderLength = headerLength + 1;
  // With a 9-byte header the fragment header is 10 bytes, so the smallest limit accepted is 267,
  // which leaves exactly 256 for payload.
  if (maxPacketSize < fragmentHeaderLength + 1 + kMinFragmentPayload) {
    ZENLOG(ZEN_LOG_ERROR, "Maximum packet size %u too small to fragment packet %u", maxPacketSize, packet.getNumber());
    return;
  }
  // Fragments of at most maxPacketSize - 1 bytes; the division below gives the last index.
  const uint32_t fragmentRoom = maxPacketSize - 1 - fragmentHeaderLength;
  // With a limit of 1200 and a 9-byte header the room is 1189, so 3000 bytes give last index 2,
  // that is three fragments. An exact multiple such as 2378 also gives 2, one fragment more than
  // strictly needed.
  const uint32_t lastIndex = payloadLength / fragmentRoom;
  if (lastIndex >= kMaxFragments) {
    ZENLOG(ZEN_LOG_ERROR, "Too many fragments to send (%u) for packet %u, decrease video quality", lastIndex,
           packet.getNumber());
    return;
  }

  // One buffer for every fragment of the packet.
  std::shared_ptr<MultiplexDatagramPacket> fragment =
      createSendPacket(packet.getVersion(), packet.getType(), true, maxPacketSize);
  // A ring too small for the packet and the fragment buffer at once has just handed out the packet's bytes.
  if (!packet.isLive()) throw std::overflow_error("Circular buffer overflow");
  // Number, port and flags or talking bitmap.
  std::memcpy(fragment->getData() + 1, packet.getData() + 1, headerLength - 1);

  const uint8_t* payload = packet.getPayload();
  // The added 1 makes up for the rounding down: 3000 / 3 + 1 = 1001. As payloadLength is below
  // fragmentRoom * (lastIndex + 1), a slice never exceeds fragmentRoom.
  const uint32_t sliceLength = payloadLength / (lastIndex + 1) + 1;
  // Every round overwrites the same buffer, so sendPacket must be finished with the bytes when it
  // returns.
  for (uint32_t index = 0; index < lastIndex; ++index) {
    fragment->setFragmentIndex(static_cast<uint8_t>(index));
    std::memcpy(fragment->getPayload(), payload + sliceLength * index, sliceLength);
    fragment->setLength(fragmentHeaderLength + sliceLength);
    sendPacket(fragment, peer);
  }
  fragment->setFragmentIndex(static_cast<uint8_t>(lastIndex));
  // Tells the receiver that no further fragment of this packet follows.
  fragment->setMoreFragments(false);
  // The last fragment takes what is left: 3000 - 2 * 1001 = 998 bytes.
  const uint32_t lastLength = payloadLength - sliceLength * lastIndex;
  std::memcpy(fragment->getPayload(), payload + payloadLength - lastLength, lastLength);
  fragment->setLength(fragmentHeaderLength + lastLength);
  sendPacket(fragment, peer);
}
