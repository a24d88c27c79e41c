#pragma once

#include "MCUAuthentifyAck.h"
#include "MCUMsgAck.h"
#include "SerializableT.h"
#include "SerializationMapper.h"

#include <array>
#include <cstdint>
#include <string>

// Authenticates the client with the media server for a conference session. The login and password are held in
// clear and travel masked in the media server's format; neither is ever logged.
class MCUAuthentify : public SerializableT<2, MCUAuthentify, MCUMsgAck<MCUAuthentifyAck>, SerializationMapper<0>> {
 public:
  using MaskTable = std::array<uint8_t, 32>;

  // The credential masks that the media server fixes: byte i of the login (password) is XORed with byte i of its
  // table, the table repeating for longer texts. Both sides of the protocol must use the same two tables.
  static const MaskTable s_loginMask;
  static const MaskTable s_passwordMask;

  MCUAuthentify();
  MCUAuthentify(std::string login, std::string password, uint32_t sessionId);
  ~MCUAuthentify() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  std::string m_login;
  std::string m_password;
  uint32_t m_sessionId;
};
