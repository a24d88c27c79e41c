/*
 * Moves received frames from the receive thread to a listener through a queue and a thread of the
 * pin's own. queuePacket lets the subclass accept or refuse a frame under the queue lock; the
 * thread takes accepted frames in order, has FillBuffer copy them into the single reused sample
 * and calls Deliver outside that lock. m_queueLock guards the queue, the last number, the stop
 * flag and the held wake-up. Activate must come before frames are queued, since a stopped pin
 * refuses them.
 */
#include "NetworkOutputPin.h"

#include "NetworkFilter.h"
#include "ZenLog.h"

#include <cstring>
#include <exception>
#include <utility>

NetworkOutputPin::NetworkOutputPin(const char* name, NetworkFilter* filter, const CMediaType* mediaType,
                                   size_t maxQueued)
    : CBaseOutputPin(name, filter, filter->getFilterLock()),
      m_filter(filter),
      m_mediaType(mediaType),
      m_maxQueued(maxQueued) {}

NetworkOutputPin::~NetworkOutputPin() {
  if (m_sample) m_sample->Release();
}

// The flag is cleared here rather than by the thread, so that a Deactivate right after cannot be undone by a
// thread that begins late.
ResultCode NetworkOutputPin::Activate() {
  {
    std::lock_guard lock(m_queueLock);
    m_queue.clear();
    m_stopped = false;
  }
  if (start()) return S_OK;
  // With no thread to empty the queue, the pin goes back to refusing frames.
  std::lock_guard lock(m_queueLock);
  m_stopped = true;
  return E_UNEXPECTED;
}

ResultCode NetworkOutputPin::Deactivate() {
  {
    std::lock_guard lock(m_queueLock);
    m_stopped = true;
  }
  m_queueCondition.notify_all();
  // Joined without the queue lock, which the thread needs in order to see the stop flag and leave
  // its wait. The state is cleared only afterwards, when the thread can no longer touch it.
  join();
  std::lock_guard lock(m_queueLock);
  m_queue.clear();
  m_lastPacketNumber = -1;
  clearSync();
  return S_FALSE;
}

ResultCode NetworkOutputPin::getDeliveryBuffer(IMediaSample** sample, int64_t* start, int64_t* end, uint32_t flags) {
  // The base only judges the pointer it finds: S_OK when it is filled, E_FAIL when it is null. So
  // the sample has to be put there first.
  if (sample && m_sample) {
    m_sample->AddRef();
    *sample = m_sample;
  }
  return CBaseOutputPin::getDeliveryBuffer(sample, start, end, flags);
}

ResultCode NetworkOutputPin::GetMediaType(int32_t position, CMediaType* mediaType) const {
  if (mediaType == nullptr) return E_FAIL;
  if (position != 0 || m_mediaType == nullptr) return VFW_S_NO_MORE_ITEMS;
  *mediaType = *m_mediaType;
  return S_OK;
}

ResultCode NetworkOutputPin::askForBuffers(IBufferAllocator* allocator, AllocatorProperties* properties,
                                           const char* tooSmall) {
  if (allocator == nullptr) return E_FAIL;
  std::lock_guard lock(*getFilterLock());
  AllocatorProperties granted;
  allocator->SetProperties(*properties, &granted);
  // What counts is the size granted, not the answer of SetProperties; a larger buffer than asked
  // for is accepted.
  if (granted.bufferSize >= properties->bufferSize) return S_OK;
  ZENLOG(ZEN_LOG_ERROR, "%s", tooSmall);
  return E_FAIL;
}

void NetworkOutputPin::queuePacket(MediaFrame frame, bool wakeNow) {
  {
    std::lock_guard lock(m_queueLock);
    // The subclass compares the frame with the last kept number and the queue before it, so both
    // are updated only after it agrees. A refused frame leaves the number as it was.
    if (m_stopped || !OnPacketReceived(frame)) return;
    m_lastPacketNumber = frame.number;
    m_queue.push_back(std::move(frame));
    // With video's limit of 6, the sixth waiting frame wakes the thread even if the caller held
    // the wake-up back; VideoOutputPin clears the queue only when a frame arrives to find more
    // than six.
    if (m_queue.size() >= m_maxQueued) wakeNow = true;
    m_wakeUpHeld = !wakeNow;
  }
  if (wakeNow) m_queueCondition.notify_all();
}

