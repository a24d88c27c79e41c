#pragma once

#include "CBaseOutputPin.h"
#include "CMediaSample.h"
#include "CMediaType.h"
#include "IBufferAllocator.h"
#include "MediaFrame.h"
#include "ZenDropCounter.h"
#include "ZenThread.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NetworkFilter;

// An output pin of the network filter: the receive thread queues the frames of one stream, and the pin's own
// "NetworkOutputPin Thread" copies each into the pin's one sample and delivers it to the filter's listener. The
// subclasses decide which frames to keep (OnPacketReceived, under the queue lock), how a frame fills the sample
// and whom the sample is delivered to.
class NetworkOutputPin : public CBaseOutputPin, public ZenThread {
 public:
  // The media type is the filter's, which outlives the pin; none when the filter has no format for it yet.
  // maxQueued: the frames the subclass lets wait; one more makes it throw the backlog away.
  NetworkOutputPin(const char* name, NetworkFilter* filter, const CMediaType* mediaType, size_t maxQueued);
  ~NetworkOutputPin() override;

  // Starts the thread; frames queued before are dropped. E_UNEXPECTED when the thread does not start.
  ResultCode Activate() override;
  // Stops and joins the thread, then forgets the queued frames, the last number and the key-frame sync.
  ResultCode Deactivate() override;
  // The pin's sample with one more reference; E_FAIL when the pin has none.
  ResultCode getDeliveryBuffer(IMediaSample** sample, int64_t* start, int64_t* end, uint32_t flags) override;
  // Position 0: a copy of the stream's media type; VFW_S_NO_MORE_ITEMS beyond it, or when the pin has none.
  ResultCode GetMediaType(int32_t position, CMediaType* mediaType) const;
  // Asks the allocator for the buffers of the pin's medium, under the filter lock; E_FAIL, logged, when the
  // buffers it grants are smaller than asked.
  virtual ResultCode DecideBufferSize(IBufferAllocator* allocator, AllocatorProperties* properties) = 0;
  // S_OK when the major type is the pin's medium, else S_FALSE.
  virtual ResultCode checkMajorType(const Guid& majorType) const = 0;

  // On the receive thread. The pin's thread is woken now, or, when the caller holds the wake-up back to wake it
  // once for several frames, by wakeIfQueued. A held wake-up is given at once when as many frames wait as the
  // pin lets wait, so that the thread takes them before more arrivals throw the backlog away.
  void queuePacket(MediaFrame frame, bool wakeNow = true);
  // Wakes the thread when frames were queued without waking it.
  void wakeIfQueued();
  // Forgets the last packet number and waits for the next key frame; queued frames stay.
  void resync();

  bool hasSample() const { return m_sample != nullptr; }
  // The bytes of the pin's buffer, 0 without a sample.
  uint32_t sampleSize() const { return m_sample ? m_sample->GetSize() : 0; }
  size_t queuedCount();

 protected:
  void run() override;

  // Under the queue lock: whether to keep the frame; may empty the queue.
  virtual bool OnPacketReceived(const MediaFrame& frame) = 0;
  // S_OK to deliver the sample, S_FALSE to skip the frame (the subclass notes why), anything else ends the thread.
  virtual ResultCode FillBuffer(IMediaSample* sample, const MediaFrame& frame) = 0;
  virtual void clearSync() = 0;

  // A frame refused by a rule that a sender can trip with every packet: its line is logged by the drop counter's
  // rule (the first at once, then one a cause and interval with how many more came), the rest when the pin goes.
  // Any thread.
  void noteDrop(const char* cause, int level, const std::string& line);
  // Gives the pin a buffer of that many bytes and its sample; for the subclass constructors.
  void makeSample(uint32_t size);
  // DecideBufferSize once the subclass has filled the properties (not null); the message names the medium.
  ResultCode askForBuffers(IBufferAllocator* allocator, AllocatorProperties* properties, const char* tooSmall);
  // Puts the frame's payload into the sample, whose bytes start at data and hold it, with its length and flags.
  static void copyFrame(IMediaSample* sample, uint8_t* data, const MediaFrame& frame, bool sync, bool flag1,
                        bool flag2);

  NetworkFilter* filter() const { return m_filter; }
  bool hasMediaType() const { return m_mediaType != nullptr; }
  const CMediaType& pinMediaType() const { return *m_mediaType; }
  int64_t lastPacketNumber() const { return m_lastPacketNumber; }
  std::deque<MediaFrame>& queue() { return m_queue; }

 private:
  // The next frame, or none once the pin is stopped.
  std::optional<MediaFrame> waitForAvailableData();
  bool isStopped();
  // Delivers frames until the pin stops or a fill fails for good.
  void deliverFrames();

  NetworkFilter* m_filter;
  const CMediaType* m_mediaType;
  size_t m_maxQueued;
  std::mutex m_queueLock;
  std::condition_variable m_queueCondition;
  std::deque<MediaFrame> m_queue;
  int64_t m_lastPacketNumber = -1;
  bool m_stopped = true;
  // Frames were queued since the thread was last woken.
  bool m_wakeUpHeld = false;
  std::vector<uint8_t> m_buffer;
  CMediaSample* m_sample = nullptr;
  std::mutex m_dropLock;
  ZenDropCounter m_drops;
};
