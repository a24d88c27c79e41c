#pragma once

#include "CircularBuffer.h"

#include <cstdint>

// A received fragment as reassembly takes it: its header fields, read once from the datagram by the fragment
// layout's readFragment, and a view of its bytes, which lie in a chunk of the receive ring. No packet is made for
// a fragment: only the joined packet is.
struct DatagramFragment {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t headerLength = 0;
  uint32_t number = 0;
  uint8_t index = 0;
  // No more fragments follow.
  bool last = false;
  // The ring the bytes may lie in. Where in it is worked out only when asked (see slice), as reassembly needs it for
  // the first fragment of a packet alone.
  const CircularBuffer* ring = nullptr;

  const uint8_t* payload() const { return data + headerLength; }
  // The ring slice the bytes lie in, or no slice when they are outside the ring. Valid until the ring hands out its
  // next slice: ask before making room in it.
  RingSlice slice() const {
    if (ring == nullptr || !ring->contains(data)) return RingSlice();
    return RingSlice(*ring, ring->positionOf(data));
  }
  uint32_t payloadLength() const { return length > headerLength ? length - headerLength : 0; }
};
