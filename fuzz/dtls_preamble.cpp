// The preamble a DTLS datagram socket exchanges with each peer before anything else: any datagram is offered to
// the parser, and one it takes for a preamble must give back exactly the bytes it came from.
#include "FuzzSupport.h"
#include "ZenSSLDatagramSocket.h"

#include <algorithm>

namespace {

using Header = ZenSSLDatagramSocket::Header;
using fuzz_support::Bytes;

Bytes bytesOf(const Header& header) {
  const auto bytes = header.bytes();
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  Header offer;
  offer.magic = {'Z', 'E', 'N', 'S'};
  Header settled = offer;
  settled.handshake = 1;
  Header plain = offer;
  plain.version = 0;
  plain.encryption = 0;
  plain.reserved = 7;
  Bytes longer = bytesOf(offer);
  longer.push_back(0);
  return {{"offer", bytesOf(offer)}, {"settled", bytesOf(settled)}, {"plain", bytesOf(plain)}, {"nine_bytes", longer}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Header> header = Header::parse({data, size});
  if (!header) return 0;
  FUZZ_REQUIRE(size == Header::kSize);
  const auto bytes = header->bytes();
  FUZZ_REQUIRE(std::equal(bytes.begin(), bytes.end(), data));
  return 0;
}
