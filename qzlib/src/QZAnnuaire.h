#pragma once

#include "QZProtectedMap.h"
#include "QZUser.h"
#include "ZenCriticalSection.h"
#include "ZenListener.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The client's directory of users by id, observable like the other managers and lockable as a whole. No call of
// the client fills it: it holds what its owner inserts.
class QZAnnuaire : public QZProtectedMap<unsigned int, std::shared_ptr<QZUser>>,
                   public ZenListenable<unsigned char>,
                   public ZenCriticalSection,
                   public std::enable_shared_from_this<QZAnnuaire> {
 public:
  QZAnnuaire() = default;
  // The same user records and listeners; a lock of its own, none of the source's iterators, and no owner.
  QZAnnuaire(const QZAnnuaire& source);
  ~QZAnnuaire() override;
  QZAnnuaire& operator=(const QZAnnuaire&) = delete;

  // The login of the user with the id, looked up in a copy so that the directory is held only while copied.
  std::optional<std::string> FindLogin(uint32_t id) const;
};
