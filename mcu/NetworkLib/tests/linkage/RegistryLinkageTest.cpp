// This program names no message class and never calls linkAllMCUMessages: it reads messages only, as a receiver
// does, and must still find every class registered.
#include "BufferSerializer.h"
#include "MCUMessageRegistry.h"
#include "SerializationMapper.h"

#include <gtest/gtest.h>

namespace {

const std::vector<uint32_t> kControlMessageIds = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

std::vector<uint8_t> body(uint32_t id, uint32_t seq) {
  BufferSerializer serializer;
  serializer.writeU32(id).writeU32(seq);
  return serializer.bytes;
}

}  // namespace

TEST(RegistryLinkage, EveryControlMessageIsRegisteredBeforeMain) {
  EXPECT_EQ(SerializationMapper<0>::instance().getIds(), kControlMessageIds);
  EXPECT_EQ(MapperBase::getMapper(0), &SerializationMapper<0>::instance());
}

TEST(RegistryLinkage, EveryIdReadsAsItsOwnClass) {
  for (uint32_t id : kControlMessageIds) {
    // Zero fields after the sequence number, as many as the widest class reads when they are zero (12 bytes).
    std::vector<uint8_t> zeroFields = body(id, 40 + id);
    zeroFields.resize(zeroFields.size() + 12);
    BufferSerializer serializer(zeroFields);
    std::shared_ptr<MCUMsg> message;
    readMessage(serializer, message);
    ASSERT_TRUE(message) << id;
    EXPECT_EQ(message->getId(), id);
    EXPECT_EQ(message->getSeq(), 40 + id);
  }
}

TEST(RegistryLinkage, RegistryNumberWithoutRegistryYieldsNothing) {
  // A buffered medium selects registry 1, which this program does not have.
  ASSERT_EQ(MapperBase::getMapper(1), nullptr);
  BufferSerializer serializer(body(0, 1), true);
  std::shared_ptr<MCUMsg> message;
  readMessage(serializer, message);
  EXPECT_FALSE(message);
  EXPECT_EQ(serializer.position, 4u);
}
