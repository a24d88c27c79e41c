#pragma once

#include <cstddef>

// Counts the bytes the calling thread allocates while a counter lives, through the sanitizers' allocation hooks:
// a test shows with it that a refused input never took the memory its values would have needed. Available in
// the AddressSanitizer and ThreadSanitizer builds only (see available()).
namespace testing_support {

class AllocationCounter {
 public:
  // Whether the build can count: a test skips itself when not.
  static bool available();

  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Bytes of every block allocated since the counter was made, frees not subtracted: an upper bound of the peak.
  size_t allocatedBytes() const;

  // Bytes of the blocks of every thread allocated and not yet freed, so that a test sees how many copies of a large
  // value are alive at a moment; 0 where the build cannot count.
  static size_t liveBytes();
};

}  // namespace testing_support
