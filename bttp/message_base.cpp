/*
 * Turns message objects into wire frames and back. Reading starts in read_frame, where the kind
 * byte selects the compact form or the property list, and each path ends in a message that keeps
 * both its decoded parts and a list of properties. Writing starts in layout_of, where the mode
 * selects the form; it gathers the head bytes, a pointer to the value and its size, and
 * write_layout then emits them. Because the layout only borrows the value, the message must stay
 * alive and unchanged until the frame is written.
 */
#include "bttp/message_base.h"

#include "bttp/wire_reader.h"

#include <boost/endian/conversion.hpp>

#include <limits>
#include <stdexcept>

namespace bttp {

namespace {

using types::Object;
using Type = Object::Type;
using key_ptr = std::shared_ptr<types::key>;
using collection_ptr = std::shared_ptr<types::collection>;

// Namespaces of the registry that frames use.
constexpr std::uint8_t property_namespace = 0;
constexpr std::uint8_t message_type_namespace = 1;
// The compact form sends a method as a bare id, so the reader takes the namespace from the kind:
// this one for calls and replies, 5 for notifications, 7 for STUN.
constexpr std::uint8_t call_namespace = 4;
constexpr std::uint8_t notify_namespace = 5;
constexpr std::uint8_t call_error_namespace = 6;
constexpr std::uint8_t stun_namespace = 7;

// Message types, the keys of namespace 1, which are also the kind bytes of the compact forms.
constexpr std::uint16_t call_type = 0;
constexpr std::uint16_t reply_type = 1;
constexpr std::uint16_t notification_type = 2;
// The highest type id, used as the upper bound in property_list_type; a new type would have to
// move that bound as well.
constexpr std::uint16_t stun_type = 3;

// Properties, the keys of namespace 0.
constexpr std::uint16_t message_type_property = 1;
constexpr std::uint16_t message_id_property = 2;
constexpr std::uint16_t method_property = 3;
constexpr std::uint16_t parameters_property = 4;
constexpr std::uint16_t results_property = 5;
constexpr std::uint16_t error_property = 6;

// The writer sends exactly this byte, while the reader takes any kind from 0x80 up as a property
// list. Compact kinds therefore have to stay below it.
constexpr std::uint8_t property_list_kind = 0x80;

[[noreturn]] void bad_format() { throw BadFormat("Bad message format"); }
// Spelt as the peer's reader spells it.
[[noreturn]] void unknown_type_read() { throw BadFormat("Unkown message type"); }
[[noreturn]] void unknown_type_written() { throw std::logic_error("Unknown message type"); }
[[noreturn]] void too_long_written() { throw std::length_error("Message too long for its length field"); }

std::shared_ptr<types::property> new_property(std::uint16_t id, std::shared_ptr<Object> value) {
  return std::make_shared<types::property>(std::make_shared<types::key>(property_namespace, id), std::move(value));
}

// The properties of a message built here, in the order the peer writes them: "message-type", "method",
// "message-id" (0) where the type has one, then the value under its own property.
std::shared_ptr<types::array> new_properties(std::uint16_t type_id, const key_ptr& method, bool with_id,
                                             std::uint16_t value_property, std::shared_ptr<Object> value) {
  // The array states the property tag once for all its items, so each item goes out as its key and
  // its tagged value without a tag of its own.
  auto properties = std::make_shared<types::array>(Type::property);
  properties->reserve(with_id ? 4 : 3);
  properties->add(new_property(message_type_property, std::make_shared<types::key>(message_type_namespace, type_id)));
  properties->add(new_property(method_property, method));
  if (with_id) properties->add(new_property(message_id_property, std::make_shared<types::uint32>(0)));
  properties->add(new_property(value_property, std::move(value)));
  return properties;
}

bool is_collection(const Object& value) { return value.type() == Type::tuple || value.type() == Type::array; }

// The reader builds the class of each tag, so a checked tag makes the cast safe.
template <typename Value>
std::shared_ptr<Value> checked_as(const std::shared_ptr<Object>& value) {
  if (value->type() != Value::tag) bad_format();
  return std::static_pointer_cast<Value>(value);
}

// Tuple and array share the base class collection, so either tag makes this downcast valid.
// Callers accept both because a peer may send either.
collection_ptr checked_collection(const std::shared_ptr<Object>& value) {
  if (!is_collection(*value)) bad_format();
  return std::static_pointer_cast<types::collection>(value);
}

// Reads what follows a compact kind byte. For example, the bytes 1, 3, 5 and then a value are a
// reply with status 3 to method 5: its method key becomes (4, 5) and its error key (6, 3). This
// form has no message id, so calls and replies get id 0, in the object and in the properties built
// for it.
std::shared_ptr<message_base> read_compact(wire_reader& reader, std::uint8_t kind) {
  switch (kind) {
    case call_type: {
      auto method = std::make_shared<types::key>(call_namespace, reader.read_u8());
      auto parameters = checked_collection(reader.read_value());
      auto properties = new_properties(call_type, method, true, parameters_property, parameters);
      // Mode 0 makes the message go out in the compact form again if it is written. The properties
      // were built first because method and parameters are moved from here.
      return std::make_shared<message_call>(0, 0, std::move(method), std::move(parameters), std::move(properties));
    }
    case reply_type: {
      const std::uint8_t status = reader.read_u8();
      auto method = std::make_shared<types::key>(call_namespace, reader.read_u8());
      // The value is decoded even when the status reports a failure: the reader has to pass it so
      // that its position ends behind the frame, which is where from_buffer moves the buffer to.
      auto results = checked_collection(reader.read_value());
      if (status != 0) {
        // A failed reply keeps its status only; whatever value came with it is dropped.
        auto error = std::make_shared<types::key>(call_error_namespace, status);
        auto properties = new_properties(reply_type, method, true, error_property, error);
        return std::make_shared<message_reply>(0, 0, std::move(method), std::move(error), std::move(properties));
      }
      auto properties = new_properties(reply_type, method, true, results_property, results);
      return std::make_shared<message_reply>(0, 0, std::move(method), std::move(results), std::move(properties));
    }
    case notification_type: {
      auto method = std::make_shared<types::key>(notify_namespace, reader.read_u8());
      auto value = checked_collection(reader.read_value());
      auto properties = new_properties(notification_type, method, false, parameters_property, value);
      return std::make_shared<message_notification>(0, std::move(method), std::move(value), std::move(properties));
    }
    case stun_type: {
      auto method = std::make_shared<types::key>(stun_namespace, reader.read_u8());
      auto value = checked_collection(reader.read_value());
      auto properties = new_properties(stun_type, method, false, parameters_property, value);
      return std::make_shared<message_stun>(0, std::move(method), std::move(value), std::move(properties));
    }
  }
  // Kinds 4 to 0x7F end here; those from 0x80 up never reach this function.
  unknown_type_read();
}

// The message type that the first "message-type" property with a key value names; every item before it
// must be a property.
std::uint16_t property_list_type(const types::collection& items) {
  // The type is found in a pass of its own because it decides which other properties are allowed,
  // and it may stand behind them in the list. An empty list, or one without a usable type, is an
  // unknown type. A "message-type" whose value is not a key is passed over here and then refused
  // by read_property_list.
  for (const auto& item : items) {
    if (item->type() != Type::property) bad_format();
    const auto& entry = static_cast<const types::property&>(*item);
    const types::key& name = *entry.get_key();
    if (name.ns() != property_namespace || name.id() != message_type_property) continue;
    if (entry.get_value()->type() != Type::key) continue;
    const auto& type = static_cast<const types::key&>(*entry.get_value());
    if (type.ns() != message_type_namespace || type.id() > stun_type) unknown_type_read();
    return type.id();
  }
  unknown_type_read();
}

// Decodes the whole list, settles the type, then collects the fields in a second pass. Properties
// that are absent leave their pointer null or the id 0; that is accepted here, and layout_of
// checks for a missing method or value if the message is later written in the compact form.
std::shared_ptr<message_base> read_property_list(wire_reader& reader) {
  const collection_ptr items = checked_collection(reader.read_value());
  const std::uint16_t type = property_list_type(*items);

  key_ptr method;
  key_ptr error;
  collection_ptr value;
  collection_ptr results;
  std::uint32_t id = 0;
  const bool has_id = type == call_type || type == reply_type;
  for (const auto& item : *items) {
    // Items before the type property were already checked by property_list_type, so this skips
    // only other values that come after it.
    if (item->type() != Type::property) continue;
    const auto& entry = static_cast<const types::property&>(*item);
    const types::key& name = *entry.get_key();
    if (name.ns() != property_namespace) bad_format();
    // A later property of the same kind replaces an earlier one.
    switch (name.id()) {
      case message_type_property:
        // Only the tag is checked, since the first pass has already settled the type; the returned
        // pointer is not needed.
        checked_as<types::key>(entry.get_value());
        break;
      case method_property:
        method = checked_as<types::key>(entry.get_value());
        break;
      case message_id_property:
        // Only calls and replies have an id, so one in a notification or STUN message makes the
        // frame invalid.
        if (!has_id) bad_format();
        id = checked_as<types::uint32>(entry.get_value())->value();
        break;
      case parameters_property:
        if (type == reply_type) bad_format();
        value = checked_collection(entry.get_value());
        break;
      case results_property:
        if (type != reply_type) bad_format();
        results = checked_collection(entry.get_value());
        break;
      case error_property:
        if (type != reply_type) bad_format();
        error = checked_as<types::key>(entry.get_value());
        break;
      default:  // "version" and keys the protocol does not define
        bad_format();
    }
  }

  // With this mode the message is written back from the list exactly as it was read, not from the
  // fields picked out of it.
  const std::int32_t mode = message_base::property_list_mode;
  switch (type) {
    case call_type:
      return std::make_shared<message_call>(mode, id, std::move(method), std::move(value), items);
    case reply_type:
      // The pointer type selects the constructor: a key makes a failed reply, a collection a
      // successful one. When a frame has both, the error wins and the results remain only in the
      // list. With neither, the reply counts as successful and its results are null.
      if (error) return std::make_shared<message_reply>(mode, id, std::move(method), std::move(error), items);
      return std::make_shared<message_reply>(mode, id, std::move(method), std::move(results), items);
    case notification_type:
      return std::make_shared<message_notification>(mode, std::move(method), std::move(value), items);
    // Only STUN is left, because property_list_type has refused ids above 3.
    default:
      return std::make_shared<message_stun>(mode, std::move(method), std::move(value), items);
  }
}

std::shared_ptr<message_base> read_frame(wire_reader& reader, bool with_length) {
  if (with_length) reader.read_u32();  // the datagram's size bounds the frame, not this field
  const std::uint8_t kind = reader.read_u8();
  if (kind >= property_list_kind) return read_property_list(reader);
  return read_compact(reader, kind);
}

// A frame: its length field, the head bytes (kind, status, method id), then the tagged value.
struct frame_layout {
  // Three bytes are enough for the longest head, that of a reply: kind, status, method id. Other
  // compact forms use two and the property list one.
  std::uint8_t head[3];
  std::uint8_t head_size;
  // Not owned: it points into the message or at the static tuple of empty_results.
  const Object* value;
  std::uint64_t value_size;

