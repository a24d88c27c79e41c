#pragma once

#include "CMediaType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The flat copy of one media type, as it travels in a stream declaration, and the media type rebuilt from it on
// demand. Flat bytes, little-endian: 0 fixedSizeSamples (i32), 4 temporalCompression (i32), 8 formatType,
// 24 sampleSize (u32), 28 majorType, 44 subType, 60 formatLength n (u32), 64 the n bytes of the format block.
// Takes no lock: its owner serialises the calls.
class CMediaTypeBufferred {
 public:
  static constexpr uint32_t kHeaderSize = 64;

  CMediaTypeBufferred() = default;
  CMediaTypeBufferred(const CMediaTypeBufferred&) = delete;
  CMediaTypeBufferred& operator=(const CMediaTypeBufferred&) = delete;

  // Replaces the flat bytes with those of the media type.
  void setMediaType(const CMediaType& type);
  // Replaces the flat bytes with a copy of the given ones. A length of 0 does nothing. Bytes from the other side
  // are checked before anything is copied: at least kHeaderSize bytes, a format block that ends within them and
  // is no longer than media_format_limits::kMaxFormatLength. Bytes that fail leave the object as it was and
  // answer false, with the reason in rejection when given.
  bool setBuffer(const uint8_t* bytes, uint32_t length, std::string* rejection = nullptr);

  // The flat bytes and their count; null and 0 when there are none.
  const uint8_t* getBuffer() const;
  uint32_t getBufferSize() const;

  // The media type the flat bytes hold, rebuilt when the bytes were replaced since it was last built, otherwise
  // the same object again; null when there are no flat bytes. It stays valid until the bytes are replaced and
  // the media type is asked for again, or freeMediaType.
  const CMediaType* getMediaType();
  // Releases the cached media type.
  void freeMediaType();

 private:
  std::vector<uint8_t> m_bytes;
  std::unique_ptr<CMediaType> m_cached;
  bool m_rebuildDue = false;
};
