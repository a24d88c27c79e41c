#pragma once

#include "CUnknown.h"

#include <cstdint>
#include <mutex>

class CBasePin;

// A filter with pins. The filter lock is owned by the concrete filter; its pins share it.
class CBaseFilter : public CUnknown {
 public:
  explicit CBaseFilter(std::mutex* filterLock) : m_filterLock(filterLock) {}

  // The pin at that index, or null.
  virtual CBasePin* GetPin(int32_t index);
  virtual int32_t GetPinCount();

  std::mutex* getFilterLock() const { return m_filterLock; }

 private:
  std::mutex* m_filterLock;
};
