/*
 * Checks how messages turn into frames and back, comparing frames as hex text. A frame has a
 * 4-byte little-endian length, a kind byte and a body, and comes in two forms: mode 0 is compact,
 * with the method's low id byte and one value, and mode 128 is a list of properties. Most tests
 * build or spell out a frame, decode it through read_frame, inspect the typed message and often
 * encode it again through frame_of. The rest cover refused and cut frames, several frames in one
 * buffer, and how long decoded values keep their memory.
 */
#include "bttp/message_base.h"

#include "BttpValues.h"
#include "HexBytes.h"
#include "ZenValueArena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace bttp::types;
using namespace testing_support;
using bttp::message_base;
using bytes = std::vector<std::uint8_t>;
using testing_support::hexBytes;
using testing_support::hexOf;

// Encodes a message and returns its bytes as hex. The two checks tie frame_size() to the bytes
// really written: too large a size would leave unwritten bytes at the end of the buffer, and they
// would end up in the hex.
std::string frame_of(const message_base& message) {
  const auto buffer = message_base::to_buffer(message);
  EXPECT_EQ(buffer->write_length(), buffer->capacity());
  EXPECT_EQ(buffer->capacity(), message.frame_size());
  return hexOf({buffer->data(), buffer->capacity()});
}

// Reads a whole frame from a buffer of exactly its size, as the datagram receiver does.
std::shared_ptr<message_base> read_frame(const std::string& frame, bool with_length = true) {
  const bytes input = hexBytes(frame);
  bttp::read_write_buffer buffer(input.size());
  buffer.write(input.data(), input.size());
  auto message = message_base::from_buffer(buffer, with_length);
  // A successful decode must consume the whole input, so a value read too short fails here even if
  // the message looks right.
  EXPECT_EQ(buffer.read_position(), buffer.capacity()) << frame;
  return message;
}

// Turns the outcome of a decode into text so that a table can compare it. std::logic_error is
// caught first and gives its bare text; an underflow is a std::runtime_error, so it falls to the
// second handler and gains the "other: " prefix. With the handlers swapped, every refusal would
// carry the prefix.
std::string read_error(const std::string& frame) {
  try {
    read_frame(frame);
  } catch (const std::logic_error& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "no error";
}

// Must return void because ASSERT_TRUE leaves by a plain return. That return ends only this
// helper: after a null key the calling test carries on, so it must not rely on the key being set.
void expect_key(const std::shared_ptr<key>& name, std::uint8_t ns, std::uint16_t id) {
  ASSERT_TRUE(name);
  EXPECT_EQ(name->ns(), ns);
  EXPECT_EQ(name->id(), id);
}

// Length 0x1e is 30, so the frame takes 34 bytes with its length field. After kind 80 comes an
// array (09) of 3 properties (16): key 0/1 holds key 1/3, the message type; key 0/3 holds key 7/6,
// the method; key 0/4 holds a tuple (08) of one uint32 (01) with value 5. Counts, ids and numbers
// are little-endian.
const char* const stun_syn_frame =
    "1e 00 00 00 80 09 03 00 16 00 01 00 15 01 03 00 00 03 00 15 07 06 00 00 04 00 08 01 00 01 05 00 00 00";

TEST(Message, StunInThePropertyListForm) {
  // This constructor takes neither mode nor properties: the message picks mode 128 and builds the
  // property list itself, which the expected frame then pins down byte by byte.
  const bttp::message_stun syn(make_key(7, 6), tuple_of({std::make_shared<uint32>(5)}));
  EXPECT_EQ(syn.mode(), 128);
  expect_key(syn.type(), 1, 3);
  EXPECT_EQ(frame_of(syn), stun_syn_frame);
  EXPECT_EQ(message_base::to_buffer(syn)->capacity(), 34u);

  const auto read = std::dynamic_pointer_cast<bttp::message_stun>(read_frame(stun_syn_frame));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mode(), 128);
  expect_key(read->type(), 1, 3);
  expect_key(read->method(), 7, 6);
  ASSERT_TRUE(read->value());
  EXPECT_EQ(read->value()->size(), 1);
  EXPECT_EQ(read->value()->get_as<uint32>(0)->value(), 5u);
  // The received collection itself becomes the properties.
  const auto properties = std::dynamic_pointer_cast<array>(read->properties());
  // The frame carries an array, so the properties must still be an array after decoding.
  // Rebuilding them as a tuple would change the tag and break the byte comparison at the end of
  // this test.
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->element_type(), Object::Type::property);
  EXPECT_EQ(properties->size(), 3);
  // Compares pointers, not contents: value() and the third property must share one object.
  EXPECT_EQ(read->properties()->get_as<property>(2)->get_value(), read->value());
  EXPECT_EQ(frame_of(*read), stun_syn_frame);
}

