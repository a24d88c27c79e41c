// Frames of the message protocol as a peer sends them. The first input byte says whether the frame starts with
// its length field (bit 0) and how many bytes a receive buffer holds after it (the other bits). A frame must read
// the same from a buffer with room after it, and what reads must write a frame that reads back and writes the same
// bytes again. Only the protocol's own errors count as bad input: any other exception is a fault.
#include "BttpRefusal.h"
#include "BttpValues.h"
#include "FuzzSupport.h"
#include "bttp/message_base.h"
#include "bttp/wire_reader.h"

namespace {

using namespace bttp::types;

// Small enough that inputs of a few kilobytes of one-byte items pass it, so that refusals are fuzzed too; a value
// that reads within it writes back to one that does.
const bool g_budget_set = (bttp::wire_reader::set_decode_budget(64 * 1024), true);
using namespace testing_support;
using bttp::message_base;
using fuzz_support::Bytes;

Bytes frame_of(const message_base& message) {
  const auto buffer = message_base::to_buffer(message);
  FUZZ_REQUIRE(buffer->write_length() == buffer->capacity());
  FUZZ_REQUIRE(buffer->capacity() == message.frame_size());
  return Bytes(buffer->data(), buffer->data() + buffer->capacity());
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  const auto parameters = tuple_of({std::make_shared<uint32>(42u), std::make_shared<string>("room"),
                                    std::make_shared<boolean>(true)});
  const auto results = tuple_of({std::make_shared<big_string>("agenda"), std::make_shared<int32>(-1)});
  const auto call_properties =
      properties_of({property_of(1, make_key(1, 0)), property_of(3, make_key(4, 2)),
                     property_of(2, std::make_shared<uint32>(9u)), property_of(4, parameters)});
  const auto reply_properties =
      properties_of({property_of(1, make_key(1, 1)), property_of(3, make_key(4, 2)),
                     property_of(2, std::make_shared<uint32>(9u)), property_of(6, make_key(6, 3))});

  const std::pair<const char*, std::shared_ptr<message_base>> messages[] = {
      {"call", std::make_shared<bttp::message_call>(0, 0, make_key(4, 2), parameters, nullptr)},
      {"reply", std::make_shared<bttp::message_reply>(0, 0, make_key(4, 2), results, nullptr)},
      {"reply_error", std::make_shared<bttp::message_reply>(0, 0, make_key(4, 2), make_key(6, 3), nullptr)},
      {"notification", std::make_shared<bttp::message_notification>(0, make_key(5, 1), results, nullptr)},
      {"stun", std::make_shared<bttp::message_stun>(0, make_key(7, 6), parameters, nullptr)},
      {"stun_list", std::make_shared<bttp::message_stun>(make_key(7, 6), tuple_of({std::make_shared<uint32>(5u)}))},
      {"call_list", std::make_shared<bttp::message_call>(message_base::property_list_mode, 9, make_key(4, 2),
                                                         parameters, call_properties)},
      {"reply_error_list", std::make_shared<bttp::message_reply>(message_base::property_list_mode, 9,
                                                                 make_key(4, 2), make_key(6, 3), reply_properties)},
  };
  std::vector<Seed> result;
  for (const auto& [name, message] : messages) {
    const Bytes frame = frame_of(*message);
    Bytes with_length{1};
    with_length.insert(with_length.end(), frame.begin(), frame.end());
    result.push_back({std::string(name) + "_with_length", with_length});
    Bytes without_length{0};
    without_length.insert(without_length.end(), frame.begin() + 4, frame.end());
    result.push_back({name, without_length});
  }
  return result;
}

namespace {

// The frame read from a receive buffer of its size plus room, whose bytes after the frame are zero; the read
// position after it goes to consumed.
std::shared_ptr<message_base> from_buffer(std::span<const std::uint8_t> frame, bool with_length, std::size_t room,
                                          std::uint64_t& consumed) {
  bttp::read_write_buffer buffer(frame.size() + room);
  buffer.write(frame.data(), frame.size());
  auto message = message_base::from_buffer(buffer, with_length);
  consumed = buffer.read_position();
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool with_length = (data[0] & 1) != 0;
  const std::size_t room = data[0] >> 1;
  fuzz_support::ReceivedBytes received(data + 1, size - 1);
  const std::span<const std::uint8_t> frame(received.data(), received.size());

  std::shared_ptr<message_base> message;
  std::uint64_t consumed = 0;
  const bool refused = fuzz_support::refusedByProtocol([&] {
    message = message_base::from_bytes(frame, with_length);
    // As the datagram receiver reads it: from a buffer of the frame's size.
    const auto buffered = from_buffer(frame, with_length, 0, consumed);
    FUZZ_REQUIRE(frame_of(*buffered) == frame_of(*message));
  });
  FUZZ_REQUIRE(!refused || !message);

  // With room after the frame, a frame that read reads the same, and one that did not may only read on into the
  // zeros after it.
  std::shared_ptr<message_base> roomy;
  std::uint64_t roomy_consumed = 0;
  fuzz_support::refusedByProtocol([&] { roomy = from_buffer(frame, with_length, room, roomy_consumed); });
  if (refused) {
    FUZZ_REQUIRE(!roomy || roomy_consumed > frame.size());
    return 0;
  }
  FUZZ_REQUIRE(roomy && roomy_consumed == consumed);
  static_cast<void>(message->properties()->to_string());

  const Bytes first = frame_of(*message);
  FUZZ_REQUIRE(frame_of(*roomy) == first);
  const auto again = message_base::from_bytes(first, true);
  FUZZ_REQUIRE(again->type()->id() == message->type()->id());
  FUZZ_REQUIRE(again->mode() == message->mode());
  FUZZ_REQUIRE(frame_of(*again) == first);
  return 0;
}
