#include "VideoOutputPin.h"

#include "BitmapHeader.h"
#include "NetworkFilter.h"
#include "PacketReorderHelper.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <optional>

VideoOutputPin::VideoOutputPin(NetworkFilter* filter, uint32_t port, const CMediaType* mediaType)
    : NetworkOutputPin("Video Output", filter, mediaType, kMaxQueued), m_port(port) {
  if (!hasMediaType()) return;
  const std::optional<BitmapHeader> header = BitmapHeader::read(*mediaType);
  const bool listened = filter->callListener([&](NetworkFilterListener& listener) {
    if (header) listener.onVideoStream(static_cast<uint8_t>(port), *header);
  });
  if (!listened) return;
  if (!header) {
    ZENLOG(ZEN_LOG_ERROR, "Format 0x%x not supported", mediaType->formatType.data1);
    return;
  }
  if (header->imageSize != 0) makeSample(std::min(header->imageSize, kMaxFrameLength));
}

bool VideoOutputPin::OnPacketReceived(const MediaFrame& frame) {
  if (!hasMediaType()) return false;
  const bool backlogThrownAway = queue().size() > kMaxQueued;
  if (backlogThrownAway) queue().clear();
  if (pinMediaType().temporalCompression == 0) return true;
  uint16_t tolerance = 0;
  filter()->GetVideoLossTolerance(&tolerance);
  if (frame.keyFrame) {
    m_inSync = true;
  } else if (backlogThrownAway) {
    // The frames thrown away are a loss gap the numbers do not show: the next ones refer to pictures never decoded.
    m_inSync = false;
  } else if (m_inSync) {
    // With no last number every distance is too large.
    const int64_t last = lastPacketNumber();
    m_inSync = last >= 0 && sequenceDistance(frame.number, last) <= static_cast<uint64_t>(tolerance) + 1;
  }
  return m_inSync;
}

// The bytes past the frame are left as they are: the sample's length bounds what the listener reads, so the
// work per frame is the frame's own, whatever the declared image.
ResultCode VideoOutputPin::FillBuffer(IMediaSample* sample, const MediaFrame& frame) {
  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  if (frame.datagramLength > sample->GetSize()) {
    noteDrop("video longer than the sample", ZEN_LOG_ERROR,
             formatString("Unable to fill video output buffer, video size %u and buffer size %u", frame.datagramLength,
                          sample->GetSize()));
    return S_FALSE;
  }
  copyFrame(sample, data, frame, frame.keyFrame, frame.flag1, frame.flag2);
  return S_OK;
}

ResultCode VideoOutputPin::Deliver(IMediaSample* sample) {
  if (sample == nullptr) return S_OK;
  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  filter()->callListener([&](NetworkFilterListener& listener) {
    listener.onReceiveVideoBuffer(static_cast<uint8_t>(m_port), data, static_cast<int32_t>(sample->GetLength()),
                                  sample->IsSync() == S_OK);
  });
  return S_OK;
}

ResultCode VideoOutputPin::DecideBufferSize(IBufferAllocator* allocator, AllocatorProperties* properties) {
  if (properties == nullptr) return E_FAIL;
  properties->bufferCount = kBufferCount;
  properties->bufferSize = kBufferSize;
  properties->alignment = 1;
  properties->prefix = 0;
  return askForBuffers(allocator, properties, "cbBuffer too small for video");
}

ResultCode VideoOutputPin::checkMajorType(const Guid& majorType) const {
  return majorType == MAJOR_VIDEO ? S_OK : S_FALSE;
}
