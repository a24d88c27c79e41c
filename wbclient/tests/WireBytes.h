#pragma once

#include "CMessage.h"
#include "MessageMemoryArchive.h"
#include "Serializer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Bytes as the whiteboard writes them, for the tests of its messages and records.
namespace wb_test {

inline std::vector<uint8_t> bytesOf(const MessageMemoryArchive& archive) {
  return {archive.getData(), archive.getData() + archive.getSize()};
}

inline std::vector<uint8_t> writtenBy(const std::function<void(Serializer&)>& write) {
  MessageMemoryArchive archive = MessageMemoryArchive::forWriting(64);
  write(archive);
  return bytesOf(archive);
}

// A message's body as the sender writes it after the frame's length: id, then fields.
inline std::vector<uint8_t> idAndBody(CMessage& message) {
  return writtenBy([&message](Serializer& serializer) {
    serializer.writeU32(message.getId());
    message.serialize(serializer);
  });
}

}  // namespace wb_test
