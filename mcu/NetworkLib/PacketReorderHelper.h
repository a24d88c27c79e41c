#pragma once

#include "FragmentedPacketHelper.h"
#include "MultiplexDatagramPacket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PacketManager;

// Distance between two packet numbers on the 16-bit circle: |a - b| or 65536 - |a - b|, whichever is smaller, and
// |a - b| itself when that exceeds 65536 (32-bit numbers of version 0).
uint64_t sequenceDistance(int64_t a, int64_t b);
// Whether a comes before b with 16-bit numbers that wrap: 65535 precedes 0, and of two numbers exactly 32768
// apart the larger comes first.
bool sequenceBefore(int64_t a, int64_t b);

// The receive context of one media stream (the audio stream, or the video of one port). It rejoins fragmented
// packets, up to four at a time, and releases whole packets in number order through a short window: late packets
// are dropped, early ones held until the gap before them fills, and a gap is given up when later packets press.
// There are no timers: every decision is taken when a packet arrives.
//
// Ordering starts off: packets are released as they come until the first one that is 1 to 4 numbers behind the
// last released; that one is dropped and the window rules apply from then on. Held packets and fragments are
// views into the manager's receive ring: one whose bytes the ring has handed out again is dropped, never
// released. Used by one thread only; storage is fixed, so adding a packet allocates nothing.
class PacketReorderHelper {
 public:
  static constexpr size_t kFragmentHelpers = 4;
  // Version-1 numbers are never held more than 5 apart; the rest of the room is for version-0 numbers that the
  // 16-bit wrap rules spread out. A packet that finds it full is dropped.
  static constexpr size_t kMaxHeld = 8;

  PacketReorderHelper();
  ~PacketReorderHelper();

  PacketReorderHelper(const PacketReorderHelper&) = delete;
  PacketReorderHelper& operator=(const PacketReorderHelper&) = delete;

  // Empties the fragment helpers and makes the manager their owner.
  void attach(PacketManager& manager);
  // The fragment helper for a fragment of the packet with that number: the one that holds the packet, else an
  // empty one after stale packets (5 or more numbers away) are given up, else the one whose packet is farthest
  // away, emptied. Inline, as every fragment comes through here.
  FragmentedPacketHelper& selectHelper(int64_t number) {
    uint8_t& remembered = m_helperByNumber[static_cast<uint64_t>(number) % kFragmentHelpers];
    // At most one helper holds a packet: the one remembered, when it does, is the one the search would find.
    if (m_helpers[remembered].holdsPacket(number)) return m_helpers[remembered];
    FragmentedPacketHelper& helper = searchHelper(number);
    remembered = static_cast<uint8_t>(&helper - m_helpers.data());
    return helper;
  }
  // Takes one received whole packet; what it releases waits for next.
  void add(std::shared_ptr<MultiplexDatagramPacket> packet);
  // Takes one received fragment: the context holds a view of its bytes, which lie in the receive ring. True when
  // the fragment completed a packet, which went on to add: only then may next have packets.
  bool addFragment(const DatagramFragment& fragment) {
    m_lastFragmentNumber = fragment.number;
    FragmentedPacketHelper& helper = selectHelper(m_lastFragmentNumber);
    helper.addPacket(fragment);
    return !helper.isIncomplete() && addJoined(helper);
  }
  // The oldest released packet, removed, or empty. Drain it after every add and every addFragment that is true.
  std::shared_ptr<MultiplexDatagramPacket> next();

 private:
  struct Held {
    int64_t number;
    std::shared_ptr<MultiplexDatagramPacket> packet;
  };

  // selectHelper without the remembered helpers.
  FragmentedPacketHelper& searchHelper(int64_t number);
  // Joins the complete packet of the helper and adds it; false when it could not be joined.
  bool addJoined(FragmentedPacketHelper& helper);
  // The window rules for a whole packet with ordering on; wrap is where the stream's numbers wrap.
  void order(std::shared_ptr<MultiplexDatagramPacket> packet, int64_t number, int64_t wrap);
  // Holds a packet in number order, unless one of that number is held or there is no room.
  void hold(std::shared_ptr<MultiplexDatagramPacket> packet, int64_t number);
  Held takeEarliest();
  // Queues a packet for next; one whose bytes the receive ring has handed out again is dropped. The number is
  // passed, as such a packet's own bytes must not be read.
  void release(std::shared_ptr<MultiplexDatagramPacket> packet, int64_t number);
  void clearHelpers();

  // The index of the helper last chosen for a number, by the number modulo the helpers. The fragments of two
  // packets shuffled together find theirs with one test that holds, instead of a search whose first test is a coin
  // toss.
  std::array<uint8_t, kFragmentHelpers> m_helperByNumber{};
  // Every helper was emptied for staleness: the next fragment goes straight to helper 0.
  bool m_fresh = true;
  int64_t m_lastFragmentNumber = 0;
  std::array<FragmentedPacketHelper, kFragmentHelpers> m_helpers;
  // Counts the packets dropped here; set by attach.
  PacketManager* m_manager = nullptr;
  // Early packets in sequenceBefore order.
  std::array<Held, kMaxHeld> m_held;
  size_t m_heldCount = 0;
  // Released packets from m_readyFront on; emptied when drained, so its room is reused.
  std::vector<std::shared_ptr<MultiplexDatagramPacket>> m_ready;
  size_t m_readyFront = 0;
  int64_t m_last = -1;
  // The highest held number minus last minus 1, as the rules count it.
  int64_t m_gap = 0;
  bool m_ordering = false;
};
