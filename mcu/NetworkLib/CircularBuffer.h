#pragma once

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A ring of bytes from which slices are handed out in order and never given back. The ring does not know which
// slices are still in use: a slice stays valid until the cursor comes back to it, so whoever keeps a view over a
// slice must be done with it before the ring has handed out about its size in further bytes.
//
// Positions count every byte the cursor has passed since construction, skipped tails included, so a slice that
// was handed out at position p is valid while position() <= p + size. Packets remember the position of their
// slice and check it (MultiplexDatagramPacket::isLive).
//
// Not locked: one thread at a time hands out slices. isLive may be asked from any thread.
class CircularBuffer {
 public:
  static constexpr uint32_t kDefaultChunkSize = 1500;

  // Allocates the ring once; its bytes are not initialised.
  explicit CircularBuffer(size_t size);
  ~CircularBuffer();

  CircularBuffer(const CircularBuffer&) = delete;
  CircularBuffer& operator=(const CircularBuffer&) = delete;

  // The next slice of n bytes, addressable whatever an earlier user of its bytes poisoned for AddressSanitizer. When
  // it does not fit before the end of the ring, the tail is skipped and the slice starts the ring again. Throws
  // std::overflow_error "Circular buffer overflow" when the ring is smaller than n. Inline: the receiving thread
  // takes a chunk per datagram.
  uint8_t* allocate(size_t n) {
    if (n > m_size - m_cursor) startLap(n);
    uint8_t* slice = m_base.get() + m_cursor;
    // Whoever filled the slice before may have poisoned the bytes it left unused, to catch reads past its data.
    ASAN_UNPOISON_MEMORY_REGION(slice, n);
    m_lastSlice = m_cursor;
    m_cursor += n;
    m_position.store(m_lapStart + m_cursor, std::memory_order_relaxed);
    return slice;
  }
  // The next chunk-sized slice.
  uint8_t* next() { return allocate(m_chunkSize); }
  // Ends the slice handed out last at end, which lies within it: the bytes from end on are handed out again by
  // the next slice. For a receiver that takes room for several datagrams and fills fewer.
  void trimLast(const uint8_t* end);

  void setChunkSize(uint32_t chunkSize) { m_chunkSize = chunkSize; }
  uint32_t getChunkSize() const { return m_chunkSize; }
  size_t getSize() const { return m_size; }

  bool contains(const uint8_t* address) const { return address >= m_base.get() && address < m_base.get() + m_size; }
  // The position at which an address of the ring was last handed out.
  uint64_t positionOf(const uint8_t* address) const {
    const auto offset = static_cast<size_t>(address - m_base.get());
    // Behind the cursor the address belongs to this lap; at or after it, to the previous one.
    if (offset < m_cursor || m_lapStart == 0) return m_lapStart + offset;
    return m_lapStart - m_size + offset;
  }
  // Whether a slice handed out at that position is still untouched by later slices.
  bool isLive(uint64_t slicePosition) const {
    return m_position.load(std::memory_order_relaxed) <= slicePosition + m_size;
  }

 private:
  // Skips the tail for a slice of n bytes that does not fit before the end of the ring.
  void startLap(size_t n);

  std::unique_ptr<uint8_t[]> m_base;
  size_t m_size;
  // Offset of the next slice, and the position of offset 0 in the current lap.
  size_t m_cursor = 0;
  // Offset of the slice handed out last.
  size_t m_lastSlice = 0;
  uint64_t m_lapStart = 0;
  // m_lapStart + m_cursor, published for isLive on other threads.
  std::atomic<uint64_t> m_position{0};
  uint32_t m_chunkSize = kDefaultChunkSize;
};

// Where bytes lie: a slice handed out at a position of a ring, or bytes of no ring (the default), which stay live.
class RingSlice {
 public:
  RingSlice() = default;
  RingSlice(const CircularBuffer& ring, uint64_t position) : m_ring(&ring), m_position(position) {}

  // False once the ring has handed the bytes out again.
  bool isLive() const { return m_ring == nullptr || m_ring->isLive(m_position); }

 private:
  const CircularBuffer* m_ring = nullptr;
  uint64_t m_position = 0;
};
