#pragma once

#include "BttpValues.h"
#include "QZSTUNManager.h"
#include "QZSystem.h"
#include "TestSupport.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stun_test {

using Endpoint = boost::asio::ip::udp::endpoint;
using bttp::types::object_ptr;

// Runs an I/O context on a thread of its own, as the session thread's polls would.
class ContextRunner {
 public:
  ContextRunner() : thread([this] { context.run(); }) {}
  ~ContextRunner() {
    guard.reset();
    context.stop();
    thread.join();
  }

  boost::asio::io_context context;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  std::thread thread;
};

inline object_ptr u32(uint32_t value) { return std::make_shared<bttp::types::uint32>(value); }
inline object_ptr text(const std::string& value) { return std::make_shared<bttp::types::string>(value); }

inline std::shared_ptr<bttp::message_base> stun(uint16_t method, std::initializer_list<object_ptr> items) {
  return std::make_shared<bttp::message_stun>(testing_support::make_key(QZSTUNManager::kStunNamespace, method),
                                              testing_support::tuple_of(items));
}

inline std::string bytesOf(const bttp::message_base& message) {
  const auto buffer = bttp::message_base::to_buffer(message);
  return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->capacity());
}

// A received STUN message as "key: items", e.g. "7.7: { 10, alice, 5, 8 }".
struct Received {
  uint16_t method = 0;
  std::vector<object_ptr> items;
  Endpoint from;
};

// A plain UDP socket on 127.0.0.1 that plays a peer: sends bytes and reads what comes, parsed.
class UdpPeer {
 public:
  UdpPeer() : socket(context, Endpoint(boost::asio::ip::address_v4::loopback(), 0)) { socket.non_blocking(true); }

  Endpoint endpoint() const { return socket.local_endpoint(); }
  void send(const std::string& bytes, const Endpoint& to) { socket.send_to(boost::asio::buffer(bytes), to); }
  void send(const bttp::message_base& message, const Endpoint& to) { send(bytesOf(message), to); }

  // The next message, waiting at most 10 s; nothing when none came.
  std::optional<Received> next() {
    std::optional<Received> got;
    testing_support::waitUntil([&] {
      got = take();
      return got.has_value();
    });
    return got;
  }
  // The next message if one is there.
  std::optional<Received> take() {
    std::array<uint8_t, 2048> buffer;
    Endpoint from;
    boost::system::error_code error;
    const size_t count = socket.receive_from(boost::asio::buffer(buffer), from, 0, error);
    if (error || count == 0) return std::nullopt;
    const auto message = bttp::message_base::from_bytes({buffer.data(), count}, true);
    const auto* parsed = dynamic_cast<const bttp::message_stun*>(message.get());
    if (!parsed) return std::nullopt;
    Received received{message->method()->id(), {}, from};
    for (const auto& item : *parsed->value()) received.items.push_back(item);
    return received;
  }

 private:
  boost::asio::io_context context;
  boost::asio::ip::udp::socket socket;
};

inline uint32_t numberOf(const object_ptr& item) {
  return std::dynamic_pointer_cast<bttp::types::uint32>(item)->value();
}

inline Endpoint loopbackEndpoint(uint16_t port) { return Endpoint(boost::asio::ip::address_v4::loopback(), port); }

// A manager whose own identity the test chooses.
class TestManager : public QZSTUNManager {
 public:
  TestManager(boost::asio::io_context& context, QZSystem& system, uint32_t userId, std::string login)
      : QZSTUNManager(context, 0, system), identity{userId, std::move(login)} {}
  // Closed here, before the identity goes: a handler may be running.
  ~TestManager() override { close(); }

  Identity identity;

 protected:
  Identity ownIdentity() const override { return identity; }
};

}  // namespace stun_test
