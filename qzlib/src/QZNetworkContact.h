#pragma once

#include "ZenInet.h"

#include <cstdint>
#include <mutex>

// What the client knows of a peer's network: a public and a private address with their ports, which of the
// two to reach, and the peer's network type. The session thread rewrites these fields while other threads
// read them, so every access goes through the record's own lock.
class QZNetworkContact {
 public:
  QZNetworkContact() = default;
  virtual ~QZNetworkContact();
  QZNetworkContact(const QZNetworkContact&) = delete;
  QZNetworkContact& operator=(const QZNetworkContact&) = delete;

  ZenInet GetFirstAddress() const;
  ZenInet GetSecondAddress() const;
  void SetFirstAddress(const ZenInet& address);
  void SetSecondAddress(const ZenInet& address);
  // Both at once, so that no reader sees one new and one old.
  void SetAddresses(const ZenInet& first, const ZenInet& second);

  uint16_t GetFirstPort() const;
  uint16_t GetSecondPort() const;
  void SetFirstPort(uint16_t port);
  void SetSecondPort(uint16_t port);

  uint32_t GetUseFirstAddress() const;
  void SetUseFirstAddress(uint32_t use);
  uint32_t GetNetworkType() const;
  void SetNetworkType(uint32_t type);

 private:
  mutable std::mutex lock;
  ZenInet firstAddress;   // public
  ZenInet secondAddress;  // private
  uint16_t firstPort = 0;
  uint16_t secondPort = 0;
  uint32_t useFirstAddress = 0;
  uint32_t networkType = 0;
};
