#pragma once

#include "VisioContact.h"

#include <string>

// A contact as the conference client reports one, with only what the tests look at.
inline VisioContact contact(const std::string& login, const std::string& name, const std::string& folder) {
  VisioContact made;
  made.login = login;
  made.name = name;
  made.folder = folder;
  return made;
}