TEST(Message, StunInTheCompactForm) {
  // Kind 3 stands for stun and 06 is the method's id. The namespace 7 is not in the bytes; the
  // decoder derives it from the kind. It also makes up a property list, so callers can use
  // properties() for either form.
  const char* const frame = "0a 00 00 00 03 06 08 01 00 01 05 00 00 00";
  const auto read = std::dynamic_pointer_cast<bttp::message_stun>(read_frame(frame));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mode(), 0);
  expect_key(read->method(), 7, 6);
  EXPECT_EQ(read->properties()->to_string(),
            "{ property.message-type : messagetype.stun, property.method : qz-stun.syn, property.parameters : { 5 } }");
  EXPECT_EQ(frame_of(*read), frame);
}

TEST(Message, ReplyWithoutResultsCarriesAnEmptyTuple) {
  // The typed null picks the overload that takes results rather than the one that takes an error.
  // The missing results are written as an empty tuple, 08 00 00, since the compact form has no way
  // to leave the value out.
  const bttp::message_reply success(0, 0, make_key(4, 3), std::shared_ptr<collection>(), properties_of({}));
  EXPECT_EQ(frame_of(success), "06 00 00 00 01 00 03 08 00 00");
  // The byte after the kind is the status: 0 means success, otherwise it is the id of the error
  // key, here 05 for key 6/5.
  const bttp::message_reply failure(0, 0, make_key(4, 3), make_key(6, 5), properties_of({}));
  EXPECT_EQ(frame_of(failure), "06 00 00 00 01 05 03 08 00 00");
}

TEST(Message, CompactReplyWithAStatusReadsAsAnError) {
  const auto reply = std::dynamic_pointer_cast<bttp::message_reply>(read_frame("0a 00 00 00 01 05 03 08 01 00 03 01"));
  ASSERT_TRUE(reply);
  expect_key(reply->error(), 6, 5);
  // The frame does hold a tuple with one boolean, but a non-zero status makes the reply an error
  // and the tuple is dropped. That is why writing it again gives an empty tuple instead of the
  // bytes that were read.
  EXPECT_FALSE(reply->results());
  expect_key(reply->method(), 4, 3);
  EXPECT_EQ(reply->id(), 0u);
  EXPECT_EQ(reply->properties()->to_string(),
            "{ property.message-type : messagetype.reply, property.method : qz-call.get-profile, "
            "property.message-id : 0, property.error : qz-error.bad-request }");
  EXPECT_EQ(frame_of(*reply), "06 00 00 00 01 05 03 08 00 00");

  const auto success =
      std::dynamic_pointer_cast<bttp::message_reply>(read_frame("08 00 00 00 01 00 03 08 01 00 03 01"));
  ASSERT_TRUE(success);
  EXPECT_FALSE(success->error());
  ASSERT_TRUE(success->results());
  EXPECT_EQ(success->results()->to_string(), "{ 1 }");
  EXPECT_EQ(success->properties()->size(), 4);
  // The fourth property tells the two outcomes apart: id 5 for results, id 6 for an error.
  EXPECT_EQ(success->properties()->get_as<property>(3)->get_key()->id(), 5);
}

