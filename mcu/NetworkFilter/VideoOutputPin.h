#pragma once

#include "NetworkOutputPin.h"

#include <cstdint>

// The output pin of the video received on one port. It keeps at most a short backlog, and for streams with
// temporal compression it keeps nothing from a loss gap until the next key frame.
class VideoOutputPin : public NetworkOutputPin {
 public:
  static constexpr size_t kMaxQueued = 6;

  // Reports the stream's bitmap header to the filter's listener and takes a sample of one image; without a
  // listener it does neither. Without a media type it reports nothing and drops every frame.
  VideoOutputPin(NetworkFilter* filter, uint32_t port, const CMediaType* mediaType);

  ResultCode Deliver(IMediaSample* sample) override;

  uint32_t getPort() const { return m_port; }

 protected:
  bool OnPacketReceived(const MediaFrame& frame) override;
  ResultCode FillBuffer(IMediaSample* sample, const MediaFrame& frame) override;
  void clearSync() override { m_inSync = false; }

 private:
  uint32_t m_port;
  bool m_inSync = false;
};
