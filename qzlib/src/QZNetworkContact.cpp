/*
 * Copies fields in and out under one mutex, so that a reader never gets a half-written address.
 * Each method takes the lock once and calls no other method here, as the mutex is not recursive.
 * Two getter calls are two separate lockings: a setter may run between them, so an address and a
 * port read in turn can come from different updates.
 */
#include "QZNetworkContact.h"

QZNetworkContact::~QZNetworkContact() = default;

ZenInet QZNetworkContact::GetFirstAddress() const {
  std::lock_guard<std::mutex> guard(lock);
  // The returned copy is built before the guard releases the lock.
  return firstAddress;
}

ZenInet QZNetworkContact::GetSecondAddress() const {
  std::lock_guard<std::mutex> guard(lock);
  return secondAddress;
}

void QZNetworkContact::SetFirstAddress(const ZenInet& address) {
  std::lock_guard<std::mutex> guard(lock);
  firstAddress = address;
}

void QZNetworkContact::SetSecondAddress(const ZenInet& address) {
  std::lock_guard<std::mutex> guard(lock);
  secondAddress = address;
}

void QZNetworkContact::SetAddresses(const ZenInet& first, const ZenInet& second) {
  // One lock spans both assignments; going through the two single setters would let a getter run
  // between them.
  std::lock_guard<std::mutex> guard(lock);
  firstAddress = first;
  secondAddress = second;
}

uint16_t QZNetworkContact::GetFirstPort() const {
  std::lock_guard<std::mutex> guard(lock);
  return firstPort;
}

uint16_t QZNetworkContact::GetSecondPort() const {
  std::lock_guard<std::mutex> guard(lock);
  return secondPort;
}

void QZNetworkContact::SetFirstPort(uint16_t port) {
  std::lock_guard<std::mutex> guard(lock);
  firstPort = port;
}

void QZNetworkContact::SetSecondPort(uint16_t port) {
  std::lock_guard<std::mutex> guard(lock);
  secondPort = port;
}

uint32_t QZNetworkContact::GetUseFirstAddress() const {
  std::lock_guard<std::mutex> guard(lock);
  return useFirstAddress;
}

void QZNetworkContact::SetUseFirstAddress(uint32_t use) {
  std::lock_guard<std::mutex> guard(lock);
  useFirstAddress = use;
}

uint32_t QZNetworkContact::GetNetworkType() const {
  std::lock_guard<std::mutex> guard(lock);
  return networkType;
}

void QZNetworkContact::SetNetworkType(uint32_t type) {
  std::lock_guard<std::mutex> guard(lock);
  networkType = type;
}
