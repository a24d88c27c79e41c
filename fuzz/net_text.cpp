// Texts the network stand-ins read from outside: response head lines, the kernel's route tables and capability
// tokens. The input's parts, split at zero bytes, are a response head, an IPv4 route table, an IPv6 one and a
// token.
#include "FuzzSupport.h"
#include "Reachability.h"
#include "TelephonySdk.h"
#include "UrlConnection.h"

#include <string_view>

namespace {

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

// Splits at the first three zero bytes; later ones stay in the fourth part. The views point into
// the input, which must outlive them.
std::vector<std::string_view> parts(std::string_view input) {
  std::vector<std::string_view> split;
  while (split.size() < 3) {
    const size_t zero = input.find('\0');
    if (zero == std::string_view::npos) break;
    split.push_back(input.substr(0, zero));
    input.remove_prefix(zero + 1);
  }
  split.push_back(input);
  // Pads with empty views, so the caller can index 0 to 3 whatever the input: "a", zero, "b" gives
  // "a", "b" and two empty parts.
  split.resize(4);
  return split;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  using namespace std::string_literals;
  const std::string head =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-MD5: 0123\r\nContent-Length:  10000 \r\n\r\n";
  const std::string ipv4 =
      "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  const std::string ipv6 = std::string(32, '0') + " 00 " + std::string(32, '0') +
                           " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 wwan0\n";
  return {{"head", bytesOf(head)},
          {"routes", bytesOf(head + '\0' + ipv4 + '\0' + ipv6)},
          {"token", bytesOf(head + '\0' + ipv4 + '\0' + ipv6 + '\0' + "tok;out=1;in=0")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto split = parts({reinterpret_cast<const char*>(data), size});
  const std::string_view head = split[0], ipv4 = split[1], ipv6 = split[2], token = split[3];

  platform::UrlResponse response;
  size_t lines = 0;
  // With <=, the text after the last newline is offered too, even when empty: "a\n" gives "a\n"
  // and "", so lines is 2. Without a newline, end is the size and start then passes it, which ends
  // the loop.
  for (size_t start = 0; start <= head.size(); ++lines) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    response.takeHeaderLine(head.substr(start, end + 1 - start));
    start = end + 1;
  }
  // A line adds at most one header.
  FUZZ_REQUIRE(response.headers.size() <= lines);
  for (const auto& [name, value] : response.headers) {
    FUZZ_REQUIRE(response.header(name).has_value());
    // Spaces around a value are trimmed, as in the seed's "Content-Length:  10000 ". The empty
    // test comes first because front and back need a character.
    FUZZ_REQUIRE(value.empty() || (value.front() != ' ' && value.back() != ' '));
  }

  for (const auto& name : platform::Reachability::defaultRouteInterfaces(ipv4, ipv6)) {
    FUZZ_REQUIRE(!name.empty());
    // An interface name must be text from one of the tables.
    FUZZ_REQUIRE(ipv4.find(name) != std::string_view::npos || ipv6.find(name) != std::string_view::npos);
  }

  const auto capabilities = platform::TelephonyDevice::capabilitiesOf(std::string(token));
  // The checks go one way: a capability needs its text in the token, but the text need not give
  // the capability. "tok;out=1;in=0" may allow outgoing and must not allow incoming.
  FUZZ_REQUIRE(!capabilities.outgoing || token.find("out=1") != std::string_view::npos);
  FUZZ_REQUIRE(!capabilities.incoming || token.find("in=1") != std::string_view::npos);
  return 0;
}
