#pragma once

#include "CircularBuffer.h"
#include "NetworkOutputPin.h"
#include "PacketManager.h"

#include <cstdint>

// The output pin of the video received on one port. It keeps at most a short backlog, and for streams with
// temporal compression it keeps nothing from a loss gap, a backlog thrown away among them, until the next key frame.
class VideoOutputPin : public NetworkOutputPin {
 public:
  static constexpr size_t kMaxQueued = 6;
  // The longest frame the packet manager hands up: its most fragments, each at most one receive chunk.
  static constexpr uint32_t kMaxFrameLength = PacketManager::kMaxFragments * CircularBuffer::kDefaultChunkSize;
  // What DecideBufferSize asks for: buffers of the longest frame.
  static constexpr int32_t kBufferCount = 5;
  static constexpr int32_t kBufferSize = static_cast<int32_t>(kMaxFrameLength);

  // Reports the stream's bitmap header to the filter's listener and takes a sample of one image, or of the
  // longest frame when the image is larger: the declaration comes from the other side, and a frame can be no
  // longer. Without a listener it does neither. Without a media type it reports nothing and drops every frame.
  VideoOutputPin(NetworkFilter* filter, uint32_t port, const CMediaType* mediaType);

  ResultCode Deliver(IMediaSample* sample) override;
  ResultCode DecideBufferSize(IBufferAllocator* allocator, AllocatorProperties* properties) override;
  ResultCode checkMajorType(const Guid& majorType) const override;

  uint32_t getPort() const { return m_port; }

 protected:
  bool OnPacketReceived(const MediaFrame& frame) override;
  ResultCode FillBuffer(IMediaSample* sample, const MediaFrame& frame) override;
  void clearSync() override { m_inSync = false; }

 private:
  uint32_t m_port;
  bool m_inSync = false;
};
