#include "PacketReorderHelper.h"

#include "PacketManager.h"
#include "ZenHelpers.h"

#include <algorithm>

namespace {

constexpr int64_t kNumberWrap = 65536;
// Version-0 numbers are 32 bits wide: the window's wrap rules hold at their own width, so a forward jump beyond
// the 16-bit window resynchronises the stream instead of reading as late for ever.
constexpr int64_t kVersion0NumberWrap = int64_t{1} << 32;
// A fragment helper whose packet is this far from a new fragment's holds a stale, unfinished packet.
constexpr uint64_t kStaleDistance = 5;

}  // namespace

uint64_t sequenceDistance(int64_t a, int64_t b) {
  const uint64_t d = a > b ? static_cast<uint64_t>(a - b) : static_cast<uint64_t>(b - a);
  // Unsigned: above 65536 the wrapped distance turns huge and d itself is taken.
  return std::min<uint64_t>(d, kNumberWrap - d);
}

bool sequenceBefore(int64_t a, int64_t b) {
  int64_t d = b - a;
  if (d > -kNumberWrap / 2 && d < kNumberWrap / 2) return d >= 1;
  d += a >= b ? kNumberWrap : -kNumberWrap;
  return d >= 1;
}

PacketReorderHelper::PacketReorderHelper() { m_ready.reserve(kMaxHeld + 2); }

PacketReorderHelper::~PacketReorderHelper() = default;

void PacketReorderHelper::attach(PacketManager& manager) {
  m_manager = &manager;
  for (FragmentedPacketHelper& helper : m_helpers) {
    helper.clear();
    helper.setManager(manager);
  }
}

FragmentedPacketHelper& PacketReorderHelper::searchHelper(int64_t number) {
  if (m_fresh) {
    m_fresh = false;
    return m_helpers[0];
  }
  for (FragmentedPacketHelper& helper : m_helpers)
    if (helper.holdsPacket(number)) return helper;

  FragmentedPacketHelper* candidate = nullptr;
  for (FragmentedPacketHelper& helper : m_helpers) {
    if (!helper.isEmpty() && sequenceDistance(helper.getNumber(), number) >= kStaleDistance) helper.clear();
    if (candidate == nullptr && helper.isEmpty()) candidate = &helper;
  }
  if (candidate != nullptr) return *candidate;

  // Every helper holds a packet close by: give up the farthest, the lowest helper on a tie.
  FragmentedPacketHelper* farthest = &m_helpers[0];
  for (FragmentedPacketHelper& helper : m_helpers)
    if (sequenceDistance(helper.getNumber(), number) > sequenceDistance(farthest->getNumber(), number))
      farthest = &helper;
  farthest->clear();
  return *farthest;
}

void PacketReorderHelper::add(std::shared_ptr<MultiplexDatagramPacket> packet) {
  const int64_t number = packet->getNumber();
  // A whole packet far from the last fragment shows that every unfinished packet is stale.
  if (!m_fresh && sequenceDistance(number, m_lastFragmentNumber) >= kStaleDistance) {
    clearHelpers();
    m_fresh = true;
  }

  if (!m_ordering) {
    // 1 to 4 behind the last released: from now on the window rules apply; this one is dropped.
    if (static_cast<uint64_t>(m_last - number - 1) <= 3) {
      m_ordering = true;
      return;
    }
    release(std::move(packet), number);
    m_last = number;
    return;
  }
  const int64_t wrap = packet->getVersion() == 0 ? kVersion0NumberWrap : kNumberWrap;
  order(std::move(packet), number, wrap);
}

bool PacketReorderHelper::addJoined(FragmentedPacketHelper& helper) {
  std::shared_ptr<MultiplexDatagramPacket> joined = helper.assemble();
  if (!joined) return false;
  add(std::move(joined));
  return true;
}

std::shared_ptr<MultiplexDatagramPacket> PacketReorderHelper::next() {
  if (m_readyFront == m_ready.size()) return nullptr;
  std::shared_ptr<MultiplexDatagramPacket> packet = std::move(m_ready[m_readyFront++]);
  if (m_readyFront == m_ready.size()) {
    m_ready.clear();
    m_readyFront = 0;
  }
  return packet;
}

