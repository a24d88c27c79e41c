// Frames of the message protocol as a peer sends them. The first input byte says whether the frame starts with
// its length field (bit 0). Whatever reads must write a frame that reads back and writes the same bytes again.
#include "BttpValues.h"
#include "FuzzSupport.h"
#include "bttp/message_base.h"

#include <stdexcept>

namespace {

using namespace bttp::types;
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool with_length = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> frame(data + 1, size - 1);
  std::shared_ptr<message_base> message;
  try {
    message = message_base::from_bytes(frame, with_length);
  } catch (const std::logic_error&) {  // a bad frame, a bad value
    return 0;
  } catch (const std::underflow_error&) {
    return 0;
  }
  static_cast<void>(message->properties()->to_string());

  // The same frame read from a buffer, as the datagram receiver reads it.
  bttp::read_write_buffer buffer(frame.size());
  buffer.write(frame.data(), frame.size());
  const auto buffered = message_base::from_buffer(buffer, with_length);
  const Bytes first = frame_of(*message);
  FUZZ_REQUIRE(frame_of(*buffered) == first);

  const auto again = message_base::from_bytes(first, true);
  FUZZ_REQUIRE(again->type()->id() == message->type()->id());
  FUZZ_REQUIRE(again->mode() == message->mode());
  FUZZ_REQUIRE(frame_of(*again) == first);
  return 0;
}
