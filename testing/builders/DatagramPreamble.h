#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The bytes a DTLS datagram socket and its peers exchange, written by hand: the eight-byte preamble that opens an
// exchange, and the header of a DTLS record.
namespace testing_support {

inline std::vector<uint8_t> preamble(uint8_t version, uint8_t encryption, uint8_t handshake, uint8_t reserved = 0) {
  return {'Z', 'E', 'N', 'S', version, encryption, handshake, reserved};
}

inline bool isPreamble(const std::vector<uint8_t>& bytes) {
  static const uint8_t magic[] = {'Z', 'E', 'N', 'S'};
  return bytes.size() == 8 && std::equal(std::begin(magic), std::end(magic), bytes.begin());
}

// A DTLS record header: a content type of 20 to 23, then a version whose first byte is 0xFE.
inline bool isDtlsRecord(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 13 && bytes[0] >= 20 && bytes[0] <= 23 && bytes[1] == 0xFE;
}

}  // namespace testing_support
