#pragma once

#include <cstddef>

// The bytes that operator new hands out on the calling thread while a DecodedBytes lives (frees not subtracted):
// what a decoded frame takes, for the rows that report it beside the frame's size. The program's operator new
// counts them (DecodedBytes.cpp) and passes every request on to malloc, so the allocator in force still serves it.
class DecodedBytes {
 public:
  DecodedBytes();
  ~DecodedBytes();
  DecodedBytes(const DecodedBytes&) = delete;
  DecodedBytes& operator=(const DecodedBytes&) = delete;

  size_t count() const;
};
