#include "FragmentedPacketHelper.h"

#include "PacketManager.h"
#include "ZenHelpers.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The ring must hold the room of a packet filled in place this many times over.
constexpr uint64_t kRingShareForRoom = 8;

// A quarter more fragments than a packet joined before had, as the packets of a stream vary in size.
uint32_t roomGuess(uint32_t joinedFragments) {
  return std::min<uint32_t>(joinedFragments + joinedFragments / 4 + 1, FragmentedPacketHelper::kMaxFragments);
}

}  // namespace

FragmentedPacketHelper::FragmentedPacketHelper() = default;

FragmentedPacketHelper::~FragmentedPacketHelper() = default;

void FragmentedPacketHelper::setManager(PacketManager& manager) { m_manager = &manager; }

void FragmentedPacketHelper::addPacket(const DatagramFragment& fragment) {
  const uint8_t index = fragment.index;
  if (m_count > 0 && fragment.number != m_number) clear();

  if (m_slots[index].data && !dropOverwritten()) {
    // A repeat has the held fragment's length and bytes. The held chunk's bytes past its length are what an
    // earlier datagram left there: a longer fragment that matches them is another fragment.
    const Fragment& held = m_slots[index];
    if (fragment.length == held.length && std::memcmp(fragment.data, held.data, fragment.length) == 0) return;
    clear();
  }
  if (m_count == 0) {
    m_number = fragment.number;
    m_oldest = fragment.slice();
  } else if (uint32_t{index} > m_expected - 1u) {
    // Past the last fragment once that is held; until then m_expected - 1 wraps round to the largest unsigned.
    m_manager->countReceiveDrop(kDropAfterLast, "packet " + std::to_string(m_number));
    clear();
    return;
  }

  Fragment& slot = m_slots[index];
  slot = Fragment{fragment.data, fragment.length, static_cast<uint16_t>(fragment.headerLength)};
  m_payloadLength += slot.payloadLength();
  ++m_count;
  m_slotsInUse = std::max<uint16_t>(m_slotsInUse, static_cast<uint16_t>(index + 1));
  if (fragment.last) {
    if (m_expected > 0) {
      m_manager->countReceiveDrop(kDropSecondLast, "packet " + std::to_string(m_number));
      clear();
      return;
    }
    m_expected = static_cast<uint16_t>(index + 1);
  }
  place(index);
}

void FragmentedPacketHelper::place(uint8_t index) {
  if (m_inPlaceAbandoned) return;
  const Fragment& slot = m_slots[index];
  const bool last = index + 1 == m_expected;
  if (!last && m_fragmentPayload == 0) {
    m_fragmentPayload = slot.payloadLength();
    m_fragmentHeaderLength = slot.headerLength;
    m_fragmentFirstByte = slot.data[0];
    // Nothing to lay out by.
    if (m_fragmentPayload == 0) {
      abandonInPlace();
      return;
    }
  }
  if (m_joinedPayload == nullptr) {
    reserveJoined();
    return;
  }
  // Gone with the fragments before it, if the ring came round: they are dropped when the packet is joined.
  if (!m_joinedSlice.isLive() || !fitsLayout(index)) {
    abandonInPlace();
    return;
  }
  if (!fitsRoom(index) && !growJoined()) return;
  copyIntoJoined(index);
}

void FragmentedPacketHelper::reserveJoined() {
  if (m_fragmentPayload == 0 || !m_mayTakeRoom) return;
  // Guessed from the packet joined before, and twice that guess at most, also when room must be made again.
  const uint32_t guess = roomGuess(m_previousFragments);
  m_roomLimit = static_cast<uint16_t>(std::min<uint32_t>(2 * guess, kMaxFragments));
  // Long and short packets may alternate (the layers of a video stream): room for the one before that when it was
  // longer, so that the packet is not made again and moved.
  const uint32_t room = std::max(guess, std::min<uint32_t>(roomGuess(m_earlierFragments), m_roomLimit));
  // Without the last fragment, the highest one held is followed by one more.
  const uint32_t fragments = m_expected > 0 ? m_expected : std::max<uint32_t>(room, m_slotsInUse + 1u);
  if (fragments > m_roomLimit) {
    abandonInPlace();
    return;
  }
  // Room is taken ahead for one packet per packet joined, so a peer makes the ring come round no faster than by
  // sending whole packets.
  m_mayTakeRoom = false;
  if (!takeRoom(fragments)) return;
  for (uint16_t i = 0; i < m_slotsInUse; ++i) {
    if (!m_slots[i].data) continue;
    const auto index = static_cast<uint8_t>(i);
    if (!fitsLayout(index) || !fitsRoom(index)) {
      abandonInPlace();
      return;
    }
    copyIntoJoined(index);
  }
}

bool FragmentedPacketHelper::growJoined() {
  const uint32_t fragments = m_expected > 0 ? m_expected : m_roomLimit;
  if (fragments <= m_joinedFragments || fragments > m_roomLimit || (m_expected == 0 && m_slotsInUse >= fragments)) {
    abandonInPlace();
    return false;
  }
  // Once.
  m_roomLimit = 0;
  return takeRoom(fragments);
}

