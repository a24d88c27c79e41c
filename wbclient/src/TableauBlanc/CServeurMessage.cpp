/*
 * Registers the server message under its id and gives it an apply that uses neither manager nor
 * peer and answers 0, so an effect needs an override.
 */
#include "CServeurMessage.h"

#include "SerializationMapper.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCServeurMessage =
    SerializationMapper<1>::Register<CServeurMessage>(CServeurMessage::kId);
}  // namespace

CServeurMessage::CServeurMessage() = default;

CServeurMessage::CServeurMessage(uint32_t senderId) : CMessage(senderId) {}

CServeurMessage::~CServeurMessage() = default;

uint32_t CServeurMessage::getId() const { return kId; }

int CServeurMessage::apply(whiteboard::WhiteBoardManager&, const std::shared_ptr<whiteboard::WhiteBoardSocketPear>&) {
  return 0;
}
