#pragma once

#include "NetworkOutputPin.h"

// The output pin of the received audio stream. It keeps no backlog: more than two waiting frames are thrown away.
class AudioOutputPin : public NetworkOutputPin {
 public:
  static constexpr size_t kMaxQueued = 2;
  // What DecideBufferSize asks for.
  static constexpr int32_t kBufferCount = 2;
  static constexpr int32_t kBufferSize = 8192;

  // Reports the stream's wave format to the filter's listener and takes a sample of one second of 16-bit audio;
  // without a listener it does neither.
  AudioOutputPin(NetworkFilter* filter, const CMediaType* mediaType);

  // Hands the frame to the listener, always as speech.
  ResultCode Deliver(IMediaSample* sample) override;
  // Two buffers of 8192 bytes.
  ResultCode DecideBufferSize(IBufferAllocator* allocator, AllocatorProperties* properties) override;
  ResultCode checkMajorType(const Guid& majorType) const override;

 protected:
  bool OnPacketReceived(const MediaFrame& frame) override;
  ResultCode FillBuffer(IMediaSample* sample, const MediaFrame& frame) override;
  void clearSync() override {}
};
