#pragma once

#include <cstdint>
#include <vector>

class Serializer;

// A run of bytes that a message or a drawing object carries: either a view of the caller's bytes (not owned) or
// bytes of its own. A copy always owns its bytes. On the wire: u32 length, then the bytes.
class CByteBuffer {
 public:
  CByteBuffer();
  // A view of the caller's bytes, which must outlive the buffer or its next assignment.
  CByteBuffer(const uint8_t* data, uint32_t length);
  ~CByteBuffer();

  CByteBuffer(const CByteBuffer& other);
  CByteBuffer& operator=(const CByteBuffer& other);

  // Frees owned bytes; the length becomes 0.
  void clear();

  const uint8_t* getData() const;
  uint32_t getLength() const;
  bool isOwned() const;

  void write(Serializer& serializer) const;
  // Clears the buffer, then reads a length and exactly that many bytes into storage of its own. The length is
  // checked against the bytes that remain before anything is allocated; a failed read leaves the buffer empty.
  void read(Serializer& serializer);

 private:
  std::vector<uint8_t> m_owned;
  const uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
};
