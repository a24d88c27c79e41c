#pragma once

#include <cstdint>
#include <string>

// Addresses that the program's options and tests change; the build's defaults otherwise (BuildConstants.h).
namespace settings {

// The web service's login address ("https://<host>/login.php").
std::string webServiceLoginAddress();
void setWebServiceLoginAddress(const std::string& address);

// The host and port on which the start-up report tests whether IPv4 and IPv6 reach the servers.
std::string connectivityCheckHost();
uint16_t connectivityCheckPort();
void setConnectivityCheck(const std::string& host, uint16_t port);

// Back to the build's defaults.
void resetToDefaults();

}  // namespace settings
