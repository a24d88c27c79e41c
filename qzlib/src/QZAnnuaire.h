#pragma once

#include "QZProtectedMap.h"
#include "QZUser.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The client's directory of users by id. No call of the client fills it: it holds what its owner inserts.
class QZAnnuaire : public QZProtectedMap<unsigned int, std::shared_ptr<QZUser>> {
 public:
  QZAnnuaire() = default;
  ~QZAnnuaire() override;

  // The login of the user with the id, when the directory holds that user.
  std::optional<std::string> FindLogin(uint32_t id);
};
