#pragma once

#include "DatagramFragment.h"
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
//
// A fragment is held as a view of its bytes, not as a packet: they lie in the receive ring, like the bytes of a
// held packet, and no fragment leaves the helper, so holding one allocates nothing. Whether the ring has handed
// the bytes out again is asked where they are read: on comparing a repeat and on joining.
class FragmentedPacketHelper {
 public:
  static constexpr size_t kMaxFragments = 256;

  FragmentedPacketHelper();
  ~FragmentedPacketHelper();

  FragmentedPacketHelper(const FragmentedPacketHelper&) = delete;
  FragmentedPacketHelper& operator=(const FragmentedPacketHelper&) = delete;

  // The manager that makes the joined packets.
  void setManager(PacketManager& manager);

  // Holds a view of a fragment's bytes, which must stay where they are until the ring comes back to them. A
  // repeated fragment is ignored; a different one at the same index starts the packet again with it; a fragment
  // above the last one and a second last fragment give the packet up, with a warning.
  void addPacket(const DatagramFragment& fragment);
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
  // incomplete or the ring has handed out the bytes of a fragment again. Empties the helper. Throws
  // std::overflow_error when the receive ring cannot hold the packet.
  std::shared_ptr<MultiplexDatagramPacket> assemble();

 private:
  // A held fragment's bytes, of which those past the header are payload; no bytes in an empty slot.
  struct Fragment {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t headerLength = 0;

    const uint8_t* payload() const { return data + headerLength; }
    uint32_t payloadLength() const { return length > headerLength ? length - headerLength : 0; }
  };

  // Releases the fragments when the receive ring has handed the bytes of the oldest one out again; true then.
  bool dropOverwritten();

  PacketManager* m_manager = nullptr;
  int64_t m_number = -1;
  uint16_t m_count = 0;
  // Index of the last fragment plus 1, once it is held.
  uint16_t m_expected = 0;
  // One past the highest slot filled since the last clear, so clearing touches no more slots than it must.
  uint16_t m_slotsInUse = 0;
  // Where the fragment held first lies, whose bytes the ring reaches first.
  RingSlice m_oldest;
  // The payload bytes of the held fragments, summed as they come.
  uint32_t m_payloadLength = 0;
  std::array<Fragment, kMaxFragments> m_slots;
};
