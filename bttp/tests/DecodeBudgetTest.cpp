#include "AllocationCounter.h"
#include "bttp/message_base.h"
#include "bttp/read_write_buffer.h"
#include "bttp/wire_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using testing_support::AllocationCounter;
using bytes = std::vector<std::uint8_t>;

constexpr std::size_t small_budget = 1024 * 1024;
// What a refused decode may allocate beyond its budget: the exception and its text.
constexpr std::size_t slack = 64 * 1024;

// A collection of the tag with count items each written by item; an array names its element tag.
bytes collectionOf(std::uint8_t tag, std::uint16_t count, int element_tag, const std::function<void(bytes&)>& item) {
  bytes value{tag, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  if (element_tag >= 0) value.push_back(static_cast<std::uint8_t>(element_tag));
  for (std::uint16_t index = 0; index < count; ++index) item(value);
  return value;
}

// A compact notification frame carrying the value, its length field first.
bytes notification_frame(const bytes& value) {
  // Sized once and copied into: an insert after a 6-byte list trips GCC 12's -Warray-bounds at -O2.
  bytes frame(6 + value.size());
  frame[4] = 2;
  frame[5] = 9;
  std::copy(value.begin(), value.end(), frame.begin() + 6);
  const auto length = static_cast<std::uint32_t>(frame.size() - 4);
  for (int index = 0; index < 4; ++index) frame[index] = static_cast<std::uint8_t>(length >> (8 * index));
  return frame;
}

class scoped_decode_budget {
 public:
  explicit scoped_decode_budget(std::size_t bytes) : m_previous(bttp::wire_reader::decode_budget()) {
    bttp::wire_reader::set_decode_budget(bytes);
  }
  ~scoped_decode_budget() { bttp::wire_reader::set_decode_budget(m_previous); }

 private:
  std::size_t m_previous;
};

struct budget_case {
  const char* label;
  bytes value;
};

const budget_case cases[] = {
    {"tuple of booleans", collectionOf(8, 30000, -1,
                                       [](bytes& out) {
                                         out.insert(out.end(), {3, 1});
                                       })},
    {"array of 8-bit numbers", collectionOf(9, 65535, 12, [](bytes& out) { out.push_back(7); })},
    {"tuple of empty tuples", collectionOf(8, 20000, -1,
                                           [](bytes& out) {
                                             out.insert(out.end(), {8, 0, 0});
                                           })},
    {"array of keys", collectionOf(9, 30000, 21,
                                   [](bytes& out) {
                                     out.insert(out.end(), {4, 1, 0});
                                   })},
    {"tuple of 20-byte strings", collectionOf(8, 12000, -1,
                                              [](bytes& out) {
                                                out.insert(out.end(), {4, 20});
                                                out.insert(out.end(), 20, 's');
                                              })},
};

// How each decoder meets a refused frame: the message readers and the buffer's value reader. Each makes its input
// first and returns the decode, so that only the decode is counted.
using prepared_decode = std::function<void()>;
const std::pair<const char*, std::function<prepared_decode(const bytes&)>> decoders[] = {
    {"from_bytes",
     [](const bytes& value) -> prepared_decode {
       auto frame = std::make_shared<bytes>(notification_frame(value));
       return [frame] { bttp::message_base::from_bytes(*frame, true); };
     }},
    {"from_buffer",
     [](const bytes& value) -> prepared_decode {
       const bytes frame = notification_frame(value);
       auto buffer = std::make_shared<bttp::read_write_buffer>(frame.size());
       buffer->write(frame.data(), frame.size());
       return [buffer] { bttp::message_base::from_buffer(*buffer, true); };
     }},
    {"read_value",
     [](const bytes& value) -> prepared_decode {
       auto buffer = std::make_shared<bttp::read_write_buffer>(value.size());
       buffer->write(value.data(), value.size());
       return [buffer] { buffer->read_value(); };
     }},
};

// Decodes, counting what the decode allocates; whether it was refused goes to refused.
std::size_t allocated_by(const std::function<prepared_decode(const bytes&)>& prepare, const bytes& value,
                         bool& refused) {
  const prepared_decode decode = prepare(value);
  AllocationCounter counter;
  refused = false;
  try {
    decode();
  } catch (const bttp::BadFormat&) {
    refused = true;
  }
  return counter.allocatedBytes();
}

}  // namespace

TEST(DecodeBudget, FrameWhoseValuesWouldPassTheBudgetIsRefusedBeforeTheMemoryIsTaken) {
  if (!AllocationCounter::available()) GTEST_SKIP() << "allocations are counted in sanitizer builds only";
  for (const budget_case& c : cases) {
    for (const auto& [name, prepare] : decoders) {
      SCOPED_TRACE(std::string(c.label) + " through " + name);
      bool refused = true;
      const std::size_t unbounded = allocated_by(prepare, c.value, refused);
      ASSERT_FALSE(refused) << "the default budget takes the frame";
      ASSERT_GT(unbounded, small_budget + slack) << "the values must outgrow the small budget";

      const scoped_decode_budget budget(small_budget);
      const std::size_t bounded = allocated_by(prepare, c.value, refused);
      EXPECT_TRUE(refused);
      EXPECT_LE(bounded, small_budget + slack);
    }
  }
}

TEST(DecodeBudget, RefusalNamesTheBudgetAndTheReaderStaysUsable) {
  const bytes value = cases[0].value;
  {
    const scoped_decode_budget budget(small_budget);
    try {
      bttp::message_base::from_bytes(notification_frame(value), true);
      FAIL() << "the frame passed a budget it exceeds";
    } catch (const bttp::BadFormat& error) {
      EXPECT_STREQ(error.what(), "bttp decode budget exceeded");
    }
  }
  // A budget counts one reader: the next frame starts with all of it.
  const scoped_decode_budget budget(4 * small_budget);
  for (int frame = 0; frame < 3; ++frame)
    EXPECT_NE(bttp::message_base::from_bytes(notification_frame(value), true), nullptr) << frame;
}
