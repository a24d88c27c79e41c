// The session link's calls and replies under QZReplyRouter's rule, against a server that drops, delays, repeats and
// mis-echoes its replies, on a clock of whole ticks and without a socket. The client makes its calls one after the
// other as SendCall does (the queries the rule asks for, then the call, all within one deadline) and waits for each
// reply as WaitForReply does; the server answers the calls it reads in their order, each reply sent at its own
// delay but never before the one ahead of it, and tags each with the call it answers, which the router never reads.
//
// Input: the time-out in ticks (1 to 8), then for each call of the client a byte of its code (of five, two queries
// among them) and of the ticks before it (a high value opens a new connection first), each call the server reads
// followed by a byte of its fate (drop, answer, mis-echo, repeat) and one of its delay (up to twice the time-out).
//
// Checked: no call waits past its time-out; and while the server has not lied (a mis-echoed or repeated reply)
// since the last moment it owed nothing, no call returns another call's reply, whatever its echo. After a lie the
// echoes cannot tell whose a reply is: that stretch is only checked for the time-out.
#include "FuzzSupport.h"
#include "QZReplyRouter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using fuzz_support::Bytes;

// The calls of the client: two of its own and the three queries' codes.
constexpr std::array<uint8_t, 5> kCodes = {3, 9, 12, 13, 24};
constexpr size_t kMaxCalls = 64;
// The code byte's value from which a new connection comes before the call.
constexpr uint8_t kReconnect = 0xF0;
enum Fate : uint8_t { kDrop, kAnswer, kMisEcho, kRepeat };

// A reply frame as ReadFrame hands it over: status 0, the echo, and where a root would be, the tag: the serial
// number of the call it answers.
std::unique_ptr<ZenMessage> replyFrame(uint8_t echo, uint32_t serial) {
  Bytes bytes = {7, 0, 0, 0, 1, 0, echo};
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(serial >> shift));
  return std::make_unique<ZenMessage>(std::move(bytes));
}

uint32_t serialOf(ZenMessage& reply) {
  const uint8_t* tag = reply.getBuffer() + 7;
  return uint32_t{tag[0]} | uint32_t{tag[1]} << 8 | uint32_t{tag[2]} << 16 | uint32_t{tag[3]} << 24;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool empty() const { return offset == size; }
  // The next byte; past the end, the value of an honest, prompt server.
  uint8_t next(uint8_t otherwise) { return offset < size ? data[offset++] : otherwise; }

 private:
  const uint8_t* data;
  size_t size;
  size_t offset = 0;
};

class Link {
 public:
  explicit Link(Input& input) : input(input), timeout(1 + input.next(3) % 8) {}

  void run() {
    for (size_t calls = 0; calls < kMaxCalls && !input.empty(); ++calls) {
      const uint8_t byte = input.next(0);
      if (byte >= kReconnect) reconnect();
      pass(byte / kCodes.size() % 4);
      call(kCodes[byte % kCodes.size()]);
    }
  }

 private:
  struct Sent {
    uint64_t time;
    std::unique_ptr<ZenMessage> reply;
  };

  // SendCall: the whole call within the time-out; a returned reply is the call's own while the server told the
  // truth.
  void call(uint8_t code) {
    deliver();
    // Nothing owed by the server: whatever it did before can no longer shift a reply.
    if (sent.empty()) lied = false;
    const uint64_t deadline = now + timeout;
    std::optional<uint32_t> serial;
    std::unique_ptr<ZenMessage> reply = router.call(code, lock, [&](uint8_t written) {
      std::unique_ptr<ZenMessage> answer = exchange(written, deadline);
      if (written == code) serial = serials;
      return answer;
    });
    FUZZ_REQUIRE(now <= deadline);
    if (reply) {
      FUZZ_REQUIRE(serial.has_value());
      FUZZ_REQUIRE(lied || serialOf(*reply) == *serial);
    }
  }

  // Writes the call and waits for its reply until the deadline, as WaitForReply does.
  std::unique_ptr<ZenMessage> exchange(uint8_t code, uint64_t deadline) {
    // Replies that came before the write were read before it; one that comes with it may be read either side.
    deliver();
    serve(code, ++serials);
    std::lock_guard<std::mutex> guard(lock);
    router.await(code);
    for (;;) {
      if (std::unique_ptr<ZenMessage> reply = router.takeAnswer()) return reply;
      if (now >= deadline) {
        router.giveUp(code);
        return nullptr;
      }
      if (!sent.empty() && sent.front().time < deadline) {
        now = std::max(now, sent.front().time);
        route();
      } else {
        now = deadline;
      }
    }
  }

  // The server reads the call: its reply (or none, or two) goes out after its delay, behind those before it.
  void serve(uint8_t code, uint32_t serial) {
    const uint8_t fate = input.next(kAnswer);
    const uint64_t delay = input.next(0) % (2 * timeout + 2);
    if (fate % 4 == kDrop) return;
    const uint64_t time = std::max(now + delay, sent.empty() ? 0 : sent.back().time);
    const uint8_t echo = fate % 4 == kMisEcho ? kCodes[fate / 4 % kCodes.size()] : code;
    sent.push_back({time, replyFrame(echo, serial)});
    if (fate % 4 == kRepeat) sent.push_back({time, replyFrame(echo, serial)});
    lied = lied || echo != code || fate % 4 == kRepeat;
  }

  // The ticks between two calls: the replies that come meanwhile are read with no call waiting.
  void pass(uint64_t ticks) {
    now += ticks;
    deliver();
  }

  // Reads the replies sent before now.
  void deliver() {
    std::lock_guard<std::mutex> guard(lock);
    while (!sent.empty() && sent.front().time < now) route();
  }

  // The caller holds the lock.
  void route() {
    std::unique_ptr<ZenMessage> reply = std::move(sent.front().reply);
    sent.pop_front();
    router.route(std::move(reply));
  }

  // A new connection: the replies of the old one never come, and it owes nothing.
  void reconnect() {
    std::lock_guard<std::mutex> guard(lock);
    sent.clear();
    router.forget();
  }

  Input& input;
  const uint64_t timeout;
  uint64_t now = 0;
  uint32_t serials = 0;
  bool lied = false;
  std::deque<Sent> sent;
  std::mutex lock;
  QZReplyRouter router;
};

}  // namespace

namespace fuzz_support {

std::vector<Seed> seeds() {
  // Code bytes: the code's index, and 5 times the ticks before the call. Fates: drop 0, answer 1, mis-echo 2 (4
  // times the index of the echo's code on top), repeat 3.
  return {
      // Each call answered at once.
      {"prompt", {4, 0, 1, 0, 1, 1, 0, 2, 1, 0}},
      // The first call's reply comes after its time-out, while the query before the second waits.
      {"late", {4, 0, 1, 6, 0, 1, 0, 1, 0}},
      // The first call never answered; the query of the second never answered either; the third settles them.
      {"dropped", {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0}},
      // The first call's late reply echoes the query's code (12): the query takes it, and the second call refuses
      // the query's own reply.
      {"query-echo", {4, 0, 2 + 4 * 2, 6, 1, 1, 0, 1, 0}},
      // A reply sent twice.
      {"repeat", {4, 0, 3, 0, 0, 1, 0, 0, 1, 0}},
      // A new connection while a call is owed.
      {"reconnect", {4, 0, 0, 0, kReconnect, 1, 0}},
  };
}

}  // namespace fuzz_support

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  Link(input).run();
  return 0;
}
