/*
 * Feeds damaged or oversized message bodies and frames to the parser and expects ZenFrameException
 * for them, never a read past the end. Bodies go through parseExact into ZenMessage::parseRoot;
 * the tests of messages and of failed reads drive a ZenFrameReader directly, where the budget can
 * be set. Other cases build a ZenMessage from received bytes or from a list, to pin the length
 * limit and what getRoot does with a body it cannot read.
 */
#include "ZenMessage.h"

#include "FrameBytes.h"
#include "LogCapture.h"
#include "ZenFrameException.h"
#include "ZenFrameReader.h"
#include "ZenInt4.h"
#include "ZenRaw.h"
#include "ZenString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using testing_support::hexBytes;
using testing_support::LogCapture;

namespace {

// The body is copied into a block of exactly its size, so that a read past its end trips AddressSanitizer.
std::shared_ptr<ZenCollection> parseExact(const std::vector<uint8_t>& body) {
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes;
  // the truncation test does pass an empty body.
  const auto exact = std::make_unique<uint8_t[]>(body.size());
  if (!body.empty()) std::memcpy(exact.get(), body.data(), body.size());
  return ZenMessage::parseRoot({exact.get(), body.size()});
}

// A notification whose root is a list nested depth levels deep, the root included.
std::vector<uint8_t> nestedLists(unsigned depth) {
  // Depth 1 gives the root alone with a count of 0. Each further level puts a count of 1 and
  // another list type code in front of that closing count, so depth 3 holds two such steps.
  std::vector<uint8_t> body{0x02, 0x00, ZEN_TYPE_LIST};
  for (unsigned level = 1; level < depth; ++level) body.insert(body.end(), {0x01, 0x00, ZEN_TYPE_LIST});
  body.insert(body.end(), {0x00, 0x00});
  return body;
}

struct MalformedCase {
  const char* label;
  const char* body;
};

}  // namespace

