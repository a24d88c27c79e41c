#pragma once

#include "BitmapHeader.h"
#include "IEventHandler.h"
#include "WaveFormat.h"

#include <cstdint>
#include <string>

// Receives the streams the network filter delivers. Frame bytes are the pin's own buffer, which the next frame
// overwrites: a listener copies what it keeps before it returns.
class NetworkFilterListener : public IEventHandler {
 public:
  // Once when an audio output pin is built.
  virtual void onAudioStream(const WaveFormat& format) = 0;
  // Every received audio frame, on the audio output pin's thread.
  virtual void onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool speech) = 0;
  // Once when the video output pin of that port is built.
  virtual void onVideoStream(uint8_t port, const BitmapHeader& header) = 0;
  // Every received video frame, on the thread of that port's pin.
  virtual void onReceiveVideoBuffer(uint8_t port, const uint8_t* data, int32_t length, bool keyFrame) = 0;
  // For each name of a received presence message.
  virtual void onUserStatus(const std::string& name, bool present) = 0;

 protected:
  ~NetworkFilterListener() = default;
};
