#pragma once

#include "QZUDPSocket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// One STUN request over UDP and the one reply that answers it: the socket is bound to the port the request
// must leave from, and among the datagrams arriving there the reply is the STUN message from the request's
// destination whose first tuple item repeats the request number. Lives for one exchange:
// initialize, send_and_wait, read the reply, destroy.
class QZReliableStunMsg : public QZUDPSocket {
 public:
  // Takes the next request number of the process: 1 for the first request, then counting up (mod 2^32).
  QZReliableStunMsg(boost::asio::io_context& context, uint16_t port,
                    const boost::asio::ip::udp& family = boost::asio::ip::udp::v4());
  ~QZReliableStunMsg() override;

  uint32_t GetRequestNumber() const { return requestNumber; }
  // The key and the value of the matching reply; empty until one matched.
  std::shared_ptr<bttp::types::key> GetReplyKey() const;
  std::shared_ptr<bttp::types::collection> GetReplyValue() const;

  // True for the matching reply, which it records; anything else records nothing. The key is not judged here.
  bool dispatch_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint& sender) override;

 private:
  static std::atomic<uint32_t> requestCounter;

  const uint32_t requestNumber;
  mutable std::mutex lock;  // guards the recorded reply
  std::shared_ptr<bttp::types::key> replyKey;
  std::shared_ptr<bttp::types::collection> replyValue;
};
