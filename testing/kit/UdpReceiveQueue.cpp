/*
 * Finds a UDP socket by its local port in the system's text tables, IPv4 first, and takes its
 * receive queue and drop count from the first matching row.
 */
#include "UdpReceiveQueue.h"

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

namespace {

std::optional<UdpReceiveQueue> queueInTable(const char* table, uint16_t port) {
  std::ifstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    std::string remote;
    std::string state;
    std::string queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.rfind(':');
    // Addresses and ports are hexadecimal: 0100007F:1F90 matches port 8080.
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    std::string column;
    // The drop count is the last column, so the loop keeps whatever it read last.
    std::string drops;
    while (fields >> column) drops = column;
    const size_t split = queues.find(':');
    if (split == std::string::npos || drops.empty()) return std::nullopt;
    // The queues column is sent:received in hexadecimal, so 00000000:00000300 gives 768 bytes
    // queued; drops are decimal.
    return UdpReceiveQueue{std::stoull(queues.substr(split + 1), nullptr, 16), std::stoull(drops)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<UdpReceiveQueue> udpReceiveQueue(uint16_t port) {
  if (std::optional<UdpReceiveQueue> queue = queueInTable("/proc/net/udp", port)) return queue;
  // A dual-stack socket is listed with the IPv6 ones.
  return queueInTable("/proc/net/udp6", port);
}

}  // namespace testing_support
