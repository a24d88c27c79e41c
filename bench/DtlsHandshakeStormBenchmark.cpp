// A DTLS client under a HelloVerifyRequest storm for 10 s: a server on loopback answers the client's preamble, then
// every ClientHello at once with a HelloVerifyRequest carrying a new cookie (/0), and also sends 20 every
// millisecond whatever comes (/1, the rate at which a client that answered each one exchanged them); /2 is the floor
// of /1, the same flood read by a plain datagram socket that only reads. The client
// requires DTLS, as the network filter's does with a root certificate, and its thread turns as the filter's receive
// thread does (a readiness wait of 300 ms, then one datagram). Reported: the client thread's processor time per
// second of the storm (core_fraction, from its own CPU clock; under 0.1 wanted), the ClientHellos it sent and the
// HelloVerifyRequests it was sent.
#include "ZenDatagramPacket.h"
#include "ZenDatagramSocket.h"
#include "ZenException.h"
#include "ZenSSLContext.h"
#include "ZenSSLDatagramSocket.h"
#include "ZenSocketBase.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr auto kStorm = std::chrono::seconds(10);
constexpr int kReadinessWaitMilliseconds = 300;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kRecordHeader = 13;
constexpr int kStormPerMillisecond = 20;

uint16_t localPortOf(const ZenSocketBase& socket) {
  ZenInet address;
  uint16_t port = 0;
  ZenSocketBase::readLocalAddress(socket.getDescriptor(), address, port);
  return port;
}

double threadCpuSeconds(pthread_t thread) {
  clockid_t clock;
  timespec time{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &time) != 0) return 0;
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::vector<uint8_t> helloVerifyRequest(uint16_t messageNumber, uint64_t recordNumber) {
  std::vector<uint8_t> record = {22, 0xFE, 0xFF, 0, 0};
  for (int shift = 40; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(recordNumber >> shift));
  const uint8_t cookieLength = 16;
  const uint8_t bodyLength = 3 + cookieLength;
  record.insert(record.end(), {0, static_cast<uint8_t>(12 + bodyLength), 3, 0, 0, bodyLength,
                               static_cast<uint8_t>(messageNumber >> 8), static_cast<uint8_t>(messageNumber), 0, 0, 0,
                               0, 0, bodyLength, 0xFE, 0xFF, cookieLength});
  for (uint8_t index = 0; index < cookieLength; ++index)
    record.push_back(static_cast<uint8_t>(recordNumber * 31 + index));
  return record;
}

// The hostile server: a plain UDP socket that reads what the client sends and answers.
class StormServer {
 public:
  StormServer(bool everyMillisecond, bool floodAtOnce)
      : everyMillisecond(everyMillisecond), socket(0, false), answered(floodAtOnce) {}

  uint16_t port() const { return localPortOf(socket); }

  void run(uint16_t clientPort, const std::atomic<bool>& stop) {
    ZenDatagramPacket packet(2048);
    auto nextStorm = std::chrono::steady_clock::now();
    while (!stop) {
      if (socket.isAvailable(1)) {
        packet.setLength(0);
        socket.receive(packet);
        const uint8_t* bytes = packet.getData();
        const uint32_t length = packet.getLength();
        if (length == 8) send(clientPort, {'Z', 'E', 'N', 'S', 1, 1, 0, 0});
        if (length > kRecordHeader + 6 && bytes[0] == 22 && bytes[kRecordHeader] == 1) {
          ++hellos;
          messageNumber = static_cast<uint16_t>(bytes[kRecordHeader + 4] << 8 | bytes[kRecordHeader + 5]);
          answered = true;
          send(clientPort, helloVerifyRequest(messageNumber, ++requests));
        }
      }
      if (everyMillisecond && answered && std::chrono::steady_clock::now() >= nextStorm) {
        for (int burst = 0; burst < kStormPerMillisecond; ++burst)
          send(clientPort, helloVerifyRequest(messageNumber, ++requests));
        nextStorm += std::chrono::milliseconds(1);
      }
    }
  }

  const bool everyMillisecond;
  uint64_t hellos = 0;
  uint64_t requests = 0;

 private:
  void send(uint16_t clientPort, const std::vector<uint8_t>& bytes) {
    ZenDatagramPacket packet(ZenInet(kLoopback), clientPort, static_cast<uint32_t>(bytes.size()));
    packet.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    socket.send(packet);
  }

  ZenDatagramSocket socket;
  uint16_t messageNumber = 0;
  bool answered;  // the flood runs once a hello was answered, or from the start
};

void DtlsHelloVerifyStorm(benchmark::State& state) {
  ZenSSLContext* context = ZenSSLContext::create();
  context->setProtocol(ZEN_PROTOCOL_DTLS);
  context->setCiphers(ZEN_CIPHER_DEFAULT);
  // No handshake gets as far as a certificate: verifying one only makes DTLS required.
  SSL_CTX_set_verify(context->getContext(), SSL_VERIFY_PEER, nullptr);
  for (auto _ : state) {
    const bool floor = state.range(0) == 2;
    StormServer server(state.range(0) != 0, floor);
    std::unique_ptr<ZenDatagramSocket> client = floor ? std::make_unique<ZenDatagramSocket>(0, false)
                                                      : std::make_unique<ZenSSLDatagramSocket>(0, *context, false);
    const uint16_t clientPort = localPortOf(*client);
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.run(clientPort, stop); });
    double cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread receiving([&] {
      const double before = threadCpuSeconds(pthread_self());
      ZenDatagramPacket packet(ZenInet(kLoopback), server.port(), 36);
      const std::vector<uint8_t> request(36, 0x41);
      packet.setData(request.data(), static_cast<uint32_t>(request.size()), 0);
      client->send(packet);
      ZenDatagramPacket received(1501);
      while (std::chrono::steady_clock::now() - start < kStorm) {
        try {
          if (!client->isAvailable(kReadinessWaitMilliseconds)) continue;
          received.setLength(0);
          client->receive(received);
        } catch (const ZenException&) {
          // A refusal or a socket error: the loop goes on, as the filter's does.
        }
      }
      cpu = threadCpuSeconds(pthread_self()) - before;
    });
    receiving.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    serving.join();
    state.SetIterationTime(wall);
    state.counters["core_fraction"] = cpu / wall;
    state.counters["client_hellos"] = static_cast<double>(server.hellos);
    state.counters["hello_verify_requests"] = static_cast<double>(server.requests);
  }
  context->release();
}
BENCHMARK(DtlsHelloVerifyStorm)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
