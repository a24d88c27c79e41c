/*
 * Searches a private copy of the user directory for a login; an id that is missing or mapped to a
 * null user gives none.
 */
#include "QZAnnuaire.h"

QZAnnuaire::QZAnnuaire(const QZAnnuaire& source)
    : QZProtectedMap(source),
      ZenListenable(source),
      ZenCriticalSection(),
      std::enable_shared_from_this<QZAnnuaire>() {}

QZAnnuaire::~QZAnnuaire() = default;

std::optional<std::string> QZAnnuaire::FindLogin(uint32_t id) const {
  QZAnnuaire copy(*this);
  const iterator found = copy.find(id);
  if (found == copy.end() || !found->second) return std::nullopt;
  return found->second->GetLogin();
}
