#pragma once

#include "IUnknown.h"
#include "ResultCode.h"

#include <cstddef>
#include <cstdint>

// A walk over the participants of a conference, as they were when it was made.
class IEnumParticipants : public IUnknown {
 public:
  // The number of entries, in its low 8 bits.
  virtual ResultCode GetCount(uint8_t* count) = 0;
  // The next entry's name, cut to the capacity and always NUL-terminated, and its state; S_FALSE when no entry is
  // left, with nothing written.
  virtual ResultCode Next(char* name, size_t capacity, int32_t* state) = 0;
  // Back to the first entry.
  virtual ResultCode Reset() = 0;
};
