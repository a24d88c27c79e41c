#pragma once

#include "Guid.h"

#include <cstdint>
#include <span>
#include <vector>

// An audio codec wrapper that owns its frame buffers: the caller sets the rates, precision and formats, begins,
// then for each packet hands over the input, compresses or decompresses and reads the output; then ends.
class AudioCodec {
 public:
  AudioCodec() = default;
  virtual ~AudioCodec() = default;
  AudioCodec(const AudioCodec&) = delete;
  AudioCodec& operator=(const AudioCodec&) = delete;

  virtual bool compressBegin() = 0;
  virtual bool compressEnd();
  virtual bool compress() = 0;
  virtual bool decompressBegin() = 0;
  virtual bool decompressEnd();
  virtual bool decompress() = 0;
  // The media subtype of the compressed form.
  virtual Guid getSubtype() const = 0;

  // Bytes of one input frame and of one output frame for the configured direction, rates and precision.
  uint64_t getInputFrameSize() const;
  uint64_t getOutputFrameSize() const;

  void setInputRate(uint32_t rate) { m_inputRate = rate; }
  void setOutputRate(uint32_t rate) { m_outputRate = rate; }
  void setBitRate(uint32_t bitRate) { m_bitRate = bitRate; }
  void setBitsPerSample(uint32_t bits) { m_bitsPerSample = bits; }
  void setInputFormat(uint32_t format) { m_inputFormat = format; }
  void setOutputFormat(uint32_t format) { m_outputFormat = format; }
  void setSpeech(bool speech) { m_speech = speech; }

  uint32_t inputFormat() const { return m_inputFormat; }
  uint32_t outputFormat() const { return m_outputFormat; }
  bool isSpeech() const { return m_speech; }

  // Copies one packet or frame into the input buffer; false, with nothing copied, when it does not fit.
  bool setInput(std::span<const uint8_t> bytes);
  bool hasInputBuffer() const { return m_input != nullptr; }
  uint64_t inputCapacity() const { return m_inputCapacity; }
  std::span<const uint8_t> output() const { return {m_output, static_cast<size_t>(m_outputLength)}; }
  uint64_t outputCapacity() const { return m_outputCapacity; }

 protected:
  // Releases, then sizes both buffers by the frame sizes and allocates (zero-filled) those the wrapper owns.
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

  uint32_t m_inputRate = 0;
  uint32_t m_outputRate = 0;
  uint32_t m_bitRate = 0;
  uint32_t m_bitsPerSample = 0;
  bool m_speech = false;
  uint32_t m_inputFormat = 0;
  uint32_t m_outputFormat = 0;

 private:
  std::vector<uint8_t> m_inputStorage;
  std::vector<uint8_t> m_outputStorage;
};
