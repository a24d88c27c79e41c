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

// The index-th datagram of a mixed flood in the name of a DTLS peer, each kind in turn: media-like bytes, DTLS
// records of each type and several epochs and lengths (whole, cut short, longer than any record), preambles and
// empty datagrams. None of them belongs to an established association.
inline std::vector<uint8_t> spoofedDatagram(uint32_t index) {
  std::vector<uint8_t> bytes;
  // Sized first and written in place: a flood makes many long ones.
  const auto pattern = [&](size_t length) {
    const size_t start = bytes.size();
    bytes.resize(start + length);
    uint8_t* const written = bytes.data() + start;
    for (size_t at = 0; at < length; ++at) written[at] = static_cast<uint8_t>(index * 31 + at * 7);
  };
  const auto record = [&](uint8_t type, uint16_t epoch, uint16_t length, size_t carried) {
    bytes.insert(bytes.end(), {type, 0xFE, 0xFD, static_cast<uint8_t>(epoch >> 8), static_cast<uint8_t>(epoch), 0, 0, 0,
                               0, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    pattern(carried);
  };
  const uint8_t type = static_cast<uint8_t>(20 + index % 4);
  switch (index % 8) {
    case 0:
      pattern(40 + index % 1200);
      break;
    case 1:
      record(type, 1, 48, 48);
      break;
    case 2:
      record(type, 0, 60, 60);
      break;
    case 3:
      record(type, 2, 32, 32);
      break;
    case 4:
      record(type, 1, 200, 20);
      break;
    case 5:
      record(type, 1, 19000, 19000);
      break;
    case 6:
      return preamble(1, index % 2, 1);
    default:
      break;
  }
  return bytes;
}

}  // namespace testing_support
