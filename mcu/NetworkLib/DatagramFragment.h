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
  // Where the bytes lie, when in a ring.
  RingSlice slice;

  const uint8_t* payload() const { return data + headerLength; }
  uint32_t payloadLength() const { return length > headerLength ? length - headerLength : 0; }
};
