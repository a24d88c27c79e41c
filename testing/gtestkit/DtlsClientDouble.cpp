/*
 * Runs an OpenSSL client over two memory BIOs and carries their bytes over a UDP socket by hand.
 * The caller drives it by calling step repeatedly until done is set, then writes or closes.
 */
#include "DtlsClientDouble.h"

#include "DatagramPreamble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace testing_support {

DtlsClientDouble::DtlsClientDouble(ZenSSLContext& context) : ssl(SSL_new(context.getContext())) {
  in = BIO_new(BIO_s_mem());
  out = BIO_new(BIO_s_mem());
  // With -1 an empty BIO asks for a retry instead of reporting end of file, so the handshake can
  // resume on a later step.
  BIO_set_mem_eof_return(in, -1);
  BIO_set_mem_eof_return(out, -1);
  // The SSL object now owns both BIOs, so SSL_free alone releases them.
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
}

DtlsClientDouble::~DtlsClientDouble() { SSL_free(ssl); }

void DtlsClientDouble::sendPreamble(uint16_t to) const { udp.sendTo(to, preamble(1, 1, 0)); }

void DtlsClientDouble::step(uint16_t to) {
  while (std::optional<Datagram> datagram = udp.take()) {
    if (isPreamble(datagram->bytes)) {
      preambles.push_back(datagram->bytes);
    } else {
      BIO_write(in, datagram->bytes.data(), static_cast<int>(datagram->bytes.size()));
    }
  }
  // Records that come before the first preamble wait in the input BIO.
  if (!preambles.empty() && !done) done = SSL_do_handshake(ssl) == 1;
  flush(to);
}

void DtlsClientDouble::write(uint16_t to, const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  flush(to);
}

void DtlsClientDouble::closeNotify(uint16_t to) {
  SSL_shutdown(ssl);
  flush(to);
}

void DtlsClientDouble::flush(uint16_t to) {
  while (BIO_ctrl_pending(out) > 0) {
    std::vector<uint8_t> bytes(BIO_ctrl_pending(out));
    const int count = BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max(count, 0)));
    udp.sendTo(to, bytes);
  }
}

}  // namespace testing_support
