#pragma once

#include "MCUDeclareStreamAck.h"
#include "MCUMsgAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>
#include <string>

// Declares the serialised media types of the sender's video and audio inputs, each an opaque blob.
class MCUDeclareStream
    : public SerializableT<4, MCUDeclareStream, MCUMsgAck<MCUDeclareStreamAck>, SerializationMapper<0>> {
 public:
  MCUDeclareStream();
  // Copies both blobs; a length of 0 leaves that blob empty and reads nothing from its pointer.
  MCUDeclareStream(const uint8_t* videoFormat, uint32_t videoFormatLength, const uint8_t* audioFormat,
                   uint32_t audioFormatLength);
  ~MCUDeclareStream() override;

  // Each blob travels as a string does: its u32 byte count, then its bytes.
  void serialize(Serializer& serializer) override;
  // A blob's byte count must fit in the bytes left; otherwise SerializerException.
  void deserialize(Serializer& serializer) override;

  // The blob's bytes, owned by the message; null when the blob is empty.
  const uint8_t* getVideoFormat() const;
  uint32_t getVideoFormatLength() const;
  const uint8_t* getAudioFormat() const;
  uint32_t getAudioFormatLength() const;

 private:
  std::string m_videoFormat;
  std::string m_audioFormat;
};
