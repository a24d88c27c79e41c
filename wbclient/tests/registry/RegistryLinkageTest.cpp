// This program names no whiteboard class: it reads messages only, as a connection does, and must still find every
// class registered before main.
#include "SerializationMapper.h"
#include "Serializer.h"
#include "WhiteBoardRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

const std::vector<uint32_t> kMessageIds = {5,   120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131,
                                           132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 144, 145, 146,
                                           152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163};
const std::vector<uint32_t> kObjectTypes = {1, 10, 11, 12, 13, 100, 110, 111, 1110, 1111, 1112, 1113};

// Sorted because the tests compare whole vectors, where order counts: object type 1 must come
// before message id 5, and 10 after it.
std::vector<uint32_t> allIds() {
  std::vector<uint32_t> ids = kMessageIds;
  ids.insert(ids.end(), kObjectTypes.begin(), kObjectTypes.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Bytes in memory that select the whiteboard registry, as the whiteboard's own archive does.
class BufferedBytes : public Serializer {
 public:
  // Inside the parentheses the name means the parameter, which hides the member.
  explicit BufferedBytes(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  void writeBytes(const void*, size_t) override { throw std::logic_error("read only"); }
  void readBytes(void* buffer, size_t count) override {
    // Compares with what is left instead of adding count to position, a sum that a huge count
    // could wrap.
    if (count > bytes.size() - position) throw SerializerException("past the end");
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
  }
  void skip(size_t count) override { position += count; }
  void rewind() override { position = 0; }
  int close() override { return 0; }
  bool isBuffered() const override { return true; }
  std::optional<uint64_t> remainingBytes() const override { return bytes.size() - position; }

  std::vector<uint8_t> bytes;
  size_t position = 0;
};

}  // namespace

TEST(WhiteboardRegistryLinkage, EveryClassIsRegisteredBeforeMain) {
  // Pins the list's length, 1 + 22 + 3 + 12 by runs of consecutive ids, so a changed list needs a
  // changed count.
  EXPECT_EQ(kMessageIds.size(), 38u);
  EXPECT_EQ(kObjectTypes.size(), 12u);
  // Equality fails on a missing id as well as on an extra or repeated one.
  EXPECT_EQ(SerializationMapper<1>::instance().getIds(), allIds());
}

TEST(WhiteboardRegistryLinkage, RepeatedInitialisationChangesNothing) {
  for (int round = 0; round < 3; ++round) {
    initWhiteboardClasses();
    // Checked after each call, so the round that alters the registry is the one reported.
    EXPECT_EQ(SerializationMapper<1>::instance().getIds(), allIds());
  }
}

TEST(WhiteboardRegistryLinkage, ReadingAPingFindsItsClass) {
  // The first four bytes are id 5, low byte first; the other four are left for the message's
  // fields.
  BufferedBytes bytes({5, 0, 0, 0, 9, 0, 0, 0});
  std::unique_ptr<Serializable> instance;
  readById(bytes, instance);
  EXPECT_NE(instance, nullptr);
  // Four bytes of id and four of body: the class found also read its fields, up to the buffer's
  // end.
  EXPECT_EQ(bytes.position, 8u);
}
