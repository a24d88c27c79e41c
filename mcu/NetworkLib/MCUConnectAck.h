#pragma once

#include "MCUMsg.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <cstdint>
#include <string>

// The answer to a connection handshake. Status kNonceStatus carries a code, a nonce and, when flagged, an extra
// text; every other status carries nothing more. The fields are carried, never interpreted.
class MCUConnectAck : public SerializableT<29, MCUConnectAck, MCUMsg, SerializationMapper<0>> {
 public:
  static constexpr uint8_t kNonceStatus = 5;

  MCUConnectAck();
  // Throws std::logic_error "MCUConnectAck : No nounce provided" for kNonceStatus: this side has no nonce to give,
  // so such an answer can only be read.
  explicit MCUConnectAck(uint8_t status);
  ~MCUConnectAck() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  uint8_t m_status;
  uint8_t m_code;
  bool m_hasExtra;
  std::string m_nonce;
  std::string m_extra;
};
