/*
 * Keeps private copies of two opaque format blobs and sends them, video first, after the sequence
 * number. The blobs live in strings used as byte buffers, so zero bytes inside them survive.
 */
#include "MCUDeclareStream.h"

#include "Serializer.h"

namespace {

// Tests the length first, so a null pointer is allowed with length 0.
std::string copyBlob(const uint8_t* bytes, uint32_t length) {
  return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

// An empty string's data() is not null, hence the explicit test.
const uint8_t* bytesOf(const std::string& blob) {
  return blob.empty() ? nullptr : reinterpret_cast<const uint8_t*>(blob.data());
}

}  // namespace

MCUDeclareStream::MCUDeclareStream() = default;

MCUDeclareStream::MCUDeclareStream(const uint8_t* videoFormat, uint32_t videoFormatLength, const uint8_t* audioFormat,
                                   uint32_t audioFormatLength)
    : m_videoFormat(copyBlob(videoFormat, videoFormatLength)),
      m_audioFormat(copyBlob(audioFormat, audioFormatLength)) {}

MCUDeclareStream::~MCUDeclareStream() = default;

void MCUDeclareStream::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeString(m_videoFormat).writeString(m_audioFormat);
}

void MCUDeclareStream::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readString(m_videoFormat).readString(m_audioFormat);
}

// The pointer lasts only until the message is destroyed or deserialized into again.
const uint8_t* MCUDeclareStream::getVideoFormat() const { return bytesOf(m_videoFormat); }

uint32_t MCUDeclareStream::getVideoFormatLength() const { return static_cast<uint32_t>(m_videoFormat.size()); }

const uint8_t* MCUDeclareStream::getAudioFormat() const { return bytesOf(m_audioFormat); }

uint32_t MCUDeclareStream::getAudioFormatLength() const { return static_cast<uint32_t>(m_audioFormat.size()); }
