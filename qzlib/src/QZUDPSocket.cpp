/*
 * Runs a UDP socket whose receives and sends complete in handlers on the I/O context. After
 * initialize opens and binds it, post_async_read starts a receive; handle_receive_from parses the
 * datagram, passes it to dispatch_message and posts the next receive. A true result wakes
 * send_and_wait through signalAnswer. Handlers take the Link's lock first and the socket lock
 * second, so code holding the socket lock must not wait for the Link's.
 */
#include "QZUDPSocket.h"

#include "ClockSource.h"
#include "ZenLog.h"

#include <boost/asio/buffer.hpp>

#include <chrono>

QZUDPSocket::QZUDPSocket(boost::asio::io_context& context, uint16_t port, const boost::asio::ip::udp& family)
    : context(context), family(family), port(port) {}

// After a subclass has closed the socket itself, this second close finds none and returns early.
QZUDPSocket::~QZUDPSocket() { close(); }

bool QZUDPSocket::initialize() {
  {
    std::lock_guard<std::recursive_mutex> guard(socketLock);
    if (socket && port != 0) return true;
    try {
      const Endpoint local(family, port);
      auto opened = std::make_shared<boost::asio::ip::udp::socket>(context);
      opened->open(family);
      opened->bind(local);
      // With port 0 the system picks one; storing it lets get_port report the real number and
      // makes a later initialize return at once.
      if (port == 0) port = opened->local_endpoint().port();
      // Reached only once open and bind have succeeded, so a failure there leaves the member
      // untouched.
      socket = std::move(opened);
      link = std::make_shared<Link>();
      link->owner = this;
    } catch (const std::exception& error) {
      ZENLOG(ZEN_LOG_ERROR, "Exception in QZUDPSocket::initialize() : %s", error.what());
      return false;
    }
  }
  post_async_read();
  return true;
}

bool QZUDPSocket::_set_port(uint16_t newPort) {
  {
    std::lock_guard<std::recursive_mutex> guard(socketLock);
    port = newPort;
  }
  // Closing comes first, since initialize would otherwise find the old socket open and return true
  // without binding the new port.
  closeSocket("QZUDPSocket::_set_port()");
  return initialize();
}

uint16_t QZUDPSocket::get_port() const {
  std::lock_guard<std::recursive_mutex> guard(socketLock);
  return port;
}

void QZUDPSocket::close() { closeSocket("QZUDPSocket::~QZUDPSocket()"); }

void QZUDPSocket::closeSocket(const char* where) {
  std::shared_ptr<boost::asio::ip::udp::socket> closing;
  std::shared_ptr<Link> detached;
  {
    std::lock_guard<std::recursive_mutex> guard(socketLock);
    // Swapping under the lock gives the socket to one caller; a concurrent or repeated close gets
    // null and leaves below.
    closing.swap(socket);
    detached.swap(link);
  }
  if (!closing) return;
  {
    // Not under the socket lock, which a running handler may take: waits for that handler, and later ones
    // find the object gone.
    std::lock_guard<std::recursive_mutex> detach(detached->lock);
    // The lock is recursive, so a handler may close the socket from inside dispatch_message
    // without deadlocking on itself.
    detached->owner = nullptr;
  }
  try {
    boost::system::error_code ignored;
    closing->cancel(ignored);
    closing->shutdown(boost::asio::ip::udp::socket::shutdown_both, ignored);
    closing->close();
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception in %s : %s", where, error.what());
  }
}

void QZUDPSocket::post_async_read() {
  std::lock_guard<std::recursive_mutex> guard(socketLock);
  if (!socket) return;
  try {
    // The handler's own reference keeps the buffer and sender alive until the receive completes,
    // even if the object is gone by then.
    const std::shared_ptr<Link> reading = link;
    socket->async_receive_from(boost::asio::buffer(reading->received), reading->sender,
                               [reading](const boost::system::error_code& error, size_t count) {
                                 std::lock_guard<std::recursive_mutex> running(reading->lock);
                                 if (reading->owner) reading->owner->handle_receive_from(*reading, error, count);
                               });
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception in QZUDPSocket::post_async_read() : %s", error.what());
  }
}