TEST(Message, CompactCallsAndNotifications) {
  const auto call = std::dynamic_pointer_cast<bttp::message_call>(read_frame("07 00 00 00 00 03 08 01 00 03 01"));
  ASSERT_TRUE(call);
  expect_key(call->method(), 4, 3);
  // The compact call has no room for a message id, so it reads as 0, and the rebuilt property list
  // shows that 0 too.
  EXPECT_EQ(call->id(), 0u);
  EXPECT_EQ(call->parameters()->to_string(), "{ 1 }");
  EXPECT_EQ(call->properties()->to_string(),
            "{ property.message-type : messagetype.call, property.method : qz-call.get-profile, "
            "property.message-id : 0, property.parameters : { 1 } }");
  // Holds only if the decoder creates the message under shared_ptr ownership; otherwise
  // shared_from_this() would throw std::bad_weak_ptr.
  EXPECT_EQ(call->shared_from_this(), call);

  const auto notification =
      std::dynamic_pointer_cast<bttp::message_notification>(read_frame("08 00 00 00 02 0e 09 00 00 01"));
  ASSERT_TRUE(notification);
  expect_key(notification->method(), 5, 14);
  EXPECT_EQ(notification->value()->type(), Object::Type::array);
  // Type, method and parameters: a notification has no message id, so its rebuilt list is one
  // shorter than a call's.
  EXPECT_EQ(notification->properties()->size(), 3);
}

TEST(Message, CompactFormsWriteTheLowByteOfKeyIds) {
  // Two things are lost in this form: id 0x0123 shrinks to 23, and the message id 9 is not written
  // at all. Such a frame would read back as method 4/0x23 with id 0.
  const bttp::message_call call(0, 9, make_key(4, 0x0123), tuple::create(), properties_of({}));
  EXPECT_EQ(frame_of(call), "05 00 00 00 00 23 08 00 00");
}

TEST(Message, PropertyListOrderAndDuplicates) {
  // "method" before "message-type", a later "method" replacing the first, a stray item after the type.
  auto items = tuple::create();
  items->add(property_of(3, make_key(5, 1)));
  items->add(property_of(1, make_key(1, 2)));
  items->add(std::make_shared<uint32>(99));
  items->add(property_of(3, make_key(5, 14)));
  items->add(property_of(4, tuple::create()));
  // encoded_size() leaves out the value's tag byte, so the 2 covers that tag and the kind byte.
  // There is no length field here, hence the false passed to from_buffer.
  bttp::read_write_buffer buffer(items->encoded_size() + 2);
  const std::uint8_t kind = 0xff;  // any kind byte with its high bit set
  buffer.write(&kind, 1);
  buffer.write_value(*items);
  const auto notification =
      std::dynamic_pointer_cast<bttp::message_notification>(message_base::from_buffer(buffer, false));
  ASSERT_TRUE(notification);
  // Kind 0xff comes out as 128: the mode records the form, not the byte received.
  EXPECT_EQ(notification->mode(), 128);
  expect_key(notification->method(), 5, 14);
  EXPECT_EQ(notification->properties()->type(), Object::Type::tuple);
  // All five items stay in the list, including the stray number and the replaced method; only the
  // message's own fields are resolved.
  EXPECT_EQ(notification->properties()->size(), 5);
}

// Builds a property-list frame as hex from arbitrary items, so that lists no message class would
// write can be tested. An empty list encodes to 2 bytes without its tag, giving length 4 and the
// frame 04 00 00 00 80 08 00 00.
std::string property_list_frame(std::initializer_list<object_ptr> items) {
  auto list = tuple::create();
  for (const auto& item : items) list->add(item);
  bttp::read_write_buffer buffer(list->encoded_size() + 6);
  const std::uint32_t length = static_cast<std::uint32_t>(list->encoded_size() + 2);
  // Only the two low length bytes are filled in, so the length must stay below 65536.
  const std::uint8_t head[] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0, 0x80};
  buffer.write(head, sizeof head);
  buffer.write_value(*list);
  return hexOf({buffer.data(), buffer.capacity()});
}

