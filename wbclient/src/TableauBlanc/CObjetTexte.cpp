/*
 * Keeps an editable text in a byte buffer with spare room, so that small edits seldom resize it.
 * Inserts and removals check their range and then go through replaceRun, which rebuilds the text
 * around the changed run; setLength alone sizes the buffer and sets the length. On the wire the
 * text follows the pen and brush as length, bytes with their final 0, and scroll value.
 */
#include "CObjetTexte.h"

#include "SerializationMapper.h"
#include "Serializer.h"
#include "ZenHelpers.h"

#include <cstring>

namespace {
[[maybe_unused]] const uint32_t registrationOfCObjetTexte =
    SerializationMapper<1>::Register<CObjetTexte>(CObjetTexte::kType);

constexpr uint64_t kMostSpare = 1000;
constexpr uint64_t kResizedSpare = 100;

// The bytes before the first 0.
size_t lengthToZero(const std::string& text) { return std::strlen(text.c_str()); }
}  // namespace

// Gives the empty text its storage at once, so the terminating 0 has a place before any edit.
CObjetTexte::CObjetTexte() : CObjetCouleur("Texte") { setLength(0); }

CObjetTexte::~CObjetTexte() = default;

void CObjetTexte::serialize(Serializer& serializer) {
  CObjetCouleur::serialize(serializer);
  serializer.writeU32(m_length);
  serializer.writeBytes(m_storage.data(), uint64_t{m_length} + 1);
  serializer.writeU32(m_scroll);
}

void CObjetTexte::deserialize(Serializer& serializer) {
  CObjetCouleur::deserialize(serializer);
  uint32_t length;
  serializer.readU32(length);
  const uint64_t withZero = uint64_t{length} + 1;
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  // When the remainder is unknown, the fixed string limit bounds the allocation instead. The
  // addition above is done in 64 bits, so the largest length can't wrap to 0.
  if (remaining ? withZero > *remaining : length > Serializer::kMaxStringLength)
    throw SerializerException(formatString("Text of %u bytes exceeds the bytes that remain", length));
  // Read aside first, so a read that throws here leaves the old text as it was.
  std::vector<char> bytes(withZero);
  serializer.readBytes(bytes.data(), withZero);
  setLength(length);
  std::memcpy(m_storage.data(), bytes.data(), length);
  m_storage[length] = 0;
  serializer.readU32(m_scroll);
}

int32_t CObjetTexte::getType() const { return kType; }

void CObjetTexte::setLength(uint32_t length) {
  const uint64_t needed = uint64_t{length} + 1;
  // From 100 bytes, length 99 still fits, while length 100 needs 101 and resizes to 200. A drop to
  // length 150 with 1200 bytes held exceeds 1150 and shrinks to 250.
  if (m_storage.size() < needed || m_storage.size() > uint64_t{length} + kMostSpare)
    m_storage.resize(uint64_t{length} + kResizedSpare);
  m_length = length;
  m_storage[length] = 0;
}

void CObjetTexte::setText(const std::string& text) {
  const size_t length = lengthToZero(text);
  setLength(static_cast<uint32_t>(length));
  std::memcpy(m_storage.data(), text.data(), length);
}

bool CObjetTexte::insertChar(uint32_t position, uint8_t byte) {
  if (position > m_length || m_length == UINT32_MAX - 1) return false;
  const char inserted = static_cast<char>(byte);
  replaceRun(position, 0, &inserted, 1);
  return true;
}

bool CObjetTexte::insertString(uint32_t position, const std::string& text) {
  const size_t count = lengthToZero(text);
  // Summed in 64 bits, so a long insert is refused and not wrapped to a small length.
  if (position > m_length || uint64_t{m_length} + count >= UINT32_MAX) return false;
  replaceRun(position, 0, text.data(), count);
  return true;
}

// A position equal to the length is refused by the range check there, as no byte stands at it.
bool CObjetTexte::removeChar(uint32_t position) { return removeString(position, 1); }

bool CObjetTexte::removeString(uint32_t position, uint32_t count) {
  if (uint64_t{position} + count > m_length) return false;
  replaceRun(position, count, nullptr, 0);
  return true;
}

void CObjetTexte::replaceRun(uint32_t position, uint32_t removed, const char* inserted, size_t insertedCount) {
  // Copied before setLength, which may shrink the storage and writes a 0 at the new length.
  // Replacing 2 bytes of "hello" at position 1 by "a" saves "lo", sets length 4 and yields "halo".
  const std::string tail(m_storage.data() + position + removed, m_length - position - removed);
  setLength(static_cast<uint32_t>(m_length - removed + insertedCount));
  // Removals pass a null pointer, which memcpy must not be given.
  if (insertedCount > 0) std::memcpy(m_storage.data() + position, inserted, insertedCount);
  std::memcpy(m_storage.data() + position + insertedCount, tail.data(), tail.size());
}

// Built from the length, so a 0 byte inside the text is kept.
std::string CObjetTexte::getText() const { return {m_storage.data(), m_length}; }

uint32_t CObjetTexte::getLength() const { return m_length; }

uint64_t CObjetTexte::getCapacity() const { return m_storage.size(); }

const WbFont& CObjetTexte::getFont() const { return m_font; }

void CObjetTexte::setFont(const WbFont& font) { m_font = font; }

uint32_t CObjetTexte::getScroll() const { return m_scroll; }

void CObjetTexte::setScroll(uint32_t scroll) { m_scroll = scroll; }
