/*
 * Answers 1 without touching the session; having no serialize of its own, it travels as the
 * inherited participant message.
 */
#include "CMsgPing.h"

#include "SerializationMapper.h"

namespace {
[[maybe_unused]] const uint32_t registrationOfCMsgPing = SerializationMapper<1>::Register<CMsgPing>(CMsgPing::kId);
}  // namespace

CMsgPing::CMsgPing() = default;

CMsgPing::~CMsgPing() = default;

uint32_t CMsgPing::getId() const { return kId; }

int CMsgPing::apply(whiteboard::WhiteBoardSession&) { return 1; }