// The message type is settled first: if it is missing, not a key, or outside 1/0 to 1/3, the text
// is the unknown-type one. Once it is known, a property that does not suit that type, or has the
// wrong value type, gives the bad-format text. A non-property item is refused ahead of the type
// but, as PropertyListOrderAndDuplicates shows, accepted after it.
TEST(Message, MalformedFramesAreRefusedWithTheirTexts) {
  const auto call_type = [] { return property_of(1, make_key(1, 0)); };
  const auto notification_type = [] { return property_of(1, make_key(1, 2)); };
  const struct {
    const char* what;
    std::string frame;
    const char* text;
  } cases[] = {
      {"no message type", property_list_frame({property_of(3, make_key(4, 1))}), "Unkown message type"},
      {"empty list", property_list_frame({}), "Unkown message type"},
      {"message type not a key", property_list_frame({property_of(1, std::make_shared<uint32>(0))}),
       "Unkown message type"},
      {"message type of another namespace", property_list_frame({property_of(1, make_key(2, 0))}),
       "Unkown message type"},
      {"message type 4", property_list_frame({property_of(1, make_key(1, 4))}), "Unkown message type"},
      {"first item not a property", property_list_frame({std::make_shared<uint32>(1), call_type()}),
       "Bad message format"},
      {"notification with a message id",
       property_list_frame({notification_type(), property_of(2, std::make_shared<uint32>(1))}), "Bad message format"},
      {"call whose parameters are a string",
       property_list_frame({call_type(), property_of(4, std::make_shared<string>("x"))}), "Bad message format"},
      {"call with results", property_list_frame({call_type(), property_of(5, tuple::create())}), "Bad message format"},
      {"call with an error", property_list_frame({call_type(), property_of(6, make_key(6, 1))}), "Bad message format"},
      {"reply with parameters", property_list_frame({property_of(1, make_key(1, 1)), property_of(4, tuple::create())}),
       "Bad message format"},
      {"stun with a message id",
       property_list_frame({property_of(1, make_key(1, 3)), property_of(2, std::make_shared<uint32>(1))}),
       "Bad message format"},
      {"message id of another tag", property_list_frame({call_type(), property_of(2, std::make_shared<uint16>(1))}),
       "Bad message format"},
      {"method not a key", property_list_frame({call_type(), property_of(3, std::make_shared<uint32>(1))}),
       "Bad message format"},
      {"version", property_list_frame({call_type(), property_of(0, std::make_shared<uint32>(1))}),
       "Bad message format"},
      {"unknown property", property_list_frame({call_type(), property_of(7, std::make_shared<uint32>(1))}),
       "Bad message format"},
      {"property of another namespace",
       property_list_frame({call_type(), std::make_shared<property>(make_key(3, 3), make_key(4, 1))}),
       "Bad message format"},
      {"second message type not a key", property_list_frame({call_type(), property_of(1, std::make_shared<uint32>(0))}),
       "Bad message format"},
      {"property-list root not a collection", "04 00 00 00 80 04 01 61", "Bad message format"},
      {"kind byte 4", "0a 00 00 00 04 06 08 01 00 01 05 00 00 00", "Unkown message type"},
      {"kind byte 127", "03 00 00 00 7f 08 00 00", "Unkown message type"},
      {"compact value a string", "05 00 00 00 03 06 04 01 61", "Bad message format"},
      {"compact reply value a key", "07 00 00 00 01 00 03 15 07 06 00", "Bad message format"},
      {"no message at all", "", "other: bttp read buffer underflow"},
  };
  // Texts are compared exactly, so changing a message in the decoder means changing this table as
  // well.
  for (const auto& entry : cases) EXPECT_EQ(read_error(entry.frame), entry.text) << entry.what;
}

// Tries every proper prefix of one frame of each form, from no bytes at all to one byte short.
// Each must end in an underflow error, including cuts inside the length field, and never in a
// partial message.
TEST(Message, CutFramesUnderflow) {
  for (const char* frame : {stun_syn_frame, "0a 00 00 00 01 05 03 08 01 00 03 01"}) {
    const bytes whole = hexBytes(frame);
    for (std::size_t length = 0; length < whole.size(); ++length) {
      std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[length + 1]);
      if (length > 0) std::memcpy(cut.get(), whole.data(), length);
      try {
        // The view states the true length of the prefix, so the decoder has to stop there whatever
        // the length field or an item count promises.
        message_base::from_bytes({cut.get(), length}, true);
        ADD_FAILURE() << length;
      } catch (const std::underflow_error& error) {
        EXPECT_STREQ(error.what(), "bttp read buffer underflow");
      }
    }
  }
}

