#pragma once

#include <cstdint>

// The counting pair of an object that a containing object may own.
class INonDelegatingUnknown {
 public:
  virtual int32_t NonDelegatingAddRef() = 0;
  virtual int32_t NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Filters and pins live as long as their owner keeps them, not by count: both operations answer the count and
// leave it as it is.
class CUnknown : public INonDelegatingUnknown {
 public:
  CUnknown() = default;
  virtual ~CUnknown() = default;
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  int32_t NonDelegatingAddRef() override { return m_referenceCount; }
  int32_t NonDelegatingRelease() override { return m_referenceCount; }

 protected:
  int32_t m_referenceCount = 1;
};