TEST(ZenFrameHostile, EveryTruncationIsRejected) {
  const std::vector<uint8_t> body = hexBytes(
      "01 00 07 08 0b 00 00 14 01 a8 c0 01 fe ff ff ff 03 02 04 02 c3 a9 05 02 00 68 69 06 19 0c e3 07"
      " 07 19 0c e3 07 08 05 09 09 02 00 01 01 00 00 00 02 00 00 00 0a 02 00 00 00 aa bb"
      " 0b 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 08 00 00");
  // The whole body has to parse first; otherwise the prefixes could be refused for some fault in
  // the body itself and the loop would prove nothing.
  ASSERT_NE(parseExact(body), nullptr);
  for (size_t size = 0; size < body.size(); ++size) {
    const std::vector<uint8_t> prefix(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(parseExact(prefix), ZenFrameException) << size;
  }
}

TEST(ZenFrameHostile, CountsAndLengthsBeyondTheFrameAreRejected) {
  // Each count or length promises more than the body holds. The text case, for one, claims 65535
  // bytes where two follow, and two 16-byte items would need 32 bytes.
  const MalformedCase cases[] = {
      {"list count", "02 00 08 ff ff 03 01"},
      {"nested list count", "02 00 08 01 00 08 ff ff 03 01 03 01"},
      {"array count of 16-byte items", "02 00 09 02 00 0b 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"array count of 7-byte items", "02 00 09 03 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"string length", "02 00 08 01 00 04 ff 61"},
      {"text length", "02 00 08 01 00 05 ff ff 61 62"},
      {"raw length", "02 00 08 01 00 0a ff ff ff ff 00"},
      {"reply root after the method byte", "01 00 03 08 01"},
  };
  for (const MalformedCase& c : cases) EXPECT_THROW(parseExact(hexBytes(c.body)), ZenFrameException) << c.label;
}

TEST(ZenFrameHostile, TypeCodesTheCoreLibraryDoesNotReadAreRejected) {
  const MalformedCase cases[] = {
      {"64-bit number item", "02 00 08 01 00 02 01 00 00 00 00 00 00 00"},
      {"8-bit number item", "02 00 08 01 00 0c 01"},
      {"tag beyond the table", "02 00 08 01 00 17 00"},
      {"array of 64-bit numbers", "02 00 09 01 00 02 01 00 00 00 00 00 00 00"},
      {"root that is not a collection", "02 00 01 00 00 00 00"},
  };
  for (const MalformedCase& c : cases) EXPECT_THROW(parseExact(hexBytes(c.body)), ZenFrameException) << c.label;
  // With no item to read, an unknown element type does no harm.
  const auto empty = parseExact(hexBytes("02 00 09 00 00 02"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getCount(), 0);
}

TEST(ZenFrameHostile, NestingIsCapped) {
  // The limit itself still passes and one level more fails, so the root counts as a level.
  EXPECT_NE(parseExact(nestedLists(ZenFrameReader::kMaxDepth)), nullptr);
  EXPECT_THROW(parseExact(nestedLists(ZenFrameReader::kMaxDepth + 1)), ZenFrameException);
  EXPECT_THROW(parseExact(nestedLists(100000)), ZenFrameException);
}

TEST(ZenFrameHostile, RefusalsTellWhereInTheBodyTheyHappened) {
  // A list's body: a field past the end, a count its bytes cannot hold, the first value past the budget that
  // the list and its one slot use up, nesting one level too deep.
  const size_t listAndSlot = sizeof(ZenList) + sizeof(void*) + 2 * ZenFrameReader::kAllocationOverhead;
  const struct {
    const char* label;
    const char* body;
    size_t budget;
    const char* message;
  } cases[] = {
      {"field", "01 00 04 05 61", ZenFrameReader::kDefaultDecodeBudget, "5 bytes needed at offset 4, 1 left"},
      {"count", "ff ff 03 01", ZenFrameReader::kDefaultDecodeBudget, "count 65535 at offset 2 exceeds the 2 bytes left"},
      {"budget", "01 00 01 05 00 00 00", listAndSlot, "decoded values at offset 3 would pass the decode budget"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> body = hexBytes(c.body);
    // The type code goes to readNew as an argument, so offsets start at the list's own count. In
    // the first case count, item type and length take offsets 0 to 3, and the text needs 5 bytes
    // at offset 4 where 1 is left.
    ZenFrameReader in(body, c.budget);
    try {
      ZenCollection::readNew(ZEN_TYPE_LIST, in);
      ADD_FAILURE() << c.label << " was read";
    } catch (const ZenFrameException& error) {
      EXPECT_STREQ(error.what(), c.message) << c.label;
    }
  }
  try {
    parseExact(nestedLists(ZenFrameReader::kMaxDepth + 1));
    ADD_FAILURE() << "nesting was read";
  } catch (const ZenFrameException& error) {
    EXPECT_STREQ(error.what(), "collections nested deeper than 32");
  }
}

TEST(ZenFrameHostile, FrameLengthIsCapped) {
  // A received frame whose length field is over the limit or does not match its bytes.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"no length field", hexBytes("01 00 00")},
      {"over the limit", hexBytes("01 00 00 01")},
      {"all ones", hexBytes("ff ff ff ff 00")},
      {"longer than its bytes", hexBytes("03 00 00 00 01 02")},
      {"shorter than its bytes", hexBytes("01 00 00 00 01 02")},
  };
  // The length field is four bytes, lowest first: 01 00 00 01 reads as 16777217. It must match the
  // bytes that follow exactly, so both a longer and a shorter length are refused.
  for (const auto& test : refused) {
    SCOPED_TRACE(test.name);
    EXPECT_THROW(ZenMessage{test.bytes}, ZenFrameException);
  }
  const std::vector<uint8_t> tooLong(ZenMessage::kMaxLength + 1, 0);
  EXPECT_THROW(ZenMessage::parseRoot(tooLong), ZenFrameException);

  // Kind, code, root type code, count, item type code and the raw length leave room for this many bytes.
  const std::vector<uint8_t> block(ZenMessage::kMaxLength - 9);
  // Those fields take 1 + 1 + 1 + 2 + 1 + 4 = 10 bytes, so the block is one byte larger than what
  // fits. All but its last byte gives a message of exactly kMaxLength, and the whole block goes
  // one over.
  ZenList list(1);
  list.set(0, std::make_unique<ZenRaw>(block.data(), block.size() - 1));
  EXPECT_EQ(ZenMessage(0, 1, list).getLength(), ZenMessage::kMaxLength);
  list.set(0, std::make_unique<ZenRaw>(block.data(), block.size()));
  EXPECT_THROW(ZenMessage(0, 1, list), ZenFrameException);
}

TEST(ZenFrameHostile, MalformedFrameGivesNoRootAndIsLogged) {
  LogCapture log;
  const std::vector<uint8_t> body = hexBytes("02 09 08 02 00 01 05 00 00 00 01");
  // The list announces two items but the second ends after its type code. Constructing the message
  // does not throw; only asking for the root finds the damage, and the kind stays readable.
  ZenMessage frame(testing_support::receivedFrame(body));
  EXPECT_EQ(frame.getKind(), 2);
  EXPECT_EQ(frame.getRoot(), nullptr);
  // A second call gives null again without another log line, which the single line counted below
  // depends on.
  EXPECT_EQ(frame.getRoot(), nullptr);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Malformed frame of kind 2"), std::string::npos) << lines[0];
}

TEST(ZenFrameHostile, AFailedReadLeavesTheCollectionAsItWas) {
  ZenList list(1);
  list.set(0, std::make_unique<ZenInt4>(7));
  // The first item is complete and the second is cut off, so the read fails after it has already
  // decoded a value. The old item 7 must survive, which means new items may replace the held ones
  // only once all are read.
  const std::vector<uint8_t> body = hexBytes("02 00 01 05 00 00 00 01");
  ZenFrameReader in(body);
  EXPECT_THROW(list.read(in), ZenFrameException);
  ASSERT_EQ(list.getCount(), 1);
  EXPECT_EQ(list.getAs<ZenInt4>(0)->getValue(), 7);
}