TEST(Message, ReadsFramesBackToBack) {
  const bytes first = hexBytes("0a 00 00 00 03 06 08 01 00 01 05 00 00 00");
  const bytes second = hexBytes(stun_syn_frame);
  bttp::read_write_buffer buffer(first.size() + second.size());
  buffer.write(first.data(), first.size());
  buffer.write(second.data(), second.size());
  EXPECT_EQ(message_base::from_buffer(buffer, true)->mode(), 0);
  // The first read must stop exactly at its frame's end, byte 14, or the second would start in the
  // wrong place.
  EXPECT_EQ(buffer.read_position(), first.size());
  EXPECT_EQ(message_base::from_buffer(buffer, true)->mode(), 128);
  EXPECT_EQ(buffer.read_position(), buffer.capacity());
}

// A frame's values share memory that goes with the last of them, so one kept after its message and the frame's
// bytes must stay whole; a refused frame leaves nothing behind.
TEST(Message, ValuesOutliveTheirMessageAndFrame) {
  // Counts are taken relative to this value, so arenas held elsewhere in the process do not
  // disturb the test.
  const std::size_t before = ZenValueArena::liveArenas();
  // Declared outside the block so that it outlasts both the message and the frame's bytes.
  std::shared_ptr<string> kept;
  {
    const bytes frame = hexBytes("15 00 00 00 02 05 08 02 00 04 03 61 62 63 05 08 00 61 20 6c 6f 6e 67 65 72");
    const auto message = message_base::from_bytes(frame, true);
    const auto& notification = dynamic_cast<const bttp::message_notification&>(*message);
    kept = notification.value()->get_as<string>(0);
  }
  // One string is enough to hold the whole arena, although the frame carried a second string and a
  // tuple as well. Resetting it must bring the count back.
  EXPECT_EQ(ZenValueArena::liveArenas(), before + 1);
  EXPECT_EQ(kept->value(), "abc");
  kept.reset();
  EXPECT_EQ(ZenValueArena::liveArenas(), before);

  // The tuple announces 2 items but the bytes end after the first, so the failure comes when one
  // string has already been decoded. The next check shows that this partial work is released.
  EXPECT_EQ(read_error("0a 00 00 00 02 05 08 02 00 04 03 61 62 63"), "other: bttp read buffer underflow");
  EXPECT_EQ(ZenValueArena::liveArenas(), before);
}

// The list holds both results and an error. The error wins, as in the compact form, even though
// the results come first.
TEST(Message, PropertyListReplyWithAnErrorDropsItsResults) {
  const std::string frame = property_list_frame({property_of(1, make_key(1, 1)), property_of(3, make_key(4, 7)),
                                                 property_of(2, std::make_shared<uint32>(42)),
                                                 property_of(5, tuple::create()), property_of(6, make_key(6, 9))});
  const auto reply = std::dynamic_pointer_cast<bttp::message_reply>(read_frame(frame));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id(), 42u);
  expect_key(reply->error(), 6, 9);
  EXPECT_FALSE(reply->results());
}

TEST(Message, CompactFormNeedsAMethodAndAValue) {
  // A property-list message may lack them; it can only be written back in its own form.
  const auto stun = read_frame(property_list_frame({property_of(1, make_key(1, 3))}));
  EXPECT_FALSE(stun->method());
  EXPECT_NO_THROW(message_base::to_buffer(*stun));
  // Same null method as above but with mode 0: the compact form needs a method byte, so encoding
  // must throw instead of dereferencing null.
  const bttp::message_stun compact(0, stun->method(), tuple::create(), stun->properties());
  EXPECT_THROW(message_base::to_buffer(compact), std::logic_error);
  const bttp::message_notification without_value(0, make_key(5, 1), nullptr, stun->properties());
  EXPECT_THROW(message_base::to_buffer(without_value), std::logic_error);
}

TEST(Message, FrameLongerThanItsLengthFieldIsRefusedBeforeAnyAllocation) {
  // Two binaries that each claim the longest length: the frame's size passes 32 bits. Their block is never read.
  const binary::block block(new std::uint8_t[1]);
  const auto longest = std::make_shared<binary>(block, binary::max_length);
  const bttp::message_notification message(0, make_key(5, 2), tuple_of({longest, longest}), nullptr);
  EXPECT_GT(message.frame_size(), 0xFFFFFFFFu);
  EXPECT_THROW(message_base::to_buffer(message), std::length_error);
}

