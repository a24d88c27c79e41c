#pragma once

#include "ResultCode.h"

#include <cstdint>

// Buffers asked of an allocator, or granted by it: how many, of how many bytes, their alignment and the bytes
// kept before each.
struct AllocatorProperties {
  int32_t bufferCount = 0;
  int32_t bufferSize = 0;
  int32_t alignment = 0;
  int32_t prefix = 0;
};

// Gives out the buffers of a pin's samples.
class IBufferAllocator {
 public:
  virtual ~IBufferAllocator() = default;

  // Takes the request and writes what it grants, which may be less.
  virtual ResultCode SetProperties(const AllocatorProperties& requested, AllocatorProperties* granted) = 0;
};
