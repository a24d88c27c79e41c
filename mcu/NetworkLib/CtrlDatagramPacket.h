#pragma once

#include "MCUMsg.h"
#include "MultiplexDatagramPacket.h"
#include "Serializer.h"

#include <cstdint>
#include <memory>

// A control datagram: byte 0 (type 0, version in bits 4-7), then exactly one control message: its u32 type id,
// its sequence number and its fields. The packet is itself the Serializer the message writes into and reads
// from, and keeps its position in its length: after rewind and the writes, the length is the datagram to send.
// Writes stop at the capacity and reads at the end of the content (the received length, or what was written),
// each with a SerializerException.
class CtrlDatagramPacket : public MultiplexDatagramPacket, public Serializer {
 public:
  // Every request this side originates goes out in this version: its first sending, its resends and the
  // keep-alive ping alike.
  static constexpr uint8_t kRequestVersion = 1;
  // An answer goes out in the version of the datagram that brought its request.
  static uint8_t answerVersion(const MCUMsg& request);

  // Writes byte 0 = 0x00 (version 0); a version is stamped afterwards with setVersion. Throws DatagramException
  // when the capacity is 0.
  CtrlDatagramPacket(uint8_t* buffer, uint32_t capacity);
  // Shares the received bytes; its content ends at the received length. Throws DatagramException for an empty
  // datagram.
  explicit CtrlDatagramPacket(const ZenDatagramPacket& received);
  ~CtrlDatagramPacket() override;

  CtrlDatagramPacket(const CtrlDatagramPacket&) = default;
  CtrlDatagramPacket& operator=(const CtrlDatagramPacket&) = default;

  void writeBytes(const void* data, size_t count) override;
  void readBytes(void* buffer, size_t count) override;
  // Moves the position, within the capacity.
  void skip(size_t count) override;
  // Back to just after byte 0: the length becomes 1.
  void rewind() override;
  std::optional<uint64_t> remainingBytes() const override;

  // Rewinds, then writes the message's u32 type id and its own serialisation.
  void writeControlMessage(MCUMsg& message);
  // Rewinds and reads the message this datagram carries, recording the datagram's sender and version in it.
  // Empty for a type id no class is registered under, and for a body that runs past the datagram's end (logged).
  std::shared_ptr<MCUMsg> readControlMessage();
  // The same, for a receiver that accounts for its drops itself: a body that runs past the datagram's end
  // throws SerializerException.
  std::shared_ptr<MCUMsg> parseControlMessage();

 private:
  // Where reading stops; the length cannot tell, as it holds the position.
  uint32_t m_contentLength;
};

// The size of the buffer to request for the control datagram of a message: its type id and body count, plus 8,
// plus that count modulo 8, so the buffer always has 7 to 14 bytes more than the datagram needs.
uint64_t computeCtrlPacketSize(MCUMsg& message);
