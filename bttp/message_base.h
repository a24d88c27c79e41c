#pragma once

#include "bttp/read_write_buffer.h"
#include "bttp/types.h"

#include <cstdint>
#include <memory>
#include <span>

namespace bttp {

// A call, reply, notification or STUN message: typed values with a list of properties that describes them,
// written as one frame in the compact form of its type or in the property-list form (mode above 0).
//
// Frame errors are std::logic_error: "Unknown message type" and, for a frame longer than its 32-bit length field,
// std::length_error when writing; BadFormat "Bad message format" and "Unkown message type" (spelt as the peer's
// code spells it) when reading. Buffer and value errors, and a frame whose values would pass the decode budget
// (see wire_reader), pass through unchanged.
class message_base {
 public:
  static constexpr std::int32_t property_list_mode = 128;

  virtual ~message_base();
  message_base(const message_base&) = delete;
  message_base& operator=(const message_base&) = delete;

  // (1, 0) call, (1, 1) reply, (1, 2) notification, (1, 3) stun.
  const std::shared_ptr<types::key>& type() const { return m_type; }
  std::int32_t mode() const { return m_mode; }
  const std::shared_ptr<types::key>& method() const { return m_method; }
  const std::shared_ptr<types::collection>& properties() const { return m_properties; }

  // The whole frame, its length field included.
  std::uint64_t frame_size() const;
  // A new buffer holding exactly the frame: a sender sends `capacity` bytes from `data`. A frame longer than
  // its length field can say is refused before anything is allocated.
  static std::shared_ptr<read_write_buffer> to_buffer(const message_base& message);

  // One frame from the buffer's read position, which then moves past it. With the length flag the frame
  // starts with its 32-bit length field (read and not compared), without it with the kind byte.
  static std::shared_ptr<message_base> from_buffer(read_write_buffer& buffer, bool with_length);
  // The same from bytes the caller holds; nothing is read beyond them.
  static std::shared_ptr<message_base> from_bytes(std::span<const std::uint8_t> bytes, bool with_length);

 protected:
  message_base(std::uint16_t type_id, std::int32_t mode, std::shared_ptr<types::key> method,
               std::shared_ptr<types::collection> properties);

 private:
  std::shared_ptr<types::key> m_type;
  std::int32_t m_mode;
  std::shared_ptr<types::key> m_method;
  std::shared_ptr<types::collection> m_properties;
};

class message_call : public message_base, public std::enable_shared_from_this<message_call> {
 public:
  message_call(std::int32_t mode, std::uint32_t id, std::shared_ptr<types::key> method,
               std::shared_ptr<types::collection> parameters, std::shared_ptr<types::collection> properties);

  const std::shared_ptr<types::collection>& parameters() const { return m_parameters; }
  std::uint32_t id() const { return m_id; }

 private:
  std::shared_ptr<types::collection> m_parameters;
  std::uint32_t m_id;
};

class message_reply : public message_base {
 public:
  // A successful reply: no error.
  message_reply(std::int32_t mode, std::uint32_t id, std::shared_ptr<types::key> method,
                std::shared_ptr<types::collection> results, std::shared_ptr<types::collection> properties);
  // A failed reply: no results.
  message_reply(std::int32_t mode, std::uint32_t id, std::shared_ptr<types::key> method,
                std::shared_ptr<types::key> error, std::shared_ptr<types::collection> properties);

  const std::shared_ptr<types::key>& error() const { return m_error; }
  const std::shared_ptr<types::collection>& results() const { return m_results; }
  std::uint32_t id() const { return m_id; }

 private:
  std::shared_ptr<types::key> m_error;
  std::shared_ptr<types::collection> m_results;
  std::uint32_t m_id;
};

class message_notification : public message_base {
 public:
  message_notification(std::int32_t mode, std::shared_ptr<types::key> method, std::shared_ptr<types::collection> value,
                       std::shared_ptr<types::collection> properties);

  const std::shared_ptr<types::collection>& value() const { return m_value; }

 private:
  std::shared_ptr<types::collection> m_value;
};

class message_stun : public message_base {
 public:
  // A message to send: property-list form, properties "message-type", "method" and "parameters".
  message_stun(std::shared_ptr<types::key> method, std::shared_ptr<types::tuple> value);
  message_stun(std::int32_t mode, std::shared_ptr<types::key> method, std::shared_ptr<types::collection> value,
               std::shared_ptr<types::collection> properties);

  // A tuple, or an array when read from a frame.
  const std::shared_ptr<types::collection>& value() const { return m_value; }

 private:
  std::shared_ptr<types::collection> m_value;
};

}  // namespace bttp
