#pragma once

#include "Guid.h"

#include <cstdint>
#include <span>
#include <vector>

// A video codec wrapper that owns its frame buffers: the caller configures it, begins, then for each frame hands
// over the input, compresses or decompresses and reads the output; then ends.
class VideoCodec {
 public:
  // Frame sizes come from the session server: larger sides are refused.
  static constexpr uint32_t kMaxSide = 4096;

  VideoCodec() = default;
  virtual ~VideoCodec() = default;
  VideoCodec(const VideoCodec&) = delete;
  VideoCodec& operator=(const VideoCodec&) = delete;

  virtual bool compressBegin() = 0;
  virtual bool compressEnd() = 0;
  virtual bool compress() = 0;
  virtual bool decompressBegin() = 0;
  virtual bool decompressEnd() = 0;
  virtual bool decompress() = 0;
  // The media subtype of the compressed form: the GUID of its four-character code.
  virtual Guid getSubtype() const = 0;
  // Whether the encoder's library cannot take frames of that input format as they are.
  virtual bool needsConversion(uint32_t format) const = 0;

  void setFramesPerSecond(uint32_t framesPerSecond) { m_framesPerSecond = framesPerSecond; }
  // 0 chooses the wrapper's default.
  void setKeyFrameInterval(uint32_t frames) { m_keyFrameInterval = frames; }
  void setBitRate(uint32_t kilobitsPerSecond) { m_bitRate = kilobitsPerSecond; }
  // 0 and 0 mean square pixels.
  void setAspect(uint16_t width, uint16_t height) {
    m_aspectWidth = width;
    m_aspectHeight = height;
  }
  void setWidth(uint32_t width) { m_width = width; }
  void setHeight(uint32_t height) { m_height = height; }
  void setInputFormat(uint32_t format) { m_inputFormat = format; }
  void setOutputFormat(uint32_t format) { m_outputFormat = format; }
  void setRenderOutput(bool render) { m_renderOutput = render; }
  // Forces the next encoded frame to be a key frame.
  void setKeyFrameRequest(bool requested) { m_keyFrameRequest = requested; }
  bool isKeyFrameRequested() const { return m_keyFrameRequest; }
  // The current frame is a key frame: set by the caller on a received frame, by the wrapper on its result.
  void setKeyFrame(bool keyFrame) { m_keyFrame = keyFrame; }
  bool isKeyFrame() const { return m_keyFrame; }

  uint32_t inputFormat() const { return m_inputFormat; }
  uint32_t outputFormat() const { return m_outputFormat; }

  // Copies one frame or packet into the input buffer; false, with nothing copied, when it does not fit.
  bool setInput(std::span<const uint8_t> bytes);
  bool hasInputBuffer() const { return m_input != nullptr; }
  uint64_t inputCapacity() const { return m_inputCapacity; }
  std::span<const uint8_t> output() const { return {m_output, static_cast<size_t>(m_outputLength)}; }
  uint64_t outputCapacity() const { return m_outputCapacity; }

 protected:
  // Whether the frame size can be coded: sides that are multiples of 4, at most kMaxSide; logs the refusal.
  bool checkSize() const;
  // Releases, then sizes both buffers by the frame sizes of the formats and allocates those the wrapper owns.
  void allocateBuffers();
  virtual void release();
  // The output is the input itself, as pass-throughs have it.
  void useInputAsOutput();

  uint8_t* m_input = nullptr;
  uint64_t m_inputCapacity = 0;
  uint64_t m_inputLength = 0;
  bool m_ownsInput = true;
  uint8_t* m_output = nullptr;
  uint64_t m_outputCapacity = 0;
  uint64_t m_outputLength = 0;
  bool m_ownsOutput = true;

  bool m_keyFrameRequest = false;
  bool m_keyFrame = false;
  bool m_renderOutput = true;
  uint32_t m_framesPerSecond = 0;
  uint32_t m_keyFrameInterval = 0;
  uint32_t m_bitRate = 0;
  uint16_t m_aspectWidth = 0;
  uint16_t m_aspectHeight = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_inputFormat = 0;
  uint32_t m_outputFormat = 0;

 private:
  std::vector<uint8_t> m_inputStorage;
  std::vector<uint8_t> m_outputStorage;
};
