#pragma once

#include "IUnknown.h"
#include "ResultCode.h"

#include <cstdint>

// One buffer of media data with its length and three flags, each S_OK when set and S_FALSE when not.
class IMediaSample : public IUnknown {
 public:
  virtual ResultCode GetPointer(uint8_t** data) = 0;
  virtual uint32_t GetLength() = 0;
  virtual ResultCode SetLength(uint32_t length) = 0;
  // A key frame for video, speech for audio.
  virtual ResultCode IsSync() = 0;
  // Sets the flag when value is exactly 1, clears it otherwise.
  virtual ResultCode SetSync(int32_t value) = 0;
  virtual ResultCode IsFlag1() = 0;
  virtual ResultCode SetFlag1(int32_t value) = 0;
  virtual ResultCode IsFlag2() = 0;
  virtual ResultCode SetFlag2(int32_t value) = 0;
  virtual ResultCode SetTimes(int64_t* start, int64_t* end) = 0;
  virtual uint32_t GetSize() = 0;
};
