/*
 * Wraps a DTLS socket for tests: sendTo wraps bytes in a packet for loopback, and poll logs the
 * outcome of one receive.
 */
#include "DtlsEndpoint.h"

#include "SocketTestSupport.h"

namespace testing_support {

DtlsEndpoint::DtlsEndpoint(ZenSSLContext& context, bool ipv6, bool plainFallback)
    : socket(0, context, ipv6, plainFallback), port(localPortOf(socket)) {}

void DtlsEndpoint::sendTo(uint16_t peerPort, const std::vector<uint8_t>& payload) {
  ZenDatagramPacket packet(loopbackV4(), peerPort, static_cast<uint32_t>(payload.size()));
  packet.setData(payload.data(), static_cast<uint32_t>(payload.size()), 0);
  socket.send(packet);
}

bool DtlsEndpoint::poll() {
  if (!socket.isAvailable(1)) return false;
  ZenDatagramPacket packet(2048);
  packet.setLength(kUntouched);
  socket.receive(packet);
  // Each receive that returns is logged here, but only real data reaches delivered: lengths of 0
  // or 2047 add an entry to lengths alone.
  lengths.push_back(packet.getLength());
  if (packet.getLength() > 0 && packet.getLength() != kUntouched)
    delivered.emplace_back(packet.getData(), packet.getData() + packet.getLength());
  return true;
}

}  // namespace testing_support
