/*
 * Sends the flag first and the name list after it, though the fields are declared the other way
 * round; a default-built message says present and names nobody.
 */
#include "MCUPresent.h"

#include "Serializer.h"

MCUPresent::MCUPresent() : m_present(true) {}

MCUPresent::~MCUPresent() = default;

void MCUPresent::serialize(Serializer& serializer) {
  MCUMsg::serialize(serializer);
  serializer.writeBool(m_present);
  writeNameList(serializer, m_users);
}

void MCUPresent::deserialize(Serializer& serializer) {
  MCUMsg::deserialize(serializer);
  serializer.readBool(m_present);
  readNameList(serializer, m_users);
}

bool MCUPresent::getPresent() const { return m_present; }

const MCUNameList& MCUPresent::getUsers() const { return m_users; }
