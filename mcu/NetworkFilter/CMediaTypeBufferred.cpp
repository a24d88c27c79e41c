/*
 * Converts a media type to flat bytes and back. setMediaType and setBuffer both replace the bytes
 * and mark the cached type as stale; getMediaType decodes only when the mark is set or the cache
 * is empty. Checks on incoming bytes happen in setBuffer alone, so decoding relies on them and
 * repeats none.
 */
#include "CMediaTypeBufferred.h"

#include "MediaFormatLimits.h"

#include <boost/endian/conversion.hpp>

using boost::endian::load_little_s32;
using boost::endian::load_little_u32;
using boost::endian::store_little_s32;
using boost::endian::store_little_u32;

namespace {

// Each identifier takes 16 bytes, which gives the steps 8 to 24, 28 to 44 and 44 to 60. The format
// length's 4 bytes then end at 64, where the format block starts.
constexpr size_t kFixedSizeSamplesOffset = 0;
constexpr size_t kTemporalCompressionOffset = 4;
constexpr size_t kFormatTypeOffset = 8;
constexpr size_t kSampleSizeOffset = 24;
constexpr size_t kMajorTypeOffset = 28;
constexpr size_t kSubTypeOffset = 44;
constexpr size_t kFormatLengthOffset = 60;

// Answers false itself so that a failed check can record its reason and return in one statement.
bool rejectBytes(std::string* rejection, std::string reason) {
  if (rejection) *rejection = std::move(reason);
  return false;
}

}  // namespace

void CMediaTypeBufferred::setMediaType(const CMediaType& type) {
  std::vector<uint8_t> bytes(kHeaderSize + type.format.size());
  store_little_s32(bytes.data() + kFixedSizeSamplesOffset, type.fixedSizeSamples);
  store_little_s32(bytes.data() + kTemporalCompressionOffset, type.temporalCompression);
  type.formatType.write(bytes.data() + kFormatTypeOffset);
  store_little_u32(bytes.data() + kSampleSizeOffset, type.sampleSize);
  type.majorType.write(bytes.data() + kMajorTypeOffset);
  type.subType.write(bytes.data() + kSubTypeOffset);
  store_little_u32(bytes.data() + kFormatLengthOffset, type.formatLength());
  std::copy(type.format.begin(), type.format.end(), bytes.begin() + kHeaderSize);
  m_bytes = std::move(bytes);
  // The cached type is left in place, so a pointer given out earlier survives until getMediaType
  // rebuilds.
  m_rebuildDue = true;
}

bool CMediaTypeBufferred::setBuffer(const uint8_t* bytes, uint32_t length, std::string* rejection) {
  // Success here means nothing changed: earlier bytes and the cached type remain.
  if (length == 0) return true;
  if (length < kHeaderSize) {
    return rejectBytes(rejection,
                       "a media type of " + std::to_string(length) + " bytes, under " + std::to_string(kHeaderSize));
  }
  // Readable only now that 64 bytes are known to be present.
  const uint32_t formatLength = load_little_u32(bytes + kFormatLengthOffset);
  if (formatLength > media_format_limits::kMaxFormatLength) {
    return rejectBytes(rejection, "a format block of " + std::to_string(formatLength) + " bytes, over " +
                                      std::to_string(media_format_limits::kMaxFormatLength));
  }
  // Subtracting cannot wrap, since length is at least 64 here, whereas adding 64 to an arbitrary
  // format length could. With 100 bytes, a format block of 36 passes and one of 37 fails.
  if (formatLength > length - kHeaderSize) {
    return rejectBytes(rejection, "a format block of " + std::to_string(formatLength) + " bytes past a media type of " +
                                      std::to_string(length));
  }
  // Bytes after the format block are kept and counted by getBufferSize, though getMediaType does
  // not read them.
  m_bytes.assign(bytes, bytes + length);
  m_rebuildDue = true;
  return true;
}

const uint8_t* CMediaTypeBufferred::getBuffer() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }

uint32_t CMediaTypeBufferred::getBufferSize() const { return static_cast<uint32_t>(m_bytes.size()); }

const CMediaType* CMediaTypeBufferred::getMediaType() {
  if (m_bytes.empty()) return nullptr;
  // An empty cache forces a rebuild even when the bytes have not changed, as after freeMediaType.
  if (m_cached && !m_rebuildDue) return m_cached.get();

  // Both ways in hold a whole header and a format block that ends within the bytes.
  const uint8_t* bytes = m_bytes.data();
  auto type = std::make_unique<CMediaType>();
  type->fixedSizeSamples = load_little_s32(bytes + kFixedSizeSamplesOffset);
  type->temporalCompression = load_little_s32(bytes + kTemporalCompressionOffset);
  type->formatType = Guid::read(bytes + kFormatTypeOffset);
  type->sampleSize = load_little_u32(bytes + kSampleSizeOffset);
  type->majorType = Guid::read(bytes + kMajorTypeOffset);
  type->subType = Guid::read(bytes + kSubTypeOffset);
  const uint32_t formatLength = load_little_u32(bytes + kFormatLengthOffset);
  type->format.assign(bytes + kHeaderSize, bytes + kHeaderSize + formatLength);
  // Replacing the cache destroys the previous type, so pointers from earlier calls end here.
  m_cached = std::move(type);
  m_rebuildDue = false;
  return m_cached.get();
}

// The flat bytes stay, so the next getMediaType builds the type again.
void CMediaTypeBufferred::freeMediaType() { m_cached.reset(); }
