#pragma once

#include "Interruptible.h"
#include "ZenCriticalSection.h"
#include "ZenEvent.h"

#include <cstdint>
#include <vector>

// A byte ring between one producer thread, which receives straight into the free space (reserve, then
// commit), and one consumer thread, which reads exact counts and blocks until they are there. The storage
// grows when the producer finds it full, up to a maximum capacity.
class ZenAsyncInputBuffer : public virtual Interruptible {
 public:
  static constexpr uint64_t DEFAULT_MAXIMUM_CAPACITY = 64 * 1024 * 1024;

  // The maximum is raised to the initial capacity when it is smaller.
  explicit ZenAsyncInputBuffer(uint64_t capacity, uint64_t maximumCapacity = DEFAULT_MAXIMUM_CAPACITY);
  ~ZenAsyncInputBuffer() override;
  ZenAsyncInputBuffer(const ZenAsyncInputBuffer&) = delete;
  ZenAsyncInputBuffer& operator=(const ZenAsyncInputBuffer&) = delete;

  // Producer: locks the buffer and offers the contiguous free region where the next bytes go; a length of 0
  // offers no room (the stream ended and the buffer is full, or the buffer is full at its maximum capacity).
  // The lock stays held until commit, which must follow every reserve.
  void reserve(unsigned char*& region, uint64_t& length);
  // Producer: adds the n bytes written into the reserved region (0 when nothing came, or the stream
  // ended), unlocks and wakes the reader.
  void commit(uint64_t n);

  // Consumer: waits until n bytes are held and takes them. Throws std::logic_error "read operation
  // interrupted" when it would have to wait after an interrupt, and std::length_error at once when n exceeds
  // the maximum capacity, as the buffer can never hold that many bytes.
  void read(void* destination, uint64_t n);

  uint64_t available() const;
  bool isEmpty() const;
  // True while the buffer is full and may not grow any more; reserve then offers no room and logs it.
  bool reachedMaximumCapacity() const;

  void interrupt() override;
  bool isInterrupted() const override;

 protected:
  // Called each time a read is about to block.
  virtual void onWait();

 private:
  uint64_t wrap(uint64_t position) const { return capacity ? position % capacity : 0; }
  // Enlarges a full storage by up to `wanted` bytes within the maximum; returns the bytes added.
  uint64_t grow(uint64_t wanted);

  std::vector<unsigned char> data;
  uint64_t capacity;
  const uint64_t maximumCapacity;
  uint64_t readPos = 0;
  uint64_t writePos = 0;
  uint64_t count = 0;
  bool lastCommitEmpty = false;
  bool maximumReported = false;  // the refusal was logged; cleared once room is offered again
  ZenEvent dataReady;
  ZenCriticalSection bufferLock;
};
