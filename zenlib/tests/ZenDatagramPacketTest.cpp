/*
 * Pins down how a datagram packet manages its buffer, its used length and its peer. The tests
 * build packets in several ways and then read back pointer, capacity, length and contents. A
 * packet either owns a buffer allocated for its capacity or borrows memory through setBuffer, and
 * that difference runs through copying, assignment and lending. Lengths and writes that do not fit
 * leave the packet as it was instead of being cut down.
 */
#include "ZenDatagramPacket.h"

#include "SocketTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes a count instead of using getLength, so a test can look at bytes beyond the used part;
// count must not exceed the capacity.
Bytes contents(const ZenDatagramPacket& packet, uint32_t count) {
  return Bytes(packet.getData(), packet.getData() + count);
}

}  // namespace

TEST(ZenDatagramPacket, ConstructorsSetBufferLengthAndPeer) {
  struct Case {
    const char* label;
    std::function<ZenDatagramPacket()> make;
    uint32_t capacity;
    bool hasBuffer;
    // Set just for constructors that zero a real buffer; the capacity-only form gets no check of
    // its contents.
    bool cleared;
    uint32_t ipv4;
    uint16_t port;
  };
  ZenPeerAddress key;
  key.setIPv4(0x0A000001);
  key.setPort(5000);
  const Case cases[] = {
      {"capacity only", [] { return ZenDatagramPacket(32); }, 32, true, false, ZEN_NO_IPV4, 0},
      {"capacity 0", [] { return ZenDatagramPacket(0); }, 0, false, false, ZEN_NO_IPV4, 0},
      {"address and port", [] { return ZenDatagramPacket(ZenInet(kLoopbackIPv4), 4000, 32); }, 32, true, true,
       kLoopbackIPv4, 4000},
      {"address and port, capacity 0", [] { return ZenDatagramPacket(ZenInet(kLoopbackIPv4), 4000, 0); }, 0, false,
       false, kLoopbackIPv4, 4000},
      {"peer key", [&] { return ZenDatagramPacket(key, 32); }, 32, true, true, 0x0A000001, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ZenDatagramPacket packet = c.make();
    EXPECT_EQ(packet.getCapacity(), c.capacity);
    EXPECT_EQ(packet.getLength(), 0u);
    EXPECT_EQ(packet.getData() != nullptr, c.hasBuffer);
    if (c.cleared) {
      EXPECT_EQ(contents(packet, c.capacity), Bytes(c.capacity, 0));
    }
    EXPECT_EQ(packet.getAddress().getIPv4(), c.ipv4);
    EXPECT_EQ(packet.getPort(), c.port);
  }
}

TEST(ZenDatagramPacket, SetDataCopiesOnlyWhatFitsAndGrowsTheLength) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const Bytes source(32, 0xAB);
  struct Case {
    const char* label;
    uint32_t capacity;
    uint32_t lengthBefore;
    bool nullSource;
    uint32_t count;
    uint32_t offset;
    uint32_t lengthAfter;
    uint32_t firstWritten;  // bytes [firstWritten, firstWritten + written) hold the source
    uint32_t written;
  };
  const Case cases[] = {
      {"into the middle of an empty packet", 16, 0, false, 5, 10, 15, 10, 5},
      {"the whole buffer", 16, 0, false, 16, 0, 16, 0, 16},
      {"before the used bytes keeps the length", 16, 12, false, 4, 0, 12, 0, 4},
      {"past the capacity", 16, 0, false, 5, 12, 0, 0, 0},
      {"an offset that would wrap around", 16, 0, false, 2, kMax, 0, 0, 0},
      {"a count that would wrap around", 16, 0, false, kMax, 2, 0, 0, 0},
      {"no source", 16, 0, true, 5, 0, 0, 0, 0},
      {"no buffer", 0, 0, false, 0, 0, 0, 0, 0},
      {"nothing at the very end", 16, 0, false, 0, 16, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // This constructor zeroes the buffer, so every byte the copy did not touch can be compared
    // with 0 below.
    ZenDatagramPacket packet(ZenInet(), 0, c.capacity);
    packet.setLength(c.lengthBefore);
    // Offset 10 and count 5 end at 15, so the length becomes 15. With length 12, writing 4 bytes
    // at 0 ends at 4 and the length stays 12. In the wrapping rows, 2 plus the largest uint32_t is
    // 1 in 32 bits, which a plain sum compared with 16 would accept.
    packet.setData(c.nullSource ? nullptr : source.data(), c.count, c.offset);
    EXPECT_EQ(packet.getLength(), c.lengthAfter);
    for (uint32_t i = 0; i < c.capacity; ++i) {
      const bool written = i >= c.firstWritten && i < c.firstWritten + c.written;
      EXPECT_EQ(packet.getData()[i], written ? 0xAB : 0) << "byte " << i;
    }
  }
}

TEST(ZenDatagramPacket, SetLengthStaysWithinTheCapacity) {
  const std::array<std::array<uint32_t, 4>, 5> cases = {{
      // capacity, length before, asked, length after
      {16, 0, 16, 16},
      {16, 3, 0, 0},
      {16, 3, 17, 3},
      {0, 0, 1, 0},
      {0, 0, 0, 0},
  }};
  for (const auto& [capacity, before, asked, after] : cases) {
    ZenDatagramPacket packet(capacity);
    packet.setLength(before);
    // Asking for 17 of 16 is refused, not clamped: the length stays 3. On a packet without a
    // buffer, 0 is the one length that fits.
    packet.setLength(asked);
    EXPECT_EQ(packet.getLength(), after) << capacity << " " << asked;
  }
}

TEST(ZenDatagramPacket, SetBufferLendsMemoryOnlyToAPacketThatOwnsNone) {
  std::array<uint8_t, 8> memory{};
  std::array<uint8_t, 4> other{};

  ZenDatagramPacket lent(0);
  // The last argument marks the memory as already filled, so the length starts at the full 8
  // bytes.
  lent.setBuffer(memory.data(), 8, true);
  EXPECT_EQ(lent.getData(), memory.data());
  EXPECT_EQ(lent.getCapacity(), 8u);
  EXPECT_EQ(lent.getLength(), 8u);
  // A lent packet can be pointed elsewhere; without full the length starts at 0.
  lent.setBuffer(other.data(), 4, false);
  EXPECT_EQ(lent.getData(), other.data());
  EXPECT_EQ(lent.getCapacity(), 4u);
  EXPECT_EQ(lent.getLength(), 0u);
  const uint8_t written[] = {1, 2};
  // The write goes straight into the array that was lent: two bytes at offset 1 leave its first
  // and last bytes at 0.
  lent.setData(written, 2, 1);
  EXPECT_EQ(other, (std::array<uint8_t, 4>{0, 1, 2, 0}));

  ZenDatagramPacket owning(16);
  uint8_t* const ownBuffer = owning.getData();
  owning.setLength(5);
  // A packet with its own buffer ignores the offer without an error: pointer, capacity and length
  // all stay as they were.
  owning.setBuffer(memory.data(), 8, true);
  EXPECT_EQ(owning.getData(), ownBuffer);
  EXPECT_EQ(owning.getCapacity(), 16u);
  EXPECT_EQ(owning.getLength(), 5u);
}

TEST(ZenDatagramPacket, CopiesOwnTheirBytesOnlyWhenTheSourceDid) {
  std::array<uint8_t, 8> memory{9, 8, 7, 6, 5, 4, 3, 2};
  ZenDatagramPacket lent(0);
  lent.setBuffer(memory.data(), 8, false);
  lent.setLength(3);
  lent.setAddress(ZenInet(kLoopbackIPv4));
  lent.setPort(7000);

  // Copying a lent packet copies the pointer, not the bytes, so the memory must outlive both
  // packets.
  const ZenDatagramPacket lentCopy(lent);
  EXPECT_EQ(lentCopy.getData(), memory.data());
  EXPECT_EQ(lentCopy.getCapacity(), 8u);
  EXPECT_EQ(lentCopy.getLength(), 3u);
  EXPECT_EQ(lentCopy.getPeer(), lent.getPeer());
  // Still lent: the copy accepts other memory.
  ZenDatagramPacket lentAgain(lent);
  std::array<uint8_t, 2> other{};
  lentAgain.setBuffer(other.data(), 2, false);
  EXPECT_EQ(lentAgain.getData(), other.data());

  const ZenDatagramPacket empty(0);
  const ZenDatagramPacket emptyCopy(empty);
  EXPECT_EQ(emptyCopy.getData(), nullptr);
  EXPECT_EQ(emptyCopy.getCapacity(), 0u);

  // An owned copy holds the used bytes in a buffer of its own, which outlives the source.
  auto owning = std::make_unique<ZenDatagramPacket>(ZenInet(kLoopbackIPv4), 7000, 16);
  const uint8_t bytes[] = {1, 2, 3, 4};
  owning->setData(bytes, 4, 0);
  ZenDatagramPacket ownedCopy(*owning);
  EXPECT_NE(ownedCopy.getData(), owning->getData());
  EXPECT_EQ(ownedCopy.getCapacity(), 16u);
  EXPECT_EQ(ownedCopy.getLength(), 4u);
  EXPECT_EQ(ownedCopy.getPeer(), owning->getPeer());
  // Destroying the source first means the bytes read next can come from nowhere but the copy's own
  // buffer.
  owning.reset();
  EXPECT_EQ(contents(ownedCopy, 4), (Bytes{1, 2, 3, 4}));
  // Still owned: lending is refused.
  ownedCopy.setBuffer(memory.data(), 8, true);
  EXPECT_EQ(ownedCopy.getCapacity(), 16u);

  // Assignment follows the same rules and releases what the target held.
  ZenDatagramPacket assigned(64);
  // The target takes the source's capacity, 64 becoming 16, along with a separate buffer.
  assigned = ownedCopy;
  EXPECT_NE(assigned.getData(), ownedCopy.getData());
  EXPECT_EQ(assigned.getCapacity(), 16u);
  EXPECT_EQ(contents(assigned, 4), (Bytes{1, 2, 3, 4}));
  // Going from owned to lent, the packet now points at memory it must not free.
  assigned = lent;
  EXPECT_EQ(assigned.getData(), memory.data());
  EXPECT_EQ(assigned.getLength(), 3u);
  const ZenDatagramPacket& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.getData(), memory.data());
}

TEST(ZenDatagramPacket, PeerKeyRoundTrips) {
  ZenDatagramPacket packet(0);
  EXPECT_EQ(packet.getPeer(), ZenPeerAddress());

  ZenPeerAddress key;
  key.setIPv6(v6("::1"));
  key.setPort(6000);
  packet.setPeer(key);
  EXPECT_EQ(packet.getPort(), 6000);
  EXPECT_EQ(packet.getAddress().getIPv6List(), std::vector<ZenIPv6Address>{v6("::1")});
  EXPECT_FALSE(packet.getAddress().hasIPv4());
  EXPECT_EQ(packet.getPeer(), key);

  // A new address replaces the old lists whole.
  packet.setAddress(addresses({0x0A000001}, {}));
  // The ::1 set through the key must be gone, otherwise a later send could pick the former peer.
  EXPECT_EQ(packet.getAddress().getIPv4List(), std::vector<uint32_t>{0x0A000001});
  EXPECT_FALSE(packet.getAddress().hasIPv6());
}
