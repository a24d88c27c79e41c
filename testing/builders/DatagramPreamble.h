#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes a DTLS datagram socket and its peers exchange, written by hand: the eight-byte preamble that opens an
// exchange, the header of a DTLS record, and handshake records.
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

// DTLS handshake records written by hand, for peers that play a server which keeps a handshake going.
constexpr size_t kDtlsRecordHeaderSize = 13;
constexpr uint8_t kDtlsHandshakeRecord = 22;
constexpr uint8_t kClientHelloMessage = 1;
constexpr uint8_t kServerHelloMessage = 2;
constexpr uint8_t kHelloVerifyRequestMessage = 3;

inline bool isClientHello(const std::vector<uint8_t>& datagram) {
  return datagram.size() > kDtlsRecordHeaderSize && datagram[0] == kDtlsHandshakeRecord &&
         datagram[kDtlsRecordHeaderSize] == kClientHelloMessage;
}

// The message number of the handshake message that opens the datagram's first record.
inline uint16_t handshakeMessageNumber(const std::vector<uint8_t>& datagram) {
  return static_cast<uint16_t>(datagram.at(kDtlsRecordHeaderSize + 4) << 8 | datagram.at(kDtlsRecordHeaderSize + 5));
}

// One DTLS 1.2 handshake record of the epoch holding a fragment of a message: its type, whole length, message
// number, and the fragment's offset and bytes.
inline std::vector<uint8_t> handshakeRecord(uint16_t epoch, uint64_t recordNumber, uint8_t type, uint32_t length,
                                            uint16_t messageNumber, uint32_t offset,
                                            const std::vector<uint8_t>& fragment) {
  const size_t body = 12 + fragment.size();
  std::vector<uint8_t> record = {kDtlsHandshakeRecord, 0xFE, 0xFD, static_cast<uint8_t>(epoch >> 8),
                                 static_cast<uint8_t>(epoch)};
  for (int shift = 40; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(recordNumber >> shift));
  record.push_back(static_cast<uint8_t>(body >> 8));
  record.push_back(static_cast<uint8_t>(body));
  const auto u24 = [&](uint32_t value) {
    for (int shift = 16; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(value >> shift));
  };
  record.push_back(type);
  u24(length);
  record.push_back(static_cast<uint8_t>(messageNumber >> 8));
  record.push_back(static_cast<uint8_t>(messageNumber));
  u24(offset);
  u24(static_cast<uint32_t>(fragment.size()));
  record.insert(record.end(), fragment.begin(), fragment.end());
  return record;
}

// A HelloVerifyRequest answering the hello of that message number, with a cookie that differs for each record number.
inline std::vector<uint8_t> helloVerifyRequest(uint16_t messageNumber, uint64_t recordNumber) {
  std::vector<uint8_t> body = {0xFE, 0xFF, 16};
  for (uint8_t index = 0; index < 16; ++index) body.push_back(static_cast<uint8_t>(recordNumber * 31 + index));
  return handshakeRecord(0, recordNumber, kHelloVerifyRequestMessage, static_cast<uint32_t>(body.size()), messageNumber,
                         0, body);
}

}  // namespace testing_support
