#pragma once

#include "ZenDropCounter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LockableBuffer;

// A region locked in a LockableBuffer, handed back to its unlock. Empty (data null) when nothing is held.
struct LockableBufferData {
  static constexpr int32_t kNoError = 0;
  static constexpr int32_t kNoRoomToWrite = 1;
  static constexpr int32_t kNotEnoughToRead = 2;

  uint8_t* data = nullptr;
  uint64_t length = 0;
  bool write = false;
  int32_t error = kNoError;
  LockableBuffer* owner = nullptr;
};

// A named media queue: whole packets (each occupying a multiple of 16 bytes) or a run of bytes. A producer locks
// a region, fills it in place and unlocks it; a consumer locks the oldest data, reads it in place and unlocks it,
// which removes it. The mutex is held from a successful lock to its unlock, on the same thread, so nobody sees a
// half-written region; the counts are atomic so that busy tests and statistics read them without the mutex.
// Writes refused for want of room are counted and logged as summaries: a producer fed faster than its consumer
// refuses one write per input.
class LockableBuffer {
 public:
  static constexpr uint64_t kAlignment = 16;
  static constexpr uint64_t kDefaultCapacity = 2000000;

  // Packet mode with the default capacity, named after its own address.
  LockableBuffer();
  virtual ~LockableBuffer();
  LockableBuffer(const LockableBuffer&) = delete;
  LockableBuffer& operator=(const LockableBuffer&) = delete;

  // New storage of the capacity, the mode, and nothing stored. Logs the refused writes still counted.
  void reset(bool streamMode, uint64_t capacity);
  // Nothing stored; mode, capacity and storage stay. Logs the refused writes still counted.
  void clear();
  void setName(const std::string& name);

  // Stream mode: bytes stored; packet mode: exact length of the oldest packet, 0 when empty.
  uint64_t getAvailable() const { return available.load(std::memory_order_acquire); }
  // Packet mode: packets stored.
  uint64_t getCount() const { return count.load(std::memory_order_acquire); }
  uint64_t getCapacity() const;
  // True from a lock until its unlock, and while a lock that fails is being tried; read without the mutex.
  bool isLocked() const { return locked.load(std::memory_order_acquire); }

  // A region of size bytes to write (refused, and counted, when it does not fit), or the oldest size bytes to
  // read; a read of size 0 asks for the oldest packet (packet mode) or every stored byte (stream mode). A write of
  // size 0 holds nothing. When the data is not null the caller holds the buffer until it unlocks the handle.
  LockableBufferData lock(uint64_t size, bool write);
  // Commits a written region or removes a read one, and releases the buffer.
  void unlock(const LockableBufferData& handle);

 private:
  // Empties the storage and publishes the counts; the caller holds the mutex.
  void emptyLocked();
  void publishCountsLocked();
  // Clears the locked flag and releases the mutex that a lock kept.
  void releaseHold();
  uint64_t spaceFor(uint64_t size) const;

  mutable std::mutex mutex;
  bool streamMode = false;
  uint64_t capacity = 0;
  std::unique_ptr<uint8_t[]> storage;
  uint64_t stored = 0;                  // bytes from the start of the storage to the write position
  std::vector<uint64_t> packetLengths;  // exact lengths, oldest first; short, so removing the first is cheap
  std::string name;
  std::atomic<uint64_t> available{0};
  std::atomic<uint64_t> count{0};
  std::atomic<bool> locked{false};
  ZenDropCounter refusedWrites{"write"};
};
