// The receive thread's timed work (resends, give-ups, the keep-alive ping) runs by the clock whatever the socket
// receives: a quiet socket, a stream of datagrams that deliver nothing, or a stream that delivers what is then
// dropped. The stream comes faster than the readiness wait, in real time, while the fake clock stands at each
// deadline: what is due must come before the clock moves on.
#include "NetworkFilter.h"

#include "FakeClock.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "FirstAnswer.h"
#include "MCUAuthentify.h"
#include "MCUPing.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

constexpr uint32_t kSendings = MCUMsgTimed::s_maxResends + 1;

enum class Stream { None, Empty, FromAnotherSender };

const char* nameOf(Stream stream) {
  switch (stream) {
    case Stream::None:
      return "a quiet socket";
    case Stream::Empty:
      return "empty datagrams from the server";
    case Stream::FromAnotherSender:
      return "datagrams from another sender";
  }
  return "";
}

// Sends the stream's datagrams to the filter from its own thread, one about every millisecond, until destroyed.
class DatagramStream {
 public:
  DatagramStream(Stream stream, FakeMediaServer& server, const ZenPeerAddress& filter) {
    if (stream == Stream::None) return;
    const FakeMediaServer::Socket from = stream == Stream::Empty ? FakeMediaServer::Public : FakeMediaServer::Other;
    const std::vector<uint8_t> bytes = stream == Stream::Empty ? std::vector<uint8_t>{} : std::vector<uint8_t>{0};
    sending = std::thread([this, &server, filter, from, bytes] {
      while (!stop) {
        server.sendRaw(bytes, filter, from);
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~DatagramStream() {
    stop = true;
    if (sending.joinable()) sending.join();
  }

  std::atomic<uint64_t> sent{0};

 private:
  std::atomic<bool> stop{false};
  std::thread sending;
};

class NetworkFilterTimedWorkTest : public testing::TestWithParam<Stream> {
 protected:
  void SetUp() override {
    server.setSilent(true);
    filter.SetLocalPort(0);
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    ASSERT_EQ(filter.StartListening(), S_OK);
  }

  size_t copiesOf(uint32_t typeId, uint32_t seq) { return server.receivedWithId(typeId, seq).size(); }

  ScopedFakeClock clock;
  FakeMediaServer server{false};
  NetworkFilter filter{kRingSize, kRingSize};
};

TEST_P(NetworkFilterTimedWorkTest, RequestsAreResentAndGivenUpAndThePingSentOnTime) {
  const ZenPeerAddress filterAddress(ZenInet(0x7F000001), filter.listeningPort());
  filter.setConnected(true);
  DatagramStream stream(GetParam(), server, filterAddress);

  auto request = std::make_shared<MCUAuthentify>("someone", "secret", 1);
  filter.sendRequest(request);
  ASSERT_TRUE(waitUntil([&] { return copiesOf(MCUAuthentify::kTypeId, request->getSeq()) == 1; }));
  // The stream is under way before any deadline comes.
  ASSERT_TRUE(waitUntil([&] { return GetParam() == Stream::None || stream.sent > 10; }));

  // Each deadline passed once, the clock stands until its resend came: within a pass of its time.
  for (size_t copies = 2; copies <= kSendings; ++copies) {
    SCOPED_TRACE("sending " + std::to_string(copies));
    clock->advance(std::chrono::seconds(NetworkFilter::kResendSeconds + 1));
    ASSERT_TRUE(waitUntil([&] { return copiesOf(MCUAuthentify::kTypeId, request->getSeq()) == copies; }));
  }
  // Given up at the first pass after its last sending, whose deadline is not waited for.
  ASSERT_TRUE(waitUntil([&] { return request_answers::isReady(request->getFuture()); }));
  EXPECT_EQ(filter.pendingRequestCount(), 0u);

  // More than the keep-alive time since the last sending: a ping, with the clock standing.
  clock->advance(NetworkFilter::kKeepAlive + std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return !server.receivedWithId(MCUPing::kTypeId).empty(); }));
  EXPECT_EQ(copiesOf(MCUAuthentify::kTypeId, request->getSeq()), kSendings);
  std::printf("| %s | %llu datagrams streamed | %u sendings, given up, ping sent |\n", nameOf(GetParam()),
              static_cast<unsigned long long>(stream.sent.load()), kSendings);
}

INSTANTIATE_TEST_SUITE_P(Streams, NetworkFilterTimedWorkTest,
                         testing::Values(Stream::None, Stream::Empty, Stream::FromAnotherSender),
                         [](const testing::TestParamInfo<Stream>& info) {
                           switch (info.param) {
                             case Stream::None:
                               return std::string("QuietSocket");
                             case Stream::Empty:
                               return std::string("EmptyDatagrams");
                             case Stream::FromAnotherSender:
                               return std::string("AnotherSender");
                           }
                           return std::string();
                         });

}  // namespace
