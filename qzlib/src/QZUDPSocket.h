#pragma once

#include "bttp/message_base.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// A UDP socket on QZSystem's I/O context that exchanges STUN messages of the typed protocol: one receive is
// always pending, each datagram is parsed and handed to dispatch_message, messages are sent asynchronously,
// and send_and_wait waits for an answer. Completion handlers run where the I/O context is polled (the session
// thread); none touches the object once it is closed, and a message being sent lives until its send completes.
//
// A subclass calls close() in its own destructor, so that no handler calls dispatch_message on a half-destroyed
// object.
class QZUDPSocket {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;
  // Bytes of the longest datagram read; a longer one is cut.
  static constexpr size_t kReceiveSize = 1024;

  // Nothing is opened yet; port 0 stands for any free port. The socket opens in the family given (any address).
  QZUDPSocket(boost::asio::io_context& context, uint16_t port,
              const boost::asio::ip::udp& family = boost::asio::ip::udp::v4());
  virtual ~QZUDPSocket();
  QZUDPSocket(const QZUDPSocket&) = delete;
  QZUDPSocket& operator=(const QZUDPSocket&) = delete;

  // Opens and binds the socket (its family, any address) and starts receiving; true at once when already open on a
  // fixed port; false after a logged failure.
  bool initialize();
  // Closes the socket and opens it again on the port (0: any free port).
  bool _set_port(uint16_t port);
  uint16_t get_port() const;

  // Starts sending the message to the destination; false when there is no socket or no message, or the
  // encoding fails.
  bool send_async_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint& destination);
  // Sends the message and waits up to wait milliseconds (monotonic clock) for dispatch_message to report an
  // answer; sends again when woken without one, for at most wait x tries milliseconds in all. True when an
  // answer came. Never on the thread that polls the I/O context: its handlers would not run.
  bool send_and_wait(const std::shared_ptr<bttp::message_base>& message, const Endpoint& destination, uint32_t wait,
                     uint32_t tries);

 protected:
  // A received message and its sender; true when it answers a waiting request.
  virtual bool dispatch_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint& sender) = 0;

  // Closes the socket and detaches the pending handlers from the object.
  void close();

  // The destination of the latest send_and_wait: the one endpoint whose answer counts.
  Endpoint awaitedPeer() const;

 private:
  // What the pending handlers share with the object: they run only while it is attached.
  struct Link {
    std::recursive_mutex lock;  // held by a handler while it runs, and to detach
    QZUDPSocket* owner;
    std::array<uint8_t, kReceiveSize> received{};
    Endpoint sender;
  };

  void post_async_read();
  void handle_receive_from(Link& reading, const boost::system::error_code& error, size_t count);
  void handle_send_to(const boost::system::error_code& error, size_t count);
  // Detaches the handlers, then cancels, shuts down and closes the open socket; failures are logged with where.
  void closeSocket(const char* where);
  // An answer came: wakes send_and_wait.
  void signalAnswer();

  boost::asio::io_context& context;
  const boost::asio::ip::udp family;
  mutable std::recursive_mutex socketLock;  // guards the socket, the port and the link
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
  std::shared_ptr<Link> link;
  uint16_t port;

  mutable std::mutex answerLock;  // guards the answer event, the answered flag and the awaited peer
  std::condition_variable_any answerEvent;
  Endpoint awaited;
  bool answerSignalled = false;
  bool answered = false;
};