void QZUDPSocket::handle_receive_from(Link& reading, const boost::system::error_code& error, size_t count) {
  if (error == boost::asio::error::operation_aborted) return;  // the socket was closed under the receive
  if (!error && count != 0) {
    try {
      const std::shared_ptr<bttp::message_base> message =
          bttp::message_base::from_bytes({reading.received.data(), count}, true);
      if (dispatch_message(message, reading.sender)) signalAnswer();
    } catch (const std::exception& failure) {
      ZENLOG(ZEN_LOG_ERROR, "Exception in QZUDPSocket::handle_receive_from() : %s", failure.what());
    }
  }
  // Receive errors other than an abort, empty datagrams and messages that fail to parse all end up
  // here, so none of them stops reception.
  post_async_read();
}

bool QZUDPSocket::send_async_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint& destination) {
  std::lock_guard<std::recursive_mutex> guard(socketLock);
  if (!socket || !message) return false;
  try {
    // Held by the handler: the bytes must live until the send completes.
    const std::shared_ptr<bttp::read_write_buffer> encoded = bttp::message_base::to_buffer(*message);
    const std::shared_ptr<Link> sending = link;
    socket->async_send_to(boost::asio::buffer(encoded->data(), encoded->capacity()), destination,
                          [sending, encoded](const boost::system::error_code& error, size_t count) {
                            std::lock_guard<std::recursive_mutex> running(sending->lock);
                            if (sending->owner) sending->owner->handle_send_to(error, count);
                          });
    return true;
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception in QZUDPSocket::send_async_message() : %s", error.what());
    return false;
  }
}

void QZUDPSocket::handle_send_to(const boost::system::error_code& error, size_t) {
  if (error && error != boost::asio::error::operation_aborted) {
    ZENLOG(ZEN_LOG_ERROR, "Error in QZUDPSocket::handle_send_to() : %s", error.message().c_str());
  }
}

bool QZUDPSocket::send_and_wait(const std::shared_ptr<bttp::message_base>& message, const Endpoint& destination,
                                uint32_t wait, uint32_t tries) {
  if (!message) return false;
  const platform::ClockSource& clock = platform::monotonicClock();
  const auto start = clock.now();
  // Widened before multiplying: 100000 ms times 50000 tries is 5000000000, beyond 32 bits. The end
  // only limits resending after a wake-up; with wait 500 and tries 3, silence ends the exchange
  // after 500 ms, not 1500.
  const auto end = start + std::chrono::milliseconds(static_cast<uint64_t>(wait) * tries);
  std::unique_lock<std::mutex> guard(answerLock);
  answered = false;
  // Stored before the send, so that dispatch_message can already compare a fast answer's sender
  // with it.
  awaited = destination;
  do {
    // The wait counts from before the send: an answer, or a clock moved by whoever saw the datagram, may come
    // before this thread runs again.
    const auto deadline = clock.now() + std::chrono::milliseconds(wait);
    // Released while sending, because awaitedPeer and signalAnswer need this lock on the handler's
    // thread.
    guard.unlock();
    const bool sent = send_async_message(message, destination);
    guard.lock();
    if (!sent) break;
    while (!answerSignalled && clock.now() < deadline) clock.waitUntil(answerEvent, guard, deadline);
    if (!answerSignalled) break;  // one wait timed out: the exchange ends
    answerSignalled = false;
    // A signal left from an answer that came after an earlier call gave up arrives here with
    // answered cleared, and the message is sent again.
    if (answered) break;
  } while (clock.now() < end);
  return answered;
}

QZUDPSocket::Endpoint QZUDPSocket::awaitedPeer() const {
  std::lock_guard<std::mutex> guard(answerLock);
  return awaited;
}

void QZUDPSocket::signalAnswer() {
  std::lock_guard<std::mutex> guard(answerLock);
  answered = true;
  // Set under the lock the waiter holds while testing it, so the wake-up cannot slip between its
  // test and its wait.
  answerSignalled = true;
  answerEvent.notify_all();
}
