#pragma once

#include "ZenConnectProbe.h"
#include "ZenInet.h"

#include <cstdint>
#include <string>

// Connectivity probes and the process-wide network compatibility state: which address families work.
class ZenSocket {
 public:
  // Tries every address of the target at once with a throw-away socket each (TCP when stream is set, else
  // UDP) and waits up to timeoutMs per pass for the TCP attempts. No descriptor is open in the result.
  static ZenConnectProbeList tryToConnect(const ZenInet& target, uint16_t port, bool stream, int timeoutMs);

  // Probes the target over TCP and records whether IPv4 and IPv6 reached it.
  static void checkNetworkCompatibility(const ZenInet& target, uint16_t port);
  // The same for a host name or literal, resolved first.
  static void checkHostCompatibility(const std::string& host, uint16_t port);

  // The results of the last check; false before the first one.
  static bool isIPv4Available();
  static bool isIPv6Available();
  // False before the first check and while a check runs.
  static bool isNetworkChecked();
  // Back to the state before any check; lets tests start from a known state.
  static void resetNetworkCompatibility();

  // The address family of a new descriptor under the compatibility state: whether it is IPv6, given that
  // IPv6 was asked for or not. Throws ZenException when the check found neither family.
  static bool chooseIPv6(bool ipv6);

  // Copies the target of the first succeeded probe of the family; false when there is none.
  static bool findProbe(const ZenConnectProbeList& probes, bool ipv6, sockaddr_storage& address,
                        socklen_t& length);
  // Replaces each family's list of the local address with that of the first succeeded probe of the family,
  // and writes that probe's port. Returns whether the local address holds any address.
  static bool applyProbeAddresses(const ZenConnectProbeList& probes, ZenInet& localAddress, uint16_t& localPort);
};
