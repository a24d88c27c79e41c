#pragma once

#include "RawUdpPeer.h"
#include "ZenSSLContext.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

namespace testing_support {

// A DTLS client built straight on OpenSSL over a plain UDP socket: a peer that speaks the preamble and then
// DTLS, and can send a close notification, which our socket never does.
class DtlsClientDouble {
 public:
  explicit DtlsClientDouble(ZenSSLContext& context);
  ~DtlsClientDouble();
  DtlsClientDouble(const DtlsClientDouble&) = delete;
  DtlsClientDouble& operator=(const DtlsClientDouble&) = delete;

  void sendPreamble(uint16_t to) const;
  // Takes what arrived, steps the handshake once the other side's preamble came, sends what it produced.
  void step(uint16_t to);
  void write(uint16_t to, const std::vector<uint8_t>& bytes);
  void closeNotify(uint16_t to);

  RawUdpPeer udp;
  bool done = false;
  std::vector<std::vector<uint8_t>> preambles;

 private:
  void flush(uint16_t to);

  SSL* ssl;
  BIO* in;
  BIO* out;
};

}  // namespace testing_support
