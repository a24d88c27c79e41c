#include "LockableBuffer.h"

#include "ZenHelpers.h"
#include "ZenLog.h"

#include <cinttypes>
#include <cstring>
#include <limits>

// The storage's start must be aligned like the packets that are placed on it.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= LockableBuffer::kAlignment);

namespace {

constexpr size_t kReservedPacketLengths = 100;

}  // namespace

LockableBuffer::LockableBuffer() {
  packetLengths.reserve(kReservedPacketLengths);
  name = formatString("%p", static_cast<void*>(this));
  reset(false, kDefaultCapacity);
}

LockableBuffer::~LockableBuffer() {
  std::lock_guard<std::mutex> guard(mutex);
  storage.reset();
}

void LockableBuffer::reset(bool stream, uint64_t newCapacity) {
  std::lock_guard<std::mutex> guard(mutex);
  storage.reset();
  storage = std::make_unique_for_overwrite<uint8_t[]>(newCapacity);
  capacity = newCapacity;
  streamMode = stream;
  emptyLocked();
  refusedWrites.reportAll();
}

void LockableBuffer::clear() {
  std::lock_guard<std::mutex> guard(mutex);
  emptyLocked();
  refusedWrites.reportAll();
}

void LockableBuffer::setName(const std::string& newName) {
  std::lock_guard<std::mutex> guard(mutex);
  name = newName;
}

uint64_t LockableBuffer::getCapacity() const {
  std::lock_guard<std::mutex> guard(mutex);
  return capacity;
}

LockableBufferData LockableBuffer::lock(uint64_t size, bool write) {
  LockableBufferData handle;
  handle.length = size;
  handle.write = write;
  handle.owner = this;
  // A write of nothing would hand out, at the write position, a region as long as the data already stored.
  if (write && size == 0) return handle;

  mutex.lock();
  locked.store(true, std::memory_order_release);
  if (size == 0) handle.length = available.load(std::memory_order_relaxed);
  const uint64_t needed = spaceFor(size);
  if (write) {
    const uint64_t freeSpace = capacity - stored;
    if (freeSpace < needed) {
      // The writer's packet is refused here alone: its facts (the size asked, which names the writer through the
      // buffer's name) are this line's.
      refusedWrites.count(
          ("beyond the resting size in " + name).c_str(),
          formatString("%" PRIu64 " bytes asked, %" PRIu64 " needed, %" PRIu64 " resting", size, needed, freeSpace));
      handle.error = LockableBufferData::kNoRoomToWrite;
    } else {
      if (!streamMode) packetLengths.push_back(size);
      handle.data = storage.get() + stored;
      stored += needed;
    }
  } else if (stored < needed) {
    handle.error = LockableBufferData::kNotEnoughToRead;
  } else {
    handle.data = storage.get();
  }

  if (handle.data && handle.length != 0) return handle;
  handle.data = nullptr;
  handle.length = 0;
  releaseHold();
  return handle;
}

void LockableBuffer::unlock(const LockableBufferData& handle) {
  if (handle.owner != this) {
    ZENLOG(ZEN_LOG_ERROR, "Wrong LockableBufferData passed to unlock! (lock: %p, unlock: %p)",
           static_cast<void*>(handle.owner), static_cast<void*>(this));
    return;
  }
  if (handle.error != LockableBufferData::kNoError) {
    ZENLOG(ZEN_LOG_ERROR, "Shouldn't pass an error to unlock since buffer shouldn't be loacked! (error: %d)",
           handle.error);
    return;
  }
  // An empty handle holds nothing: there is no mutex of ours to release.
  if (!handle.data) return;

  if (!handle.write && handle.data == storage.get()) {
    const uint64_t removed = spaceFor(handle.length);
    if (!streamMode) {
      if (packetLengths.empty()) {
        ZENLOG(ZEN_LOG_WARNING, "Why empty in %s ?", name.c_str());
      } else {
        packetLengths.erase(packetLengths.begin());
      }
    }
    std::memmove(storage.get(), storage.get() + removed, stored - removed);
    stored -= removed;
  }
  publishCountsLocked();
  releaseHold();
}

// The flag is cleared before the mutex goes, so that it cannot undo the next holder's.
void LockableBuffer::releaseHold() {
  locked.store(false, std::memory_order_release);
  mutex.unlock();
}

void LockableBuffer::emptyLocked() {
  stored = 0;
  packetLengths.clear();
  publishCountsLocked();
}

void LockableBuffer::publishCountsLocked() {
  if (streamMode) {
    available.store(stored, std::memory_order_release);
  } else {
    available.store(packetLengths.empty() ? 0 : packetLengths.front(), std::memory_order_release);
  }
  count.store(packetLengths.size(), std::memory_order_release);
}

uint64_t LockableBuffer::spaceFor(uint64_t size) const {
  if (streamMode) return size;
  // A size beyond the largest multiple of the alignment fits no storage.
  constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max() & ~(kAlignment - 1);
  return size > kLargest ? kLargest : (size + kAlignment - 1) & ~(kAlignment - 1);
}
