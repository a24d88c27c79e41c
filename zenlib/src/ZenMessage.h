#pragma once

#include "ZenCollection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// One session frame: a 32-bit little-endian length (the bytes that follow it), the kind (0 call, 1 reply,
// 2 notification, 3 too short or stun), a code byte (a reply has a second one, the method it answers), the
// root collection's type code and its body.
class ZenMessage {
 public:
  // Longest body of a frame, sent or received.
  static constexpr uint32_t kMaxLength = 16 * 1024 * 1024;
  // Kind of a frame shorter than kind, code and an empty root.
  static constexpr uint8_t kShortFrameKind = 3;

  // An outgoing frame in the form of a call (length, kind, one code byte, root), complete once constructed:
  // one allocation of the exact size. The root stays the caller's. Throws ZenFrameException when a value of
  // the root cannot be encoded or the frame would exceed kMaxLength.
  ZenMessage(uint8_t kind, uint8_t code, const ZenCollection& root);
  // An incoming frame as received: the length field, then the body it announces, taken without a copy. Throws
  // ZenFrameException when the field does not match the bytes or exceeds kMaxLength.
  explicit ZenMessage(std::vector<uint8_t> frame);
  ~ZenMessage();
  ZenMessage(const ZenMessage&) = delete;
  ZenMessage& operator=(const ZenMessage&) = delete;

  // The whole frame, length field included: a sender writes getLength() + 4 bytes. Nothing for length 0.
  uint8_t* getBuffer() { return buffer.empty() ? nullptr : buffer.data(); }
  uint32_t getLength() const { return length; }
  // The bytes after the length field; nothing for length 0.
  uint8_t* getBody() { return buffer.empty() ? nullptr : buffer.data() + 4; }
  uint8_t getKind() const { return kindOf(body()); }
  // The code byte, followed in a reply by the method byte; nothing for a short frame.
  const uint8_t* getCode() const { return length >= 5 ? buffer.data() + 5 : nullptr; }
  // The root, parsed on the first call and the same on later ones; shared with the caller, it outlives the
  // frame. Nothing for a kind above 3, and nothing (logged) for a malformed frame.
  std::shared_ptr<ZenCollection> getRoot();

  // The kind of a frame body (the bytes after the length field).
  static uint8_t kindOf(std::span<const uint8_t> body) { return body.size() >= 5 ? body[0] : kShortFrameKind; }
  // The root of a frame body, read in place: nothing for a kind above 3; ZenFrameException for a malformed
  // body (too short or too long for a frame, a field past its end, a count its bytes cannot hold, nesting
  // too deep, a type code the core library does not read) and for one whose values would take more memory
  // than the decode budget, refused before that memory is taken. Bytes after the root are ignored.
  static std::shared_ptr<ZenCollection> parseRoot(std::span<const uint8_t> body);

  // The memory the values of one received frame may take, for every frame read from then on (by default
  // ZenFrameReader::kDefaultDecodeBudget). Any thread may set it.
  static void setDecodeBudget(size_t bytes);
  static size_t getDecodeBudget();

 private:
  std::span<const uint8_t> body() const {
    return buffer.empty() ? std::span<const uint8_t>() : std::span<const uint8_t>(buffer).subspan(4);
  }

  // The length field and the body; empty for length 0.
  std::vector<uint8_t> buffer;
  uint32_t length = 0;
  std::shared_ptr<ZenCollection> root;
  bool rootParsed = false;
};
