/*
 * Builds outgoing frames and decodes received ones. Both constructors leave the same layout in one
 * buffer, a four-byte length and then the body, so the accessors need not know which way a frame
 * travels. Decoding waits for getRoot, which passes the body to the static parseRoot and keeps the
 * outcome. The decode budget is process-wide and is read afresh for each parse.
 */
#include "ZenMessage.h"

#include "ZenFrameReader.h"
#include "ZenFrameWriter.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <atomic>

namespace {

constexpr size_t kLengthField = 4;
// Kind, code and root type code ahead of the root's body.
constexpr size_t kCallHeader = 3;

std::atomic<size_t> decodeBudget{ZenFrameReader::kDefaultDecodeBudget};

}  // namespace

ZenMessage::ZenMessage(uint8_t kind, uint8_t code, const ZenCollection& root) {
  // Kept in 64 bits so that the limit is tested before the narrowing to 32. A root of 10 encoded
  // bytes gives a length of 13 and a buffer of 17.
  const uint64_t bodyLength = kCallHeader + root.getEncodedSize();
  if (bodyLength > kMaxLength)
    throw ZenFrameException(formatString("a frame of %llu bytes exceeds the limit of %u",
                                         static_cast<unsigned long long>(bodyLength), kMaxLength));
  length = static_cast<uint32_t>(bodyLength);
  buffer.resize(kLengthField + length);
  ZenFrameWriter out(buffer);
  out.writeU32(length);
  out.writeU8(kind);
  out.writeU8(code);
  out.writeU8(root.getType());
  root.write(out);
}

ZenMessage::ZenMessage(std::vector<uint8_t> frame) {
  // The lower bound is tested first, because the subtraction would wrap for fewer than 4 bytes.
  if (frame.size() < kLengthField || frame.size() - kLengthField > kMaxLength)
    throw ZenFrameException(formatString("a frame of %zu bytes is outside 4 to %u", frame.size(), kMaxLength + 4));
  length = ZenFrameReader(frame).readU32();
  if (length != frame.size() - kLengthField)
    throw ZenFrameException(formatString("a length field of %u ahead of %zu bytes", length, frame.size() - 4));
  // A frame of length 0 leaves the buffer empty, which the accessors report as null.
  if (length > 0) buffer = std::move(frame);
}

ZenMessage::~ZenMessage() = default;

std::shared_ptr<ZenCollection> ZenMessage::getRoot() {
  if (rootParsed) return root;
  // Set before parsing, so that a malformed frame is parsed and logged once and later calls return
  // null.
  rootParsed = true;
  try {
    root = parseRoot(body());
  } catch (const ZenFrameException& error) {
    ZENLOG(ZEN_LOG_WARNING, "Malformed frame of kind %u: %s", getKind(), error.what());
  }
  return root;
}

std::shared_ptr<ZenCollection> ZenMessage::parseRoot(std::span<const uint8_t> body) {
  if (body.size() > kMaxLength)
    throw ZenFrameException(formatString("a frame of %zu bytes exceeds the limit of %u", body.size(), kMaxLength));
  const uint8_t kind = kindOf(body);
  if (kind > 3) return nullptr;
  // A short body counts as kind 3, so it passes the test above and is refused here.
  if (body.size() < 5) throw ZenFrameException(formatString("a frame of %zu bytes holds no root", body.size()));
  // A reply carries the method it answers after its status.
  ZenFrameReader in(body.subspan(kind == 1 ? 3 : 2), decodeBudget.load(std::memory_order_relaxed));
  const uint8_t rootType = in.readU8();
  return ZenCollection::readNew(rootType, in);
}

void ZenMessage::setDecodeBudget(size_t bytes) { decodeBudget.store(bytes, std::memory_order_relaxed); }

size_t ZenMessage::getDecodeBudget() { return decodeBudget.load(std::memory_order_relaxed); }