  // Counts what follows the length field; the 1 is the tag byte that write_value puts before the
  // body. A reply whose value takes 10 bytes gives 3 + 1 + 10 = 14, and a frame of 18 bytes with
  // the field itself.
  std::uint64_t length_field() const { return head_size + 1 + value_size; }
};

// Stands in for the results of a reply that has none, such as a failed one, since the compact form
// needs a value after the head. It is static so that the pointer kept in the layout stays valid.
const types::tuple& empty_results() {
  static const types::tuple empty;
  return empty;
}

// The value that the compact form of the message carries, or nothing when the message's class does not match
// its type key.
const Object* compact_value(const message_base& message, std::uint16_t type) {
  // A class that does not match the type leaves the switch and throws. A null result means that
  // the class is right but the message has no value, which layout_of refuses.
  switch (type) {
    case call_type:
      if (const auto* call = dynamic_cast<const message_call*>(&message)) return call->parameters().get();
      break;
    case reply_type:
      if (const auto* reply = dynamic_cast<const message_reply*>(&message))
        return reply->results() ? reply->results().get() : &empty_results();
      break;
    case notification_type:
      if (const auto* notification = dynamic_cast<const message_notification*>(&message))
        return notification->value().get();
      break;
    case stun_type:
      if (const auto* stun = dynamic_cast<const message_stun*>(&message)) return stun->value().get();
      break;
  }
  unknown_type_written();
}

frame_layout layout_of(const message_base& message) {
  frame_layout layout{};
  // In this form only the properties are written; the method, id and value members are not
  // consulted, so whoever builds such a message must pass a list that agrees with them.
  if (message.mode() > 0) {
    layout.head[layout.head_size++] = property_list_kind;
    layout.value = message.properties().get();
  } else {
    const types::key& type = *message.type();
    if (type.ns() != message_type_namespace) unknown_type_written();
    layout.value = compact_value(message, type.id());
    // A message read in the property-list form may lack its method or value; the compact form needs both.
    if (!message.method() || !layout.value) bad_format();
    layout.head[layout.head_size++] = static_cast<std::uint8_t>(type.id());
    if (type.id() == reply_type) {
      // The cast is valid because compact_value has already confirmed the class with a
      // dynamic_cast. Status 0 stands for success, matching how read_compact reads it.
      const auto& error = static_cast<const message_reply&>(message).error();
      layout.head[layout.head_size++] = error ? static_cast<std::uint8_t>(error->id()) : 0;
    }
    // Key ids go out as their low 8 bits, without their namespace.
    layout.head[layout.head_size++] = static_cast<std::uint8_t>(message.method()->id());
  }
  // Catches a property-list message without properties; the compact branch has tested its value
  // already.
  if (!layout.value) bad_format();
  layout.value_size = layout.value->encoded_size();
  return layout;
}

// The order is that of the wire. The caller must have checked that the length fits 32 bits,
// because the cast would silently drop the higher bits.
void write_layout(read_write_buffer& buffer, const frame_layout& layout) {
  std::uint8_t length[4];
  boost::endian::store_little_u32(length, static_cast<std::uint32_t>(layout.length_field()));
  buffer.write(length, sizeof length);
  buffer.write(layout.head, layout.head_size);
  buffer.write_value(*layout.value);
}

}  // namespace

message_base::message_base(std::uint16_t type_id, std::int32_t mode, key_ptr method, collection_ptr properties)
    : m_type(std::make_shared<types::key>(message_type_namespace, type_id)),
      m_mode(mode),
      m_method(std::move(method)),
      m_properties(std::move(properties)) {}

message_base::~message_base() = default;

// Adds the 4 bytes of the length field. It throws the same errors as writing would for a message
// without a usable form, but does not apply the 32-bit limit, which to_buffer checks.
std::uint64_t message_base::frame_size() const { return 4 + layout_of(*this).length_field(); }

std::shared_ptr<read_write_buffer> message_base::to_buffer(const message_base& message) {
  // The sizes are summed once: the layout serves both the allocation and the writing.
  const frame_layout layout = layout_of(message);
  if (layout.length_field() > std::numeric_limits<std::uint32_t>::max()) too_long_written();
  auto buffer = std::make_shared<read_write_buffer>(4 + layout.length_field());
  write_layout(*buffer, layout);
  return buffer;
}

// The reader works on a view of the unread bytes, and the buffer moves only once the message is
// complete. If decoding throws, the read position is still at the start of the frame.
std::shared_ptr<message_base> message_base::from_buffer(read_write_buffer& buffer, bool with_length) {
  wire_reader reader(buffer.unread());
  auto message = read_frame(reader, with_length);
  buffer.skip_read(reader.position());
  return message;
}

// Bytes left over behind the frame are not checked here, and the caller is not told how many were
// used; from_buffer is the way to read several frames in a row.
std::shared_ptr<message_base> message_base::from_bytes(std::span<const std::uint8_t> bytes, bool with_length) {
  wire_reader reader(bytes);
  return read_frame(reader, with_length);
}

message_call::message_call(std::int32_t mode, std::uint32_t id, key_ptr method, collection_ptr parameters,
                           collection_ptr properties)
    : message_base(call_type, mode, std::move(method), std::move(properties)),
      m_parameters(std::move(parameters)),
      m_id(id) {}

message_reply::message_reply(std::int32_t mode, std::uint32_t id, key_ptr method, collection_ptr results,
                             collection_ptr properties)
    : message_base(reply_type, mode, std::move(method), std::move(properties)),
      m_results(std::move(results)),
      m_id(id) {}

// Leaves the results null. The non-null error is what makes layout_of write a status other than
// the 0 of success.
message_reply::message_reply(std::int32_t mode, std::uint32_t id, key_ptr method, key_ptr error,
                             collection_ptr properties)
    : message_base(reply_type, mode, std::move(method), std::move(properties)), m_error(std::move(error)), m_id(id) {}

message_notification::message_notification(std::int32_t mode, key_ptr method, collection_ptr value,
                                           collection_ptr properties)
    : message_base(notification_type, mode, std::move(method), std::move(properties)), m_value(std::move(value)) {}

// The method is copied, not moved, because the same argument list uses it twice and the order of
// evaluation is not fixed. The value can be moved afterwards, since the base class is initialised
// before the member.
message_stun::message_stun(key_ptr method, std::shared_ptr<types::tuple> value)
    : message_base(stun_type, property_list_mode, method,
                   new_properties(stun_type, method, false, parameters_property, value)),
      m_value(std::move(value)) {}

message_stun::message_stun(std::int32_t mode, key_ptr method, collection_ptr value, collection_ptr properties)
    : message_base(stun_type, mode, std::move(method), std::move(properties)), m_value(std::move(value)) {}

}  // namespace bttp
