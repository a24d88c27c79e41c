#include "MCUDeclareStream.h"

#include "Serializer.h"
#include "ZenHelpers.h"

namespace {

std::vector<uint8_t> copyBlob(const uint8_t* bytes, uint32_t length) {
  return length == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + length);
}

void writeBlob(Serializer& serializer, const std::vector<uint8_t>& blob) {
  serializer.writeU32(static_cast<uint32_t>(blob.size()));
  if (!blob.empty()) serializer.writeBytes(blob.data(), blob.size());
}

// The count is checked before anything is allocated, against the bytes left or, when the medium cannot tell,
// against the bound that strings have.
void readBlob(Serializer& serializer, std::vector<uint8_t>& blob) {
  uint32_t count;
  serializer.readU32(count);
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  if (remaining && count > *remaining)
    throw SerializerException(formatString("Format of %u bytes exceeds the %llu bytes that remain", count,
                                           static_cast<unsigned long long>(*remaining)));
  if (!remaining && count > Serializer::kMaxStringLength)
    throw SerializerException(
        formatString("Format of %u bytes exceeds the maximum of %u", count, Serializer::kMaxStringLength));
  std::vector<uint8_t> read(count);
  if (count > 0) serializer.readBytes(read.data(), count);
  blob.swap(read);
}

const uint8_t* bytesOf(const std::vector<uint8_t>& blob) { return blob.empty() ? nullptr : blob.data(); }

}  // namespace

MCUDeclareStream::MCUDeclareStream() = default;

MCUDeclareStream::MCUDeclareStream(const uint8_t* videoFormat, uint32_t videoFormatLength, const uint8_t* audioFormat,
                                   uint32_t audioFormatLength)
    : m_videoFormat(copyBlob(videoFormat, videoFormatLength)),
      m_audioFormat(copyBlob(audioFormat, audioFormatLength)) {}

MCUDeclareStream::~MCUDeclareStream() = default;

void MCUDeclareStream::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  writeBlob(serializer, m_videoFormat);
  writeBlob(serializer, m_audioFormat);
}

void MCUDeclareStream::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  readBlob(serializer, m_videoFormat);
  readBlob(serializer, m_audioFormat);
}

const uint8_t* MCUDeclareStream::getVideoFormat() const { return bytesOf(m_videoFormat); }

uint32_t MCUDeclareStream::getVideoFormatLength() const { return static_cast<uint32_t>(m_videoFormat.size()); }

const uint8_t* MCUDeclareStream::getAudioFormat() const { return bytesOf(m_audioFormat); }

uint32_t MCUDeclareStream::getAudioFormatLength() const { return static_cast<uint32_t>(m_audioFormat.size()); }
