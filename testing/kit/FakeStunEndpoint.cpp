/*
 * Plays the STUN server on loopback for a test: a background thread runs the io_context, takes
 * datagrams one at a time, records those that parse as binds and answers them in the mode the test
 * set. Once that thread runs, it alone uses the sockets, so calls from the test that need them are
 * posted to the context. Mode, datagram count, binds and held replies are shared under one mutex,
 * and a condition variable wakes waiters after each bind.
 */
#include "FakeStunEndpoint.h"

#include "QZSTUNManager.h"
#include "bttp/message_base.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

namespace testing_support {

namespace {

// Applies MaskText to bytes that are already masked, which relies on the masking undoing itself.
// When MaskText gives no result, the placeholder makes a test's comparison of credentials fail
// instead of dereferencing nothing.
std::string unmask(const bttp::types::binary& masked, std::span<const uint8_t> table) {
  const std::string bytes(reinterpret_cast<const char*>(masked.data().get() + masked.offset()), masked.length());
  const auto clear = QZSTUNManager::MaskText(bytes, table);
  if (!clear) return "(longer than the table)";
  return std::string(reinterpret_cast<const char*>(clear->get()), bytes.size());
}

}  // namespace

FakeStunEndpoint::FakeStunEndpoint(bool ipv6)
    : socket(context, Endpoint(ipv6 ? boost::asio::ip::address(boost::asio::ip::address_v6::loopback())
                                    : boost::asio::ip::address(boost::asio::ip::address_v4::loopback()),
                               0)),
      otherSocket(context, Endpoint(socket.local_endpoint().address(), 0)),
      ownPort(socket.local_endpoint().port()) {
  // Armed before the thread starts, because run() returns at once when the context has no work.
  receive();
  runner = std::thread([this] { context.run(); });
}

FakeStunEndpoint::~FakeStunEndpoint() {
  // Posted, because the endpoint's thread may be using the sockets at this moment.
  boost::asio::post(context, [this] {
    socket.close();
    otherSocket.close();
  });
  runner.join();
}

void FakeStunEndpoint::setAnswer(Answer chosen) {
  std::lock_guard<std::mutex> guard(lock);
  answer = chosen;
}

size_t FakeStunEndpoint::datagramCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return datagrams;
}

std::vector<FakeStunEndpoint::Bind> FakeStunEndpoint::binds() const {
  std::lock_guard<std::mutex> guard(lock);
  return received;
}

// The count starts at 1, which must be its least value: 2 waits for two binds and returns
// received[1], even if more have come.
std::optional<FakeStunEndpoint::Bind> FakeStunEndpoint::waitForBind(size_t count,
                                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock);
  if (!changed.wait_for(guard, timeout, [&] { return received.size() >= count; })) return std::nullopt;
  return received[count - 1];
}

void FakeStunEndpoint::sendHeldReplies() {
  std::vector<std::pair<uint32_t, Endpoint>> sending;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Swapping empties the list under the lock, so a second call does not send the same replies
    // again.
    sending.swap(held);
  }
  // On the endpoint's own thread, which owns the sockets.
  boost::asio::post(context, [this, sending] {
    for (const auto& [number, to] : sending) reply(QZSTUNManager::kBindReply, {number}, to, false);
  });
}

void FakeStunEndpoint::receive() {
  socket.async_receive_from(boost::asio::buffer(buffer), sender,
                            [this](const boost::system::error_code& error, size_t count) {
                              if (error == boost::asio::error::operation_aborted) return;
                              // The next receive is armed after handle returns, since both use
                              // buffer and sender. An error other than an abort skips the datagram
                              // but still rearms.
                              if (!error) handle(count);
                              receive();
                            });
}

void FakeStunEndpoint::handle(size_t count) {
  Bind bind;
  bind.senderPort = sender.port();
  Answer chosen;
  {
    std::lock_guard<std::mutex> guard(lock);
    ++datagrams;
    // The mode is taken on arrival, so a setAnswer during parsing applies to the next datagram.
    chosen = answer;
  }
  try {
    const auto message = bttp::message_base::from_bytes({buffer.data(), count}, true);
    const auto* stun = dynamic_cast<const bttp::message_stun*>(message.get());
    if (!stun || !stun->value() || !message->method() || message->method()->ns() != QZSTUNManager::kStunNamespace ||
        message->method()->id() != QZSTUNManager::kBind || stun->value()->size() != 5) {
      return;
    }
    const bttp::types::collection& items = *stun->value();
    bind.number = items.get_as<bttp::types::uint32>(0)->value();
    bind.login = unmask(*items.get_as<bttp::types::binary>(1), QZSTUNManager::LoginTable());
    bind.password = unmask(*items.get_as<bttp::types::binary>(2), QZSTUNManager::PasswordTable());
    bind.zero = items.get_as<bttp::types::uint32>(3)->value();
    bind.mediaPort = items.get_as<bttp::types::uint32>(4)->value();
    bind.propertyList = message->mode() >= bttp::message_base::property_list_mode;
  } catch (const std::exception&) {
    return;  // not a bind: recorded as a datagram only
  }
  {
    // A bind and its held reply are added in one locked step, so a test woken by waitForBind can
    // call sendHeldReplies at once and find it. Recording before answering also means that a
    // client holding its reply is already listed in binds().
    std::lock_guard<std::mutex> guard(lock);
    received.push_back(bind);
    if (chosen == Answer::Held) held.emplace_back(bind.number, sender);
  }
  changed.notify_all();
  switch (chosen) {
    case Answer::BindReply:
      return reply(QZSTUNManager::kBindReply, {bind.number}, sender, false);
    case Answer::BindReplyWithExtra:
      return reply(QZSTUNManager::kBindReply, {bind.number, 0}, sender, false);
    case Answer::CheckIn:
      return reply(QZSTUNManager::kCheckIn, {bind.number}, sender, false);
    case Answer::FromAnotherPort:
      return reply(QZSTUNManager::kBindReply, {bind.number}, sender, true);
    case Answer::Junk: {
      // The length comes from sizeof less the terminator, as the bytes contain zeros: 4 + 6 = 10
      // are sent.
      static constexpr char kJunk[] = "\x07\x00\x00\x00junk!!";
      boost::system::error_code ignored;
      socket.send_to(boost::asio::buffer(kJunk, sizeof(kJunk) - 1), sender, 0, ignored);
      return;
    }
    case Answer::Held:
    case Answer::None:
      return;
  }
}

void FakeStunEndpoint::reply(uint16_t method, const std::vector<uint32_t>& items, const Endpoint& to,
                             bool fromOtherPort) {
  auto tuple = bttp::types::tuple::create();
  for (const uint32_t item : items) tuple->add(std::make_shared<bttp::types::uint32>(item));
  const bttp::message_stun message(std::make_shared<bttp::types::key>(QZSTUNManager::kStunNamespace, method), tuple);
  const auto bytes = bttp::message_base::to_buffer(message);
  // With an error code to fill, a failed send does not throw on the endpoint's thread; the client
  // just gets no answer.
  boost::system::error_code ignored;
  (fromOtherPort ? otherSocket : socket).send_to(boost::asio::buffer(bytes->data(), bytes->capacity()), to, 0, ignored);
}

}  // namespace testing_support
