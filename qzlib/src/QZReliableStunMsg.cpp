/*
 * Numbers a STUN request and picks its reply out of the messages handed to the socket.
 * dispatch_message tests the message type, then the sender, then the number in the value's first
 * item. Only a message that passes them all is recorded, under the lock the getters take.
 */
#include "QZReliableStunMsg.h"

std::atomic<uint32_t> QZReliableStunMsg::requestCounter{0};

QZReliableStunMsg::QZReliableStunMsg(boost::asio::io_context& context, uint16_t port,
                                     const boost::asio::ip::udp& family)
    : QZUDPSocket(context, port, family), requestNumber(++requestCounter) {}

// Closes while the members that dispatch_message uses still exist; the base destructor runs after
// they are gone.
QZReliableStunMsg::~QZReliableStunMsg() { close(); }

std::shared_ptr<bttp::types::key> QZReliableStunMsg::GetReplyKey() const {
  std::lock_guard<std::mutex> guard(lock);
  return replyKey;
}

std::shared_ptr<bttp::types::collection> QZReliableStunMsg::GetReplyValue() const {
  std::lock_guard<std::mutex> guard(lock);
  return replyValue;
}

bool QZReliableStunMsg::dispatch_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint& sender) {
  const auto* stun = dynamic_cast<const bttp::message_stun*>(message.get());
  if (!stun || message->type()->ns() != 1 || message->type()->id() != 3) return false;
  // Only the endpoint the request went to may answer it.
  if (sender != awaitedPeer()) return false;
  const std::shared_ptr<bttp::types::collection>& value = stun->value();
  if (!value || value->size() == 0) return false;
  try {
    const auto number = value->get_as<bttp::types::uint32>(0);
    // With requestNumber 7, a late reply that carries 6 is refused here.
    if (!number || number->value() != requestNumber) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Key and value together: a later stray message cannot replace the key of the reply that matched.
  std::lock_guard<std::mutex> guard(lock);
  replyKey = message->method();
  replyValue = value;
  return true;
}
