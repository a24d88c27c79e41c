/*
 * Puts a mute state for one user on the wire: the base message's fields, then the name as a
 * string, then the bool, all read back in that same order.
 */
#include "MCUMuteUser.h"

#include "Serializer.h"

#include <utility>

MCUMuteUser::MCUMuteUser() : m_mute(false) {}

MCUMuteUser::MCUMuteUser(std::string user, bool mute) : m_user(std::move(user)), m_mute(mute) {}

MCUMuteUser::~MCUMuteUser() = default;

void MCUMuteUser::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeString(m_user).writeBool(m_mute);
}

void MCUMuteUser::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readString(m_user).readBool(m_mute);
}

const std::string& MCUMuteUser::getUser() const { return m_user; }

bool MCUMuteUser::getMute() const { return m_mute; }