void PacketReorderHelper::order(std::shared_ptr<MultiplexDatagramPacket> packet, int64_t number, int64_t wrap) {
  for (;;) {
    const int64_t a = number - m_last;
    // Early, 2 to 5 ahead (also across the wrap): wait for the gap before it.
    if (a >= 2 && a <= 5) {
      m_gap = std::max(m_gap, a - 1);
      hold(std::move(packet), number);
      return;
    }
    if (a >= 2 - wrap && a <= 5 - wrap) {
      m_gap = std::max(m_gap, a + wrap - 1);
      hold(std::move(packet), number);
      return;
    }
    // Late.
    if ((a >= -14 && a <= -1) || a >= wrap - 14) return;
    if (m_gap == 0) {
      release(std::move(packet), number);
      m_last = number;
      return;
    }
    // Far off: the stream has moved on; what was held is given up.
    if ((a >= 15 && a <= wrap - 16) || (a >= 16 - wrap && a <= -15)) {
      for (size_t i = 0; i < m_heldCount; ++i) m_held[i].packet.reset();
      m_heldCount = 0;
      release(std::move(packet), number);
      m_last = number;
      m_gap = 0;
      return;
    }
    if (a == 1 || a == 1 - wrap) {
      if (m_gap == static_cast<int64_t>(m_heldCount)) {
        // Every hole is filled: the packet and all held ones go out in order (a repeat of a held number is not).
        bool released = false;
        for (size_t i = 0; i < m_heldCount; ++i) {
          Held& held = m_held[i];
          if (!released && held.number == number) released = true;
          if (!released && sequenceBefore(number, held.number)) {
            release(std::move(packet), number);
            released = true;
          }
          release(std::move(held.packet), held.number);
          m_last = held.number;
        }
        if (!released) {
          release(std::move(packet), number);
          m_last = number;
        }
        m_heldCount = 0;
        m_gap = 0;
        return;
      }
      release(std::move(packet), number);
      m_last = number;
      // The gap can count more than is held once holes were given up; with nothing left there is nothing to wait
      // for.
      if (m_heldCount == 0) {
        m_gap = 0;
        return;
      }
      Held earliest = takeEarliest();
      --m_gap;
      packet = std::move(earliest.packet);
      number = earliest.number;
      continue;
    }
    // Anything else: give up the first hole, and try the same packet again.
    if (m_heldCount == 0) {
      release(std::move(packet), number);
      m_last = number;
      m_gap = 0;
      return;
    }
    Held earliest = takeEarliest();
    const int64_t ahead = earliest.number - m_last;
    m_gap -= ahead <= 0 ? ahead + wrap - 1 : ahead - 1;
    m_last = earliest.number;
    release(std::move(earliest.packet), earliest.number);
  }
}

void PacketReorderHelper::hold(std::shared_ptr<MultiplexDatagramPacket> packet, int64_t number) {
  const auto heldEnd = m_held.begin() + static_cast<std::ptrdiff_t>(m_heldCount);
  if (std::any_of(m_held.begin(), heldEnd, [number](const Held& held) { return held.number == number; })) return;
  if (m_heldCount == kMaxHeld) return;
  const auto position =
      std::find_if(m_held.begin(), heldEnd, [number](const Held& held) { return sequenceBefore(number, held.number); });
  std::move_backward(position, heldEnd, heldEnd + 1);
  *position = Held{number, std::move(packet)};
  ++m_heldCount;
}

PacketReorderHelper::Held PacketReorderHelper::takeEarliest() {
  Held earliest = std::move(m_held[0]);
  const auto heldEnd = m_held.begin() + static_cast<std::ptrdiff_t>(m_heldCount);
  std::move(m_held.begin() + 1, heldEnd, m_held.begin());
  --m_heldCount;
  m_held[m_heldCount].packet.reset();
  return earliest;
}

void PacketReorderHelper::release(std::shared_ptr<MultiplexDatagramPacket> packet, int64_t number) {
  if (!packet->isLive()) {
    m_manager->noteReceiveDrop(PacketManager::kDropPacketOverwritten,
                               formatString("Dropping packet %u: the receive ring has handed out its bytes again",
                                            static_cast<unsigned>(number)));
    return;
  }
  m_ready.push_back(std::move(packet));
}

void PacketReorderHelper::clearHelpers() {
  for (FragmentedPacketHelper& helper : m_helpers) helper.clear();
}