bool FragmentedPacketHelper::takeRoom(uint32_t fragments) {
  // Taken early, the room shortens the held fragments' life in the ring: only where the ring holds it many times
  // over.
  const uint64_t size = uint64_t{m_fragmentHeaderLength} + uint64_t{fragments} * m_fragmentPayload;
  if (size * kRingShareForRoom > m_manager->getReceiveRing().getSize()) {
    abandonInPlace();
    return false;
  }
  std::shared_ptr<MultiplexDatagramPacket> before = std::move(m_joined);
  m_joinedPayload = nullptr;
  m_joined = m_manager->createAssembledPacket(m_fragmentFirstByte, static_cast<uint32_t>(size));
  // The whole packet's header is the fragment header without its index byte.
  m_joinedPayload = m_joined->getData() + m_fragmentHeaderLength - 1;
  m_joinedSlice = m_joined->getRingSlice();
  // Taking the room may have made the ring hand out the held fragments' bytes again, or those of the room before
  // when the fragments lie outside the ring.
  if (dropOverwritten()) return false;
  if (before) {
    if (!before->isLive()) {
      abandonInPlace();
      return false;
    }
    std::memcpy(m_joinedPayload, before->getData() + m_fragmentHeaderLength - 1, m_joinedFragments * m_fragmentPayload);
  }
  m_joinedFragments = static_cast<uint16_t>(fragments);
  return true;
}

bool FragmentedPacketHelper::fitsLayout(uint8_t index) const {
  const Fragment& slot = m_slots[index];
  // The packet's class comes from the version and type.
  if (slot.headerLength != m_fragmentHeaderLength || !first_byte::sameClass(slot.data[0], m_fragmentFirstByte))
    return false;
  return index + 1 == m_expected || slot.payloadLength() == m_fragmentPayload;
}

bool FragmentedPacketHelper::fitsRoom(uint8_t index) const {
  return uint64_t{index} * m_fragmentPayload + m_slots[index].payloadLength() <=
         uint64_t{m_joinedFragments} * m_fragmentPayload;
}

void FragmentedPacketHelper::copyIntoJoined(uint8_t index) {
  const Fragment& slot = m_slots[index];
  std::memcpy(m_joinedPayload + uint64_t{index} * m_fragmentPayload, slot.payload(), slot.payloadLength());
}

void FragmentedPacketHelper::abandonInPlace() {
  dropJoined();
  m_inPlaceAbandoned = true;
}

void FragmentedPacketHelper::dropJoined() {
  m_joined.reset();
  m_joinedPayload = nullptr;
}

void FragmentedPacketHelper::clear() {
  std::fill_n(m_slots.begin(), m_slotsInUse, Fragment{});
  m_count = 0;
  m_expected = 0;
  m_slotsInUse = 0;
  m_payloadLength = 0;
  dropJoined();
  m_joinedFragments = 0;
  m_roomLimit = 0;
  m_fragmentPayload = 0;
  m_fragmentHeaderLength = 0;
  m_inPlaceAbandoned = false;
}

std::shared_ptr<MultiplexDatagramPacket> FragmentedPacketHelper::assemble() {
  if (isIncomplete() || dropOverwritten()) return nullptr;
  const Fragment& first = m_slots[0];
  // Fragments received outside the ring say nothing of the ring's coming round over the packet.
  std::shared_ptr<MultiplexDatagramPacket> joined = std::move(m_joined);
  const bool copied = joined && joined->isLive();
  if (!copied) {
    joined = makeJoined();
    if (!joined) return nullptr;
  }
  // Number, port and flags or talking bitmap: the header between byte 0 and the fragment index.
  std::memcpy(joined->getData() + 1, first.data + 1, first.headerLength - 2);
  if (!copied) {
    uint8_t* out = joined->getPayload();
    for (uint16_t i = 0; i < m_expected; ++i) {
      const Fragment& fragment = m_slots[i];
      std::memcpy(out, fragment.payload(), fragment.payloadLength());
      out += fragment.payloadLength();
    }
  }
  joined->setLength(joined->headerLength() + m_payloadLength);
  m_earlierFragments = m_previousFragments;
  m_previousFragments = m_expected;
  m_mayTakeRoom = true;
  clear();
  return joined;
}

std::shared_ptr<MultiplexDatagramPacket> FragmentedPacketHelper::makeJoined() {
  const Fragment& first = m_slots[0];
  std::shared_ptr<MultiplexDatagramPacket> joined;
  try {
    joined = m_manager->createAssembledPacket(first.data[0], first.headerLength + m_payloadLength);
  } catch (...) {
    clear();
    throw;
  }
  // A ring too small for the packet and its fragments at once has just handed out the fragments' bytes.
  if (!m_oldest.isLive()) {
    m_manager->noteReceiveDrop(
        PacketManager::kDropRingTooSmall,
        formatString("Receive ring too small to join packet %u", static_cast<unsigned>(m_number)));
    clear();
    return nullptr;
  }
  return joined;
}

bool FragmentedPacketHelper::dropOverwritten() {
  if (m_count == 0 || m_oldest.isLive()) return false;
  m_manager->noteReceiveDrop(
      PacketManager::kDropFragmentsOverwritten,
      formatString("Dropping the fragments of packet %u: the receive ring has handed out their bytes again",
                   static_cast<unsigned>(m_number)));
  clear();
  return true;
}
