#pragma once

#include "TestSupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// The STUN endpoint on loopback (127.0.0.1, or ::1) for the session-server client's tests: reads each datagram
// as a STUN message, records the "bind" requests with their credentials unmasked by the client's tables, and
// answers them as the test chooses.
class FakeStunEndpoint {
 public:
  enum class Answer {
    BindReply,           // "bind-reply" [n]
    BindReplyWithExtra,  // "bind-reply" [n, 0]: one item too many
    CheckIn,             // "check-in" [n]: the number under another key
    FromAnotherPort,     // "bind-reply" [n] from a socket of another port
    Junk,                // bytes that are no message
    Held,                // "bind-reply" [n], sent only by sendHeldReplies
    None,
  };

  // A bind as received: the tuple's items, the credentials unmasked.
  struct Bind {
    uint32_t number = 0;
    std::string login;
    std::string password;
    uint32_t zero = 0;
    uint32_t mediaPort = 0;
    uint16_t senderPort = 0;
    bool propertyList = false;  // the frame's form
  };

  explicit FakeStunEndpoint(bool ipv6 = false);
  ~FakeStunEndpoint();
  FakeStunEndpoint(const FakeStunEndpoint&) = delete;
  FakeStunEndpoint& operator=(const FakeStunEndpoint&) = delete;

  uint16_t port() const { return ownPort; }
  void setAnswer(Answer answer);
  // Every datagram received, bind or not.
  size_t datagramCount() const;
  std::vector<Bind> binds() const;
  // The count-th bind, once it came.
  std::optional<Bind> waitForBind(size_t count = 1,
                                  std::chrono::milliseconds timeout = testing_support::patience()) const;
  // Sends the replies held so far.
  void sendHeldReplies();

 private:
  using Endpoint = boost::asio::ip::udp::endpoint;

  void receive();
  void handle(size_t count);
  void reply(uint16_t method, const std::vector<uint32_t>& items, const Endpoint& to, bool fromOtherPort);

  boost::asio::io_context context;
  boost::asio::ip::udp::socket socket;
  boost::asio::ip::udp::socket otherSocket;
  uint16_t ownPort = 0;
  std::array<uint8_t, 2048> buffer{};
  Endpoint sender;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  Answer answer = Answer::BindReply;
  size_t datagrams = 0;
  std::vector<Bind> received;
  std::vector<std::pair<uint32_t, Endpoint>> held;

  std::thread runner;
};

}  // namespace testing_support
