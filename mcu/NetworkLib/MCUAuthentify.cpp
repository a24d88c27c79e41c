/*
 * Carries a login, a password and a session id as a control message, with the two texts XORed on
 * the wire against fixed tables. The members hold the plain texts: serialize masks a copy of each,
 * and deserialize unmasks in place what it has read. Both go through the base fields, login,
 * password and session id in that order, so a change to one must be made in the other.
 */
#include "MCUAuthentify.h"

#include "Serializer.h"
#include "ZenLog.h"

#include <utility>

const MCUAuthentify::MaskTable MCUAuthentify::s_loginMask = {
    0x2F, 0x20, 0xAA, 0x73, 0x56, 0x3E, 0x33, 0xF4, 0x7E, 0xA1, 0x7F, 0x2F, 0x7B, 0x4C, 0x76, 0xE4,
    0x44, 0x33, 0x41, 0xE7, 0xB2, 0x1F, 0x54, 0x86, 0xAD, 0xC4, 0xCA, 0x2D, 0xDE, 0xF8, 0xF2, 0xD0};

const MCUAuthentify::MaskTable MCUAuthentify::s_passwordMask = {
    0x3D, 0x2C, 0x3D, 0x34, 0xBD, 0x5E, 0x94, 0x82, 0x34, 0xD0, 0xAE, 0xE5, 0xE0, 0xC2, 0xD6, 0x7F,
    0x38, 0xB8, 0x4D, 0x44, 0x02, 0x58, 0xFA, 0x68, 0x39, 0xC6, 0xBB, 0x68, 0x8A, 0x59, 0x98, 0x93};

namespace {

// Masking and unmasking are the same XOR. The table repeats, so that no byte of a long text leaves unmasked.
void applyMask(std::string& text, const MCUAuthentify::MaskTable& mask) {
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ mask[i % mask.size()]);
}

}  // namespace

MCUAuthentify::MCUAuthentify() : m_sessionId(0) {}

MCUAuthentify::MCUAuthentify(std::string login, std::string password, uint32_t sessionId)
    : m_login(std::move(login)), m_password(std::move(password)), m_sessionId(sessionId) {
  ZENLOG(ZEN_LOG_INFO, "Credentials for session %u travel in the media server's masked format", sessionId);
}

MCUAuthentify::~MCUAuthentify() = default;

void MCUAuthentify::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  // Masking a copy keeps m_login plain, so the same message can be serialised more than once, as
  // when computeCtrlPacketSize counts it before it is written.
  std::string masked = m_login;
  applyMask(masked, s_loginMask);
  serializer.writeString(masked);
  masked = m_password;
  applyMask(masked, s_passwordMask);
  serializer.writeString(masked).writeU32(m_sessionId);
}

void MCUAuthentify::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readString(m_login).readString(m_password).readU32(m_sessionId);
  applyMask(m_login, s_loginMask);
  applyMask(m_password, s_passwordMask);
}
