/*
 * Moves bytes from a receiving thread to a reading one through a ring guarded by one lock. The
 * producer holds that lock from reserve to commit, so no read can touch the ring while bytes
 * arrive in it; commit then signals dataReady. A read that lacks bytes sleeps on that event
 * without the lock and checks the count again after each wake-up. The ring grows inside reserve,
 * and only when it is full.
 */
#include "ZenAsyncInputBuffer.h"

#include "ZenHelpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

// Growth of a full buffer whose unread bytes do not wrap.
constexpr uint64_t kGrowth = 1024;

}  // namespace

// Raising the maximum to the capacity keeps the unsigned maximumCapacity - capacity in grow from
// wrapping below zero.
ZenAsyncInputBuffer::ZenAsyncInputBuffer(uint64_t capacity, uint64_t maximumCapacity)
    : data(capacity), capacity(capacity), maximumCapacity(std::max(capacity, maximumCapacity)) {}

ZenAsyncInputBuffer::~ZenAsyncInputBuffer() = default;

void ZenAsyncInputBuffer::reserve(unsigned char*& region, uint64_t& length) {
  bufferLock.lock();
  // Free space runs to the end of the storage unless the unread bytes lie after the write position.
  length = (count == 0 || writePos > readPos) ? capacity - writePos : capacity - count;
  if (length == 0 && !lastCommitEmpty) {
    length = grow(readPos != 0 ? readPos : kGrowth);
    if (length == 0 && !maximumReported) {
      ZENLOG(ZEN_LOG_WARNING, "Input buffer full at its maximum capacity of %llu bytes",
             static_cast<unsigned long long>(maximumCapacity));
      maximumReported = true;
    }
  }
  if (length != 0) maximumReported = false;
  // Taken after grow, as the resize may move the storage and grow changes writePos.
  region = data.data() + writePos;
}

// Expects a full ring, where writePos equals readPos. With capacity 8, readPos 3 and 2 bytes
// granted, bytes 0 and 1 go to 8 and 9, byte 2 moves to 0 and writePos becomes 1, which leaves
// bytes 1 and 2 free.
uint64_t ZenAsyncInputBuffer::grow(uint64_t wanted) {
  const uint64_t growth = std::min(wanted, maximumCapacity - capacity);
  if (growth == 0) return 0;
  data.resize(capacity + growth);
  if (readPos != 0) {
    // The unread bytes wrap: the first of the wrapped ones follow the old end, the rest move down, so
    // the free space becomes the gap just before readPos.
    std::memcpy(data.data() + capacity, data.data(), growth);
    std::memmove(data.data(), data.data() + growth, readPos - growth);
    writePos = readPos - growth;
  } else {
    writePos = capacity;
  }
  capacity += growth;
  return growth;
}

void ZenAsyncInputBuffer::commit(uint64_t n) {
  writePos = wrap(writePos + n);
  count += n;
  lastCommitEmpty = n == 0;
  // Unlocked before the signal, so that the woken reader need not wait for the lock.
  bufferLock.unlock();
  dataReady.set();
}

void ZenAsyncInputBuffer::read(void* destination, uint64_t n) {
  if (n > maximumCapacity)
    throw std::length_error(formatString("read of %llu bytes exceeds the maximum capacity of %llu bytes",
                                         static_cast<unsigned long long>(n),
                                         static_cast<unsigned long long>(maximumCapacity)));
  std::unique_lock<ZenCriticalSection> lock(bufferLock);
  while (count < n) {
    if (interrupted) throw std::logic_error("read operation interrupted");
    // The producer needs the lock to add bytes, so it is let go during the hook and the wait.
    lock.unlock();
    onWait();
    dataReady.wait(ZenEvent::NO_LIMIT);
    lock.lock();
  }
  if (n == 0) return;
  auto* target = static_cast<unsigned char*>(destination);
  // With capacity 8, readPos 6 and n 5, 2 bytes come from the end and 3 from the start, and
  // readPos becomes 11 % 8 = 3.
  const uint64_t first = std::min(n, capacity - readPos);
  std::memcpy(target, data.data() + readPos, first);
  std::memcpy(target + first, data.data(), n - first);
  readPos = wrap(readPos + n);
  count -= n;
}

uint64_t ZenAsyncInputBuffer::available() const {
  std::lock_guard<const ZenCriticalSection> guard(bufferLock);
  return count;
}

bool ZenAsyncInputBuffer::isEmpty() const { return available() == 0; }

bool ZenAsyncInputBuffer::reachedMaximumCapacity() const {
  std::lock_guard<const ZenCriticalSection> guard(bufferLock);
  return count == maximumCapacity;
}

void ZenAsyncInputBuffer::interrupt() {
  {
    // The flag is set before the signal, so that the woken reader finds it.
    std::lock_guard<ZenCriticalSection> guard(bufferLock);
    interrupted = true;
  }
  dataReady.set();
}

bool ZenAsyncInputBuffer::isInterrupted() const {
  std::lock_guard<const ZenCriticalSection> guard(bufferLock);
  return interrupted;
}

void ZenAsyncInputBuffer::onWait() {}
