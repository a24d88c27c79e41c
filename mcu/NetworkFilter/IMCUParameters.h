#pragma once

#include "IUnknown.h"
#include "ResultCode.h"

#include <cstddef>
#include <cstdint>

// The conference parameters of a network filter: the mode and the credentials it connects with.
class IMCUParameters : public IUnknown {
 public:
  virtual ResultCode UseMCU(bool serverMode) = 0;
  virtual ResultCode GetUseMCU(uint8_t* serverMode) = 0;
  virtual ResultCode SetSessionId(uint32_t sessionId) = 0;
  virtual ResultCode GetSessionId(uint32_t* sessionId) = 0;
  virtual ResultCode SetLogin(const char* login) = 0;
  virtual ResultCode GetLogin(char* buffer, size_t capacity) = 0;
  virtual ResultCode SetPassword(const char* password) = 0;
  virtual ResultCode GetPassword(char* buffer, size_t capacity) = 0;
};
