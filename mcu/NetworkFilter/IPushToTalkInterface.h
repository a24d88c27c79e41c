#pragma once

#include "IUnknown.h"
#include "ResultCode.h"

#include <cstdint>

// The push-to-talk state: a key code the filter only keeps, and a flag that mutes the microphone while set.
class IPushToTalkInterface : public IUnknown {
 public:
  virtual ResultCode SetPushToTalkKey(int32_t key) = 0;
  virtual ResultCode GetPushToTalkKey(int32_t* key) = 0;
  virtual ResultCode SetPushToTalkMute(bool muted) = 0;
  virtual ResultCode GetPushToTalkMute(uint8_t* muted) = 0;
};
