#include "QZAnnuaire.h"

QZAnnuaire::~QZAnnuaire() = default;

std::optional<std::string> QZAnnuaire::FindLogin(uint32_t id) {
  const iterator found = find(id);
  if (found == end() || !found->second) return std::nullopt;
  return found->second->GetLogin();
}