void NetworkOutputPin::wakeIfQueued() {
  {
    std::lock_guard lock(m_queueLock);
    if (!m_wakeUpHeld) return;
    m_wakeUpHeld = false;
  }
  m_queueCondition.notify_all();
}

void NetworkOutputPin::resync() {
  std::lock_guard lock(m_queueLock);
  m_lastPacketNumber = -1;
  clearSync();
}

size_t NetworkOutputPin::queuedCount() {
  std::lock_guard lock(m_queueLock);
  return m_queue.size();
}

void NetworkOutputPin::noteDrop(const char* cause, int level, const std::string& line) {
  std::lock_guard lock(m_dropLock);
  m_drops.note(cause, level, line);
}

void NetworkOutputPin::makeSample(uint32_t size) {
  m_buffer.assign(size, 0);
  m_sample = new CMediaSample("output", m_buffer.data(), size);
}

void NetworkOutputPin::copyFrame(IMediaSample* sample, uint8_t* data, const MediaFrame& frame, bool sync, bool flag1,
                                 bool flag2) {
  sample->SetLength(static_cast<uint32_t>(frame.payload.size()));
  sample->SetSync(sync ? 1 : 0);
  sample->SetFlag1(flag1 ? 1 : 0);
  sample->SetFlag2(flag2 ? 1 : 0);
  if (!frame.payload.empty()) std::memcpy(data, frame.payload.data(), frame.payload.size());
}

std::optional<MediaFrame> NetworkOutputPin::waitForAvailableData() {
  std::unique_lock lock(m_queueLock);
  for (;;) {
    // Stop is tested before the queue, so frames still waiting at a stop are not delivered. Both
    // are tested before each wait, which covers spurious wake-ups and frames queued while the
    // thread was busy delivering.
    if (m_stopped) return std::nullopt;
    if (!m_queue.empty()) {
      MediaFrame frame = std::move(m_queue.front());
      m_queue.pop_front();
      return frame;
    }
    m_queueCondition.wait(lock);
  }
}

bool NetworkOutputPin::isStopped() {
  std::lock_guard lock(m_queueLock);
  return m_stopped;
}

void NetworkOutputPin::run() {
  SetThreadName("NetworkOutputPin Thread");
  if (m_sample) {
    deliverFrames();
    return;
  }
  // Without a sample nothing can be delivered: frames are discarded as they come until the pin stops.
  while (waitForAvailableData()) {
  }
}

void NetworkOutputPin::deliverFrames() {
  IMediaSample* sample = nullptr;
  getDeliveryBuffer(&sample, nullptr, nullptr, 0);
  while (!isStopped()) {
    try {
      const std::optional<MediaFrame> frame = waitForAvailableData();
      // No frame means the pin was stopped, and the loop condition then ends the loop.
      if (!frame) continue;
      const ResultCode result = FillBuffer(sample, *frame);
      if (result == S_OK) {
        // Caught here so that a throwing listener costs one frame and the sample exchange below
        // still runs.
        try {
          Deliver(sample);
        } catch (const std::exception& exception) {
          ZENLOG(ZEN_LOG_ERROR, "Exception while calling Deliver: %s", exception.what());
        } catch (...) {
          ZENLOG(ZEN_LOG_ERROR, "Unknown exception while calling Deliver");
        }
      } else if (result != S_FALSE) {
        if (result == E_FAIL) {
          ZENLOG(ZEN_LOG_ERROR, "FillBuffer returned E_FAIL");
        } else {
          ZENLOG(ZEN_LOG_ERROR, "FillBuffer returned error code: 0x%x", result);
        }
        // This return bypasses the release after the loop, so the thread's reference is given back
        // here.
        sample->Release();
        deliverEndOfStream();
        return;
      }
      // Reached after a delivered and a skipped frame alike. The pin has one sample, so the same
      // one comes back and the reference count stays level.
      sample->Release();
      getDeliveryBuffer(&sample, nullptr, nullptr, 0);
    } catch (const std::exception& exception) {
      ZENLOG(ZEN_LOG_ERROR, "Exception while processing a lot of stuff (improve that): %s", exception.what());
    } catch (...) {
      ZENLOG(ZEN_LOG_ERROR, "Unknown exception while processing a lot of stuff (improve that)");
    }
  }
  sample->Release();
}
