#pragma once

#include "DatagramFragment.h"
#include "MultiplexDatagramPacket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class PacketManager;

// Rejoins the fragments of one packet. Fragment i waits in slot i until the last fragment (the one without the
// more-fragments bit) and every fragment below it are held; assemble then hands out one whole packet, made by the
// manager over its receive ring, with their payloads in index order. A fragment of another packet gives the
// unfinished one up. Used by one thread only.
//
// A fragment is held as a view of its bytes, not as a packet: they lie in the receive ring, like the bytes of a
// held packet, and no fragment leaves the helper, so holding one costs no allocation. Whether the ring has handed
// the bytes out again is asked where they are read: on comparing a repeat and on joining.
//
// Senders cut a packet into fragments of one payload size but the last, which is shorter. Once that size and
// the number of fragments (from the last fragment, or guessed from the packets joined before) are known, the
// whole packet is made at once and each fragment's payload copied to index x size as it arrives, while its bytes
// are still in the cache; a packet longer than guessed gets room once more, the fragments copied so far moving
// with it. A fragment that does not fit that layout (another size, another header, an index past the room) leaves
// the packet to be joined from the held views when it is complete, as without the guess.
class alignas(64) FragmentedPacketHelper {
 public:
  static constexpr size_t kMaxFragments = 256;
  // The causes under which the manager counts the packets given up for a fragment that does not fit.
  static constexpr const char* kDropAfterLast = "Received a fragment after the last packet";
  static constexpr const char* kDropSecondLast = "Already received the last fragment for packet";

  FragmentedPacketHelper();
  ~FragmentedPacketHelper();

  FragmentedPacketHelper(const FragmentedPacketHelper&) = delete;
  FragmentedPacketHelper& operator=(const FragmentedPacketHelper&) = delete;

  // The manager that makes the joined packets.
  void setManager(PacketManager& manager);

  // Holds a view of a fragment's bytes, which must stay where they are until the ring comes back to them, and
  // copies its payload into the whole packet when that is made already (it takes a slice of the receive ring). A
  // repeated fragment is ignored; a different one at the same index starts the packet again with it; a fragment
  // above the last one and a second last fragment give the packet up, counted as a drop by the manager.
  void addPacket(const DatagramFragment& fragment);
  // Releases every fragment; the number stays.
  void clear();

  bool isEmpty() const { return m_count == 0; }
  // Holds fragments of the packet with that number.
  bool holdsPacket(int64_t number) const { return m_count > 0 && m_number == number; }
  // The number of the packet in reassembly, -1 before the first fragment.
  int64_t getNumber() const { return m_number; }
  // Complete means: the last fragment and every fragment below it are held, and nothing else.
  bool isIncomplete() const {
    // Each fragment held fills a slot of its own, so m_count of them below m_expected fill every one. One test
    // instead of three: whether the last fragment is held is a coin toss for each fragment of two packets shuffled
    // together, which a branch on it would mispredict.
    return (m_expected == 0) | (m_count != m_expected) | (m_slotsInUse != m_expected);
  }
  // The joined packet, with the whole layout of the fragments' version and type, or empty when the packet is
  // incomplete or the ring has handed out the bytes of a fragment again. Empties the helper. Throws
  // std::overflow_error when the receive ring cannot hold the packet.
  std::shared_ptr<MultiplexDatagramPacket> assemble();

 private:
  // A held fragment's bytes, of which those past the header are payload; no bytes in an empty slot. A header is a
  // few bytes long: narrower than the length, it is not copied together with it as one wide word, a read that
  // would wait for the two separate writes of the fragment just read off the datagram.
  struct Fragment {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint16_t headerLength = 0;

    const uint8_t* payload() const { return data + headerLength; }
    uint32_t payloadLength() const { return length > headerLength ? length - headerLength : 0; }
  };

  // Releases the fragments when the receive ring has handed the bytes of the oldest one out again; true then.
  bool dropOverwritten();
  // Copies a fragment just held into the whole packet when the layout allows, making the packet first when its
  // size can be told.
  void place(uint8_t index);
  // Makes the whole packet for the known or guessed number of fragments and copies the held ones into it.
  void reserveJoined();
  // Makes room again, once, for more fragments than guessed; false when the packet is left to the join at the end
  // or its fragments were released.
  bool growJoined();
  // Makes the whole packet with room for that many fragments, keeping what the packet before it holds; false when
  // the packet is left to the join at the end or taking the room released the fragments.
  bool takeRoom(uint32_t fragments);
  // A held fragment of the packet's header, class and fragment size (the last one of any size).
  bool fitsLayout(uint8_t index) const;
  bool fitsRoom(uint8_t index) const;
  void copyIntoJoined(uint8_t index);
  // Leaves the packet to be joined from the views.
  void abandonInPlace();
  // Lets go of the whole packet made so far, and of its room.
  void dropJoined();
  // The whole packet for the held fragments, made now; empty, with the fragments released, when making it handed
  // out their bytes again.
  std::shared_ptr<MultiplexDatagramPacket> makeJoined();

  // What every fragment reads comes first, within the helper's first cache line (the helper is aligned to one):
  // between two fragments, the copies of their bytes push bookkeeping out of the cache.
  int64_t m_number = -1;
  uint16_t m_count = 0;
  // Index of the last fragment plus 1, once it is held.
  uint16_t m_expected = 0;
  // One past the highest slot filled since the last clear, so clearing touches no more slots than it must.
  uint16_t m_slotsInUse = 0;
  uint8_t m_fragmentFirstByte = 0;
  // A fragment did not fit the layout: the packet is joined from the views.
  bool m_inPlaceAbandoned = false;
  // The payload bytes of the held fragments, summed as they come.
  uint32_t m_payloadLength = 0;
  // Of every fragment but the last, and the fragments' header length, from the first fragment that is not last.
  uint32_t m_fragmentPayload = 0;
  uint32_t m_fragmentHeaderLength = 0;
  uint16_t m_joinedFragments = 0;
  // The most fragments room may be made for in this packet, once room was taken; 0 once made again.
  uint16_t m_roomLimit = 0;
  // The whole packet's payload room and the ring slice it lies in, beside the packet so that copying a fragment
  // does not go through it; no room while there is no packet.
  uint8_t* m_joinedPayload = nullptr;
  RingSlice m_joinedSlice;
  // The whole packet the fragments are copied into as they come, once made; its payload room is
  // m_joinedFragments x m_fragmentPayload bytes.
  std::shared_ptr<MultiplexDatagramPacket> m_joined;
  // Where the fragment held first lies, whose bytes the ring reaches first.
  RingSlice m_oldest;
  PacketManager* m_manager = nullptr;
  // The number of fragments of the packet joined last and of the one joined before it, for guessing the next one's.
  uint16_t m_previousFragments = 0;
  uint16_t m_earlierFragments = 0;
  // A packet was joined since room was last taken by a guess.
  bool m_mayTakeRoom = false;
  std::array<Fragment, kMaxFragments> m_slots;
};
