#include "ConsultationRecord.h"

namespace consultation {

std::vector<uint32_t> ConsultationRecord::messageTypes() const {
  std::vector<uint32_t> types;
  for (const TakenMessage& taken : messages) types.push_back(taken.message->type);
  return types;
}

}  // namespace consultation
