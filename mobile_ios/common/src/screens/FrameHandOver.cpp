#include "FrameHandOver.h"

#include "IVisioClient.h"

#include <algorithm>
#include <cstring>

namespace {

bool isCapturedSize(int width, int height) {
  return (width == 640 && height == 480) || (width == 320 && height == 240);
}

}  // namespace

bool FrameHandOver::pace(int64_t nowMicros, uint8_t framesPerSecond) {
  if (lastFrameMicros) {
    const int64_t elapsedMillis = (nowMicros - *lastFrameMicros) / 1000;
    const int64_t intervalMillis = framesPerSecond == 0 ? 0 : 1000 / framesPerSecond;
    if (elapsedMillis < intervalMillis) return false;
  }
  lastFrameMicros = nowMicros;
  return true;
}

bool FrameHandOver::convert(const Nv12Planes& frame, int sessionWidth, int sessionHeight, uint8_t* out,
                            size_t outSize) {
  if (!frame.luma || !frame.chroma || !isCapturedSize(frame.width, frame.height)) return false;
  if (frame.lumaBytesPerRow < static_cast<size_t>(frame.width) ||
      frame.chromaBytesPerRow < static_cast<size_t>(frame.width)) {
    return false;
  }
  int step = 0;
  if (sessionWidth == frame.width && sessionHeight == frame.height) {
    step = 1;
  } else if (sessionWidth * 2 == frame.width && sessionHeight * 2 == frame.height) {
    step = 2;
  } else {
    return false;
  }
  const size_t lumaSize = static_cast<size_t>(sessionWidth) * sessionHeight;
  if (outSize < lumaSize * 3 / 2) return false;

  uint8_t* lumaOut = out;
  uint8_t* crOut = out + lumaSize;
  uint8_t* cbOut = crOut + lumaSize / 4;
  for (int row = 0; row < sessionHeight; ++row) {
    const uint8_t* in = frame.luma + static_cast<size_t>(row) * step * frame.lumaBytesPerRow;
    if (step == 1) {
      std::memcpy(lumaOut, in, sessionWidth);
    } else {
      for (int x = 0; x < sessionWidth; ++x) lumaOut[x] = in[x * 2];
    }
    lumaOut += sessionWidth;
  }
  // A chroma row's pairs are (Cb, Cr); a decimated row keeps every second pair of every second row.
  const int chromaWidth = sessionWidth / 2;
  for (int row = 0; row < sessionHeight / 2; ++row) {
    const uint8_t* in = frame.chroma + static_cast<size_t>(row) * step * frame.chromaBytesPerRow;
    for (int x = 0; x < chromaWidth; ++x) {
      const uint8_t* pair = in + static_cast<size_t>(x) * step * 2;
      cbOut[x] = pair[0];
      crOut[x] = pair[1];
    }
    crOut += chromaWidth;
    cbOut += chromaWidth;
  }
  return true;
}

void FrameHandOver::handOver(IVisioClient& client, const Nv12Planes& frame) {
  const uint64_t frameSize = client.getVideoFrameSize();
  if (frameSize == 0) return;
  if (buffer.size() < frameSize) buffer.resize(frameSize, 0);
  if (!convert(frame, client.getVideoWidth(), client.getVideoHeight(), buffer.data(), frameSize)) return;
  const LockableBufferData region = client.lockInputVideo(frameSize);
  if (!region.data) return;
  std::memcpy(region.data, buffer.data(), std::min<uint64_t>(region.length, frameSize));
  client.unlockInputVideo(region);
}
