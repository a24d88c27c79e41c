/*
 * Carries the sender id and the reference count for messages, and registers CMessage under its id
 * as a side effect of initialising a constant.
 */
#include "CMessage.h"

#include "SerializationMapper.h"
#include "Serializer.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMessage = SerializationMapper<1>::Register<CMessage>(CMessage::kId);
}  // namespace

CMessage::CMessage() = default;

CMessage::CMessage(uint32_t senderId) : m_senderId(senderId) {}

CMessage::~CMessage() = default;

void CMessage::serialize(Serializer& serializer) { serializer.writeU32(m_senderId); }

void CMessage::deserialize(Serializer& serializer) { serializer.readU32(m_senderId); }

uint32_t CMessage::getId() const { return kId; }

void CMessage::release() {
  // The first release of a new message takes the count from 1 to 0 and deletes it, so it must have
  // been created with new and must not be touched afterwards.
  if (--m_refCount <= 0) delete this;
}

uint32_t CMessage::getSenderId() const { return m_senderId; }

void CMessage::setSenderId(uint32_t senderId) { m_senderId = senderId; }
