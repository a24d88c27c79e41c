/*
 * Declares the operations through which a client sets up the transport of a call, opens its socket
 * and starts or ends the connection. Settings go in by value and come back through pointers, and
 * texts come back through a buffer given with its capacity. The isPublic flag picks which of two
 * peer addresses is meant.
 */
#pragma once

#include "IUnknown.h"
#include "ResultCode.h"

#include <cstddef>
#include <cstdint>

// The transport settings of a network filter: where it listens, whom it talks to and how, and its socket.
class INetworkSettings : public IUnknown {
 public:
  virtual ResultCode SetLocalPort(uint16_t port) = 0;
  virtual ResultCode GetLocalPort(uint16_t* port) = 0;
  virtual ResultCode SetAddress(uint32_t ipv4, uint16_t port, bool isPublic) = 0;
  virtual ResultCode GetAddress(uint32_t* ipv4, uint16_t* port, bool isPublic) = 0;
  virtual ResultCode Connect() = 0;
  virtual ResultCode Disconnect() = 0;
  virtual ResultCode IsConnected(uint8_t* connected) = 0;
  // Blocks until the other side has declared its streams or the wait fails.
  virtual ResultCode WaitConnection() = 0;
  virtual ResultCode SetMaxPacketSize(uint16_t size) = 0;
  virtual ResultCode GetMaxPacketSize(uint16_t* size) = 0;
  virtual ResultCode SetVideoLossTolerance(uint16_t tolerance) = 0;
  virtual ResultCode GetVideoLossTolerance(uint16_t* tolerance) = 0;
  virtual ResultCode SetAddressText(const char* ipv4Text, const char* ipv6Text, uint16_t port, bool isPublic) = 0;
  virtual ResultCode GetAddressText(char* ipv4Text, size_t ipv4Capacity, char* ipv6Text, size_t ipv6Capacity,
                                    uint16_t* port, bool isPublic) = 0;
  virtual ResultCode SetRootCertificate(const char* path) = 0;
  virtual ResultCode SetCertificate(const char* certificatePath, const char* keyPath) = 0;
  // Opens the socket; a Connect before it has nothing to send its requests through.
  virtual ResultCode StartListening() = 0;
  virtual ResultCode StopListening() = 0;
  virtual ResultCode GetStatusFlag(int32_t* flag) = 0;
  virtual ResultCode GetVersion(char* buffer, size_t capacity) = 0;
  virtual ResultCode UseDTLS(bool enabled) = 0;
  virtual ResultCode UseVerbose(bool enabled) = 0;
};
