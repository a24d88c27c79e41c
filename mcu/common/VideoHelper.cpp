/*
 * Keeps one shared helper and splits interleaved chroma into two planes in place. Lookup and
 * lifetime go through the instance mutex, while the size and the conversions share the helper's
 * own, so a frame is split at one consistent size.
 */
#include "VideoHelper.h"

#include <algorithm>
#include <memory>

namespace {

std::mutex instanceMutex;
std::unique_ptr<VideoHelper> sharedHelper;

}  // namespace

void VideoHelper::createInstance() {
  std::lock_guard<std::mutex> guard(instanceMutex);
  if (!sharedHelper) sharedHelper = std::make_unique<VideoHelper>();
}

void VideoHelper::destroyInstance() {
  std::lock_guard<std::mutex> guard(instanceMutex);
  sharedHelper.reset();
}

VideoHelper* VideoHelper::getInstance() {
  std::lock_guard<std::mutex> guard(instanceMutex);
  // The pointer is used after the lock is gone, so callers must be done with it before
  // destroyInstance.
  return sharedHelper.get();
}

void VideoHelper::setSize(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_width = width;
  m_height = height;
}

void VideoHelper::interleavedVUToPlanar(uint8_t* frame, uint64_t length) { splitChroma(frame, length, 0); }

void VideoHelper::interleavedUVToPlanar(uint8_t* frame, uint64_t length) { splitChroma(frame, length, 1); }

void VideoHelper::splitChroma(uint8_t* frame, uint64_t length, uint64_t firstParity) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const uint64_t luma = uint64_t{m_width} * m_height;
  if (luma == 0 || length <= luma) return;
  uint8_t* chroma = frame + luma;
  const uint64_t chromaLength = length - luma;
  m_scratch.resize(chromaLength);
  auto write = m_scratch.begin();
  // With a 4x2 size, 8 luma bytes precede chroma V0 U0 V1 U1; first parity 0 gathers V0 V1, then
  // U0 U1.
  for (uint64_t parity : {firstParity, 1 - firstParity}) {
    for (uint64_t i = parity; i < chromaLength; i += 2) *write++ = chroma[i];
  }
  std::copy(m_scratch.begin(), m_scratch.end(), chroma);
}
