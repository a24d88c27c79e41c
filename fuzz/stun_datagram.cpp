// One UDP datagram as the STUN sockets of the session-server client receive it: parsed as a typed-protocol
// message, then dispatched to a manager in direct mode with a probe running and to a bind request awaiting its
// number, both hearing from the peer they expect. Properties: nothing crashes; a request that takes the
// datagram as its reply holds a tuple that starts with its number; the probed peer's record stays in a known
// state.
#include "BttpValues.h"
#include "FuzzSupport.h"
#include "QZReliableStunMsg.h"
#include "QZSTUNManager.h"
#include "QZSystem.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

namespace {

using Endpoint = boost::asio::ip::udp::endpoint;
using bttp::types::object_ptr;

constexpr uint32_t kOwnId = 10;
constexpr uint32_t kPeerId = 20;

class FuzzedManager : public QZSTUNManager {
 public:
  FuzzedManager(boost::asio::io_context& context, QZSystem& system) : QZSTUNManager(context, 0, system) {}
  ~FuzzedManager() override { close(); }

 protected:
  Identity ownIdentity() const override { return {kOwnId, "alice"}; }
};

struct Receivers {
  Receivers() {
    system->GetSessionManager().SetConnectionMode(0);
    manager.initialize();
    request.initialize();
    // Without an answer the wait ends at once; the request then awaits its reply from the peer.
    request.send_and_wait(std::make_shared<bttp::message_stun>(testing_support::make_key(7, QZSTUNManager::kBind),
                                                               testing_support::tuple_of({})),
                          peer, 0, 1);
  }

  boost::asio::io_context context;
  // A sink for what the receivers send: bound, never read.
  boost::asio::ip::udp::socket sink{context, Endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  Endpoint peer = sink.local_endpoint();
  std::shared_ptr<QZSystem> system = QZSystem::GetInstance(0);
  FuzzedManager manager{context, *system};
  QZReliableStunMsg request{context, 0};
};

Receivers& receivers() {
  static Receivers* made = new Receivers();  // never destroyed: the fuzzer exits without unwinding
  return *made;
}

object_ptr u32(uint32_t value) { return std::make_shared<bttp::types::uint32>(value); }
object_ptr text(const char* value) { return std::make_shared<bttp::types::string>(value); }

fuzz_support::Bytes encoded(uint16_t method, std::initializer_list<object_ptr> items, bool propertyList = true) {
  const auto key = testing_support::make_key(7, method);
  const auto tuple = testing_support::tuple_of(items);
  const auto message = propertyList ? std::make_shared<bttp::message_stun>(key, tuple)
                                    : std::make_shared<bttp::message_stun>(0, key, tuple, nullptr);
  const auto buffer = bttp::message_base::to_buffer(*message);
  return fuzz_support::Bytes(buffer->data(), buffer->data() + buffer->capacity());
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"syn", encoded(QZSTUNManager::kSyn, {u32(kPeerId), text("bob"), u32(41)})},
      {"syn-compact", encoded(QZSTUNManager::kSyn, {u32(kPeerId), text("bob"), u32(41)}, false)},
      {"syn-ack", encoded(QZSTUNManager::kSynAck, {u32(kPeerId), text("bob"), u32(77), u32(1)})},
      {"ack", encoded(QZSTUNManager::kAck, {u32(kPeerId), text("bob"), u32(42), u32(1)})},
      {"bind-reply", encoded(QZSTUNManager::kBindReply, {u32(1)})},
      {"bind-reply-two-items", encoded(QZSTUNManager::kBindReply, {u32(1), u32(0)})},
      {"check-in", encoded(QZSTUNManager::kCheckIn, {u32(1)})},
      {"bind", encoded(QZSTUNManager::kBind,
                       {u32(1), std::make_shared<bttp::types::binary>(std::make_shared<uint8_t[]>(5), 5),
                        std::make_shared<bttp::types::binary>(std::make_shared<uint8_t[]>(6), 6), u32(0), u32(14516)})},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Receivers& at = receivers();
  at.manager.ProbeContact(kPeerId, "bob", at.peer);
  fuzz_support::ReceivedBytes received(data, size);
  std::shared_ptr<bttp::message_base> message;
  try {
    message = bttp::message_base::from_bytes({received.data(), received.size()}, true);
  } catch (const std::exception&) {
    return 0;  // the socket logs it and receives the next datagram
  }
  at.manager.dispatch_message(message, at.peer);
  if (at.request.dispatch_message(message, at.peer)) {
    const auto value = at.request.GetReplyValue();
    FUZZ_REQUIRE(value && value->size() > 0);
    FUZZ_REQUIRE(value->get_as<bttp::types::uint32>(0)->value() == at.request.GetRequestNumber());
  }
  const auto probed = at.manager.GetContactState(kPeerId);
  FUZZ_REQUIRE(probed && probed->state >= ContactState::kIdle && probed->state <= ContactState::kExpired);
  at.manager.CheckTimeout();
  at.context.poll();
  return 0;
}
