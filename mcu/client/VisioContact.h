#pragma once

#include <cstdint>
#include <string>

// A contact as the conference client reports it to the application, which stores and shows it.
struct VisioContact {
  std::string login;
  std::string name;
  std::string folder;
  std::string email;
  std::string phonenumber;
  std::string function;
  std::string description;
  // 0, 1 or 2 as the session server reports the contact (0 reachable); -1 when not built from a contact.
  int32_t status = 0;
  // Reachable through the telephony service.
  bool twilio = false;
};
