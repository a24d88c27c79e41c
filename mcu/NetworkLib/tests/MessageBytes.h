#pragma once

#include "BufferSerializer.h"
#include "HexBytes.h"
#include "MCUMessageRegistry.h"
#include "MCUMsg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Bytes of control message bodies as the tests write them: hexadecimal pairs separated by spaces.
namespace message_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text) { return testing_support::hexBytes(text); }

inline Bytes concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// What a sender puts in a control datagram after the header byte: the type id, then the message's own body.
inline Bytes bodyOf(MCUMsg& message) {
  BufferSerializer serializer;
  serializer.writeU32(message.getId());
  message.serialize(serializer);
  return serializer.bytes;
}

// Reads one message as the receive path does; the serializer's position tells what was consumed.
inline std::shared_ptr<MCUMsg> read(BufferSerializer& serializer) {
  std::shared_ptr<MCUMsg> message;
  readMessage(serializer, message);
  return message;
}

// A medium that cannot tell how many bytes remain, as a stream would be.
class UnsizedSerializer : public BufferSerializer {
 public:
  using BufferSerializer::BufferSerializer;
  std::optional<uint64_t> remainingBytes() const override { return std::nullopt; }
};

// Reads a whole body as class C; nothing may be left unread.
template <class C>
std::shared_ptr<C> readAs(const Bytes& body) {
  BufferSerializer serializer(body);
  std::shared_ptr<C> message = std::dynamic_pointer_cast<C>(read(serializer));
  EXPECT_EQ(serializer.position, body.size()) << "bytes left unread";
  return message;
}

}  // namespace message_bytes
