#pragma once

#include "MultiplexDatagramPacket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class PacketManager;

// Rejoins the fragments of one packet. Fragment i waits in slot i until the last fragment (the one without the
// more-fragments bit) and every fragment below it are held; assemble then copies their payloads, in index order,
// into one whole packet that the manager makes over its receive ring. A fragment of another packet gives the
// unfinished one up. Used by one thread only.
class FragmentedPacketHelper {
 public:
  static constexpr size_t kMaxFragments = 256;

  FragmentedPacketHelper();
  ~FragmentedPacketHelper();

  FragmentedPacketHelper(const FragmentedPacketHelper&) = delete;
  FragmentedPacketHelper& operator=(const FragmentedPacketHelper&) = delete;

  // The manager that makes the joined packets.
  void setManager(PacketManager& manager);

  // Holds a fragment. A repeated fragment is ignored; a different one at the same index starts the packet again
  // with it; a fragment above the last one and a second last fragment give the packet up, with a warning.
  void addPacket(std::shared_ptr<MultiplexDatagramPacket> fragment);
  // Releases every fragment; the number stays.
  void clear();

  bool isEmpty() const { return m_count == 0; }
  // Holds fragments of the packet with that number.
  bool holdsPacket(int64_t number) const { return m_count > 0 && m_number == number; }
  // The number of the packet in reassembly, -1 before the first fragment.
  int64_t getNumber() const { return m_number; }
  // Complete means: the last fragment and every fragment below it are held, and nothing else.
  bool isIncomplete() const;
  // The joined packet, with the whole layout of the fragments' version and type, or empty when the packet is
  // incomplete. Empties the helper. Throws std::overflow_error when the receive ring cannot hold the packet.
  std::shared_ptr<MultiplexDatagramPacket> assemble();

 private:
  // Releases the fragments when the receive ring has handed the bytes of the oldest one out again.
  void dropOverwritten();

  PacketManager* m_manager = nullptr;
  int64_t m_number = -1;
  uint16_t m_count = 0;
  // Index of the last fragment plus 1, once it is held.
  uint16_t m_expected = 0;
  // One past the highest slot filled since the last clear, so clearing touches no more slots than it must.
  uint16_t m_slotsInUse = 0;
  // The slot of the fragment held first, whose bytes the ring reaches first.
  uint8_t m_oldestSlot = 0;
  // The payload bytes of the held fragments, summed as they come: the fragments' objects are touched once more
  // only to copy them.
  uint32_t m_payloadLength = 0;
  std::array<std::shared_ptr<MultiplexDatagramPacket>, kMaxFragments> m_slots;
};
