/*
 * Checks how a type id read from the bytes becomes an object: readMessage takes four little-endian
 * bytes, asks a SerializationMapper for that id and lets the new object read the rest. The
 * registries are shared by the whole program and keep what a test registers, so the tests that add
 * classes use registries 1 and 7 and leave the control messages in registry 0 alone. The remaining
 * tests fix what happens to the result and the read position when the id is unknown, the body is
 * cut short or the object is of the wrong kind.
 */
#include "MCUMessageRegistry.h"

#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MessageBytes.h"
#include "SerializationMapper.h"

#include <gtest/gtest.h>

using namespace message_bytes;

namespace {

// Ascending without gaps. The comparison below is between vectors, so order matters as well as
// content.
const std::vector<uint32_t> kControlMessageIds = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Eight bytes, id then sequence number, which is a complete message for a class without fields of
// its own: body(0, 9) is a whole MCUPing.
Bytes body(uint32_t id, uint32_t seq) {
  BufferSerializer serializer;
  serializer.writeU32(id).writeU32(seq);
  return serializer.bytes;
}

// Classes of a registry of their own, so that the control message registry stays as the program made it.
struct First : Serializable {
  // Reading consumes nothing, so the position after creating a First shows what the registry
  // itself has read.
  void serialize(Serializer&) override {}
  void deserialize(Serializer&) override {}
};
// Derived from First, so a cast to First succeeds for both classes. Only a cast to Second tells
// the two apart.
struct Second : First {};

}  // namespace

TEST(MCUMessageRegistry, HoldsEveryControlMessageOnce) {
  linkAllMCUMessages();
  // A missing, additional or repeated id makes the vectors differ.
  EXPECT_EQ(SerializationMapper<0>::instance().getIds(), kControlMessageIds);
}

TEST(MCUMessageRegistry, ReadsTheIdLittleEndianAndTheBody) {
  BufferSerializer serializer({0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00});
  std::shared_ptr<MCUMsg> message = read(serializer);
  ASSERT_TRUE(message);
  EXPECT_NE(std::dynamic_pointer_cast<MCUPingAck>(message), nullptr);
  EXPECT_EQ(message->getSeq(), 7u);
  EXPECT_EQ(serializer.position, 8u);

  // The same bytes in the other order are id 16777216, which no class has.
  BufferSerializer reversed({0x00, 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00});
  EXPECT_FALSE(read(reversed));
}

TEST(MCUMessageRegistry, UnknownIdYieldsNothingAndTheNextMessageReadsNormally) {
  for (uint32_t unknown : {32u, 0xFFFFFFFFu}) {
    // Splits the id into bytes, lowest first: 32 becomes 20 00 00 00. A valid ping follows
    // directly, with no body for the unknown id.
    BufferSerializer serializer(concat({static_cast<uint8_t>(unknown), static_cast<uint8_t>(unknown >> 8),
                                        static_cast<uint8_t>(unknown >> 16), static_cast<uint8_t>(unknown >> 24)},
                                       body(0, 9)));
    // Starts out non-null, so the check after the call proves that readMessage clears the pointer
    // and does not merely leave it untouched.
    std::shared_ptr<MCUMsg> message = std::make_shared<MCUPingAck>();
    readMessage(serializer, message);
    EXPECT_FALSE(message) << unknown;
    // Just the id is consumed, since an unknown class gives no body length to skip. The next read
    // succeeds here because the next message starts right at byte 4.
    EXPECT_EQ(serializer.position, 4u);

    message = read(serializer);
    ASSERT_TRUE(message) << unknown;
    EXPECT_EQ(message->getId(), 0u);
    EXPECT_EQ(message->getSeq(), 9u);
  }
}

TEST(MCUMessageRegistry, EveryReadMakesANewObjectOfItsOwnClass) {
  // Two pings back to back: the first read has to stop at byte 8 for the second to find its id.
  BufferSerializer serializer(concat(body(0, 1), body(0, 2)));
  std::shared_ptr<MCUMsg> first = read(serializer);
  std::shared_ptr<MCUMsg> second = read(serializer);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_NE(std::dynamic_pointer_cast<MCUPing>(first), nullptr);
  EXPECT_EQ(first->getSeq(), 1u);
  EXPECT_EQ(second->getSeq(), 2u);
}

TEST(MCUMessageRegistry, TruncatedBodyThrowsAndYieldsNothing) {
  // The id is whole but the sequence number has two of its four bytes, so the class is found and
  // its own reading fails.
  BufferSerializer serializer({0x00, 0x00, 0x00, 0x00, 0x07, 0x00});
  std::shared_ptr<MCUMsg> message;
  EXPECT_THROW(readMessage(serializer, message), SerializerException);
  EXPECT_FALSE(message);
}

TEST(MCUMessageRegistry, ObjectThatIsNotAControlMessageYieldsNothing) {
  // A buffered medium selects registry 1.
  SerializationMapper<1>::Register<First>(0);
  // The id 0 means First in registry 1 and MCUPing in registry 0, so the flag decides which class
  // is made.
  BufferSerializer serializer(body(0, 1), true);
  EXPECT_FALSE(read(serializer));
  // First was created and read nothing, so the position stays behind the id; an object that is not
  // an MCUMsg is then dropped.
  EXPECT_EQ(serializer.position, 4u);
}

TEST(SerializationMapper, LaterRegistrationReplacesTheFactories) {
  using Mapper = SerializationMapper<7>;
  // Created first: the order in which a call's arguments are evaluated is unspecified.
  const Mapper& mapper = Mapper::instance();
  EXPECT_EQ(MapperBase::getMapper(7), &mapper);
  EXPECT_EQ(Mapper::Register<First>(5), 5u);
  EXPECT_NE(dynamic_cast<First*>(Mapper::instance().create(5).get()), nullptr);
  // Shows that the cast to Second fails before the replacement, which gives the same cast its
  // meaning afterwards.
  EXPECT_EQ(dynamic_cast<Second*>(Mapper::instance().create(5).get()), nullptr);

  Mapper::Register<Second>(5);
  // The id is replaced, not listed twice.
  EXPECT_EQ(Mapper::instance().getIds(), std::vector<uint32_t>{5});
  EXPECT_NE(dynamic_cast<Second*>(Mapper::instance().create(5).get()), nullptr);
  // An id has a factory for create and one for createShared; both must follow the new
  // registration.
  EXPECT_NE(std::dynamic_pointer_cast<Second>(Mapper::instance().createShared(5)), nullptr);
  EXPECT_EQ(Mapper::instance().create(6), nullptr);
  EXPECT_EQ(Mapper::instance().createShared(6), nullptr);
}
