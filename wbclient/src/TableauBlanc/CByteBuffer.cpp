/*
 * Holds bytes through one pointer and length, whether they belong to the caller or sit in the
 * buffer's own vector. Copying and reading fill the vector and point at it, while the constructor
 * from a pointer leaves the vector empty.
 */
#include "CByteBuffer.h"

#include "Serializer.h"
#include "ZenHelpers.h"

#include <algorithm>
#include <optional>

namespace {
// From a medium that cannot tell what remains, bytes are taken in pieces, so that storage grows only with bytes
// that actually arrived.
constexpr uint32_t kReadPieceSize = 64 * 1024;
}  // namespace

CByteBuffer::CByteBuffer() = default;

CByteBuffer::CByteBuffer(const uint8_t* data, uint32_t length)
    : m_data(length > 0 ? data : nullptr), m_length(length) {}

CByteBuffer::~CByteBuffer() = default;

// Relies on m_owned being declared before m_data, since members are initialised in declaration
// order.
CByteBuffer::CByteBuffer(const CByteBuffer& other)
    : m_owned(other.m_data, other.m_data + other.m_length),
      m_data(m_owned.empty() ? nullptr : m_owned.data()),
      m_length(other.m_length) {}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
  if (this != &other) {
    // Copied before anything changes, because the other buffer may be a view into the bytes this
    // one owns.
    std::vector<uint8_t> copy(other.m_data, other.m_data + other.m_length);
    m_owned.swap(copy);
    m_data = m_owned.empty() ? nullptr : m_owned.data();
    m_length = other.m_length;
  }
  return *this;
}

void CByteBuffer::clear() {
  // Swapping with a temporary gives the storage back; the vector's own clear would keep its
  // capacity.
  std::vector<uint8_t>().swap(m_owned);
  m_data = nullptr;
  m_length = 0;
}

const uint8_t* CByteBuffer::getData() const { return m_data; }

uint32_t CByteBuffer::getLength() const { return m_length; }

// The length test matters because an empty buffer's null pointer could equal the data pointer of
// an empty vector.
bool CByteBuffer::isOwned() const { return m_length > 0 && m_data == m_owned.data(); }

void CByteBuffer::write(Serializer& serializer) const {
  serializer.writeU32(m_length);
  if (m_length > 0) serializer.writeBytes(m_data, m_length);
}

void CByteBuffer::read(Serializer& serializer) {
  clear();
  uint32_t length;
  serializer.readU32(length);
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  if (remaining && length > *remaining)
    throw SerializerException(formatString("Byte buffer of %u bytes exceeds the %llu bytes that remain", length,
                                           static_cast<unsigned long long>(*remaining)));
  std::vector<uint8_t> bytes;
  if (remaining) {
    bytes.resize(length);
    if (length > 0) serializer.readBytes(bytes.data(), length);
  } else {
    for (uint32_t done = 0; done < length;) {
      // A length of 150000 is read as 65536, 65536 and 18928 bytes.
      const uint32_t piece = std::min(length - done, kReadPieceSize);
      bytes.resize(done + piece);
      serializer.readBytes(bytes.data() + done, piece);
      done += piece;
    }
  }
  // Reached only when all the bytes arrived; an exception above drops the local vector and leaves
  // the cleared state.
  m_owned.swap(bytes);
  m_data = m_owned.empty() ? nullptr : m_owned.data();
  m_length = length;
}