// Every kind of message in both forms: written, read back, and written again to the same bytes.
TEST(Message, RoundTrips) {
  const auto parameters = tuple_of({std::make_shared<uint32>(7), std::make_shared<string>("abc")});
  const auto method = make_key(4, 17);
  std::vector<std::shared_ptr<message_base>> messages;
  for (const std::int32_t mode : {0, 128}) {
    const bool listed = mode > 0;
    // Compact replies and calls read back with id 0, so an original with another id could not
    // match.
    const std::uint32_t id = listed ? 11 : 0;  // the compact forms carry no id
    // Present in the compact messages too, because the decoder adds an id property of 0 and the
    // lists are compared as text. For the same reason the properties below follow the decoder's
    // order: type, method, id, value.
    auto id_property = property_of(2, std::make_shared<uint32>(id));
    messages.push_back(
        std::make_shared<bttp::message_call>(mode, id, method, parameters,
                                             properties_of({property_of(1, make_key(1, 0)), property_of(3, method),
                                                            id_property, property_of(4, parameters)})));
    messages.push_back(
        std::make_shared<bttp::message_reply>(mode, id, method, parameters,
                                              properties_of({property_of(1, make_key(1, 1)), property_of(3, method),
                                                             id_property, property_of(5, parameters)})));
    // The error's low id byte must not be 0, since the compact form would then read it as success.
    messages.push_back(
        std::make_shared<bttp::message_reply>(mode, id, method, make_key(6, 8),
                                              properties_of({property_of(1, make_key(1, 1)), property_of(3, method),
                                                             id_property, property_of(6, make_key(6, 8))})));
    messages.push_back(std::make_shared<bttp::message_notification>(
        mode, make_key(5, 2), parameters,
        properties_of({property_of(1, make_key(1, 2)), property_of(3, make_key(5, 2)), property_of(4, parameters)})));
  }
  messages.push_back(std::make_shared<bttp::message_stun>(make_key(7, 0), parameters));
  messages.push_back(std::make_shared<bttp::message_stun>(
      0, make_key(7, 1), parameters,
      properties_of({property_of(1, make_key(1, 3)), property_of(3, make_key(7, 1)), property_of(4, parameters)})));

  for (const auto& message : messages) {
    const std::string frame = frame_of(*message);
    const auto read = read_frame(frame);
    SCOPED_TRACE(frame);
    EXPECT_EQ(read->mode(), message->mode());
    EXPECT_EQ(read->type()->id(), message->type()->id());
    expect_key(read->method(), message->method()->ns(), message->method()->id());
    EXPECT_EQ(read->properties()->to_string(), message->properties()->to_string());
    EXPECT_EQ(frame_of(*read), frame);
    // The class of the original chooses the branch, and the decoded message must then cast to that
    // same class.
    if (const auto call = std::dynamic_pointer_cast<bttp::message_call>(message)) {
      const auto read_call = std::dynamic_pointer_cast<bttp::message_call>(read);
      ASSERT_TRUE(read_call);
      EXPECT_EQ(read_call->id(), call->id());
      EXPECT_EQ(read_call->parameters()->to_string(), "{ 7, abc }");
    } else if (const auto reply = std::dynamic_pointer_cast<bttp::message_reply>(message)) {
      const auto read_reply = std::dynamic_pointer_cast<bttp::message_reply>(read);
      ASSERT_TRUE(read_reply);
      EXPECT_EQ(read_reply->id(), reply->id());
      // Compares presence only; which error it was is covered by the property text above.
      EXPECT_EQ(!read_reply->error(), !reply->error());
      EXPECT_EQ(!read_reply->results(), !reply->results());
    } else if (std::dynamic_pointer_cast<bttp::message_notification>(message)) {
      const auto read_notification = std::dynamic_pointer_cast<bttp::message_notification>(read);
      ASSERT_TRUE(read_notification);
      EXPECT_EQ(read_notification->value()->to_string(), "{ 7, abc }");
    } else {
      const auto read_stun = std::dynamic_pointer_cast<bttp::message_stun>(read);
      ASSERT_TRUE(read_stun);
      EXPECT_EQ(read_stun->value()->to_string(), "{ 7, abc }");
    }
  }
}

}  // namespace
