#pragma once

#include "ZenInet.h"

#include <cstdint>
#include <list>
#include <string>

#include <sys/socket.h>

// One throw-away connection attempt to one address of a target. A probe that has neither succeeded nor
// failed when probing ends has timed out. The record owns its descriptor and closes it when destroyed.
struct ZenConnectProbe {
  ZenConnectProbe() = default;
  ZenConnectProbe(const ZenConnectProbe&) = delete;
  ZenConnectProbe& operator=(const ZenConnectProbe&) = delete;
  ~ZenConnectProbe();

  void close();

  int descriptor = -1;
  sockaddr_storage target{};
  socklen_t targetLength = 0;
  // The address and port the system bound the probe to; empty until it succeeds.
  ZenInet localAddress;
  uint16_t localPort = 0;
  bool ipv6 = false;
  bool succeeded = false;
  bool failed = false;
  std::string targetText;
};

// The probes of one target: IPv4 addresses first, then IPv6, each in the target's order.
using ZenConnectProbeList = std::list<ZenConnectProbe>;
