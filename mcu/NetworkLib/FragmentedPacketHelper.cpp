#include "FragmentedPacketHelper.h"

#include "PacketManager.h"
#include "ZenLog.h"

#include <algorithm>
#include <cstring>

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
    m_oldest = fragment.slice;
  } else if (m_expected > 0 && index >= m_expected) {
    ZENLOG(ZEN_LOG_WARNING, "Received a fragment after the last packet %u", static_cast<unsigned>(m_number));
    clear();
    return;
  }

  Fragment& slot = m_slots[index];
  slot = Fragment{fragment.data, fragment.length, fragment.headerLength};
  m_payloadLength += slot.payloadLength();
  ++m_count;
  m_slotsInUse = std::max<uint16_t>(m_slotsInUse, static_cast<uint16_t>(index + 1));
  if (!fragment.last) return;

  if (m_expected > 0) {
    ZENLOG(ZEN_LOG_WARNING, "Already received the last fragment for packet %u", static_cast<unsigned>(m_number));
    clear();
    return;
  }
  m_expected = static_cast<uint16_t>(index + 1);
}

void FragmentedPacketHelper::clear() {
  for (uint16_t i = 0; i < m_slotsInUse; ++i) m_slots[i] = Fragment{};
  m_count = 0;
  m_expected = 0;
  m_slotsInUse = 0;
  m_payloadLength = 0;
}

bool FragmentedPacketHelper::isIncomplete() const {
  if (m_expected == 0 || m_count != m_expected) return true;
  return std::any_of(m_slots.begin(), m_slots.begin() + m_expected, [](const Fragment& slot) { return !slot.data; });
}

std::shared_ptr<MultiplexDatagramPacket> FragmentedPacketHelper::assemble() {
  if (isIncomplete() || dropOverwritten()) return nullptr;
  const Fragment& first = m_slots[0];
  const uint32_t payloadLength = m_payloadLength;

  std::shared_ptr<MultiplexDatagramPacket> joined;
  try {
    joined = m_manager->createAssembledPacket(first.data[0], first.headerLength + payloadLength);
  } catch (...) {
    clear();
    throw;
  }
  // A ring too small for the packet and its fragments at once has just handed out the fragments' bytes.
  if (!m_oldest.isLive()) {
    ZENLOG(ZEN_LOG_WARNING, "Receive ring too small to join packet %u", static_cast<unsigned>(m_number));
    clear();
    return nullptr;
  }

  // Number, port and flags or talking bitmap; the fragment index lands where the payload then goes.
  std::memcpy(joined->getData() + 1, first.data + 1, first.headerLength - 1);
  uint8_t* out = joined->getPayload();
  for (uint16_t i = 0; i < m_expected; ++i) {
    const Fragment& fragment = m_slots[i];
    std::memcpy(out, fragment.payload(), fragment.payloadLength());
    out += fragment.payloadLength();
  }
  joined->setLength(joined->headerLength() + payloadLength);
  clear();
  return joined;
}

bool FragmentedPacketHelper::dropOverwritten() {
  if (m_count == 0 || m_oldest.isLive()) return false;
  ZENLOG(ZEN_LOG_WARNING, "Dropping the fragments of packet %u: the receive ring has handed out their bytes again",
         static_cast<unsigned>(m_number));
  clear();
  return true;
}
