#pragma once

#include "MCUMsgAck.h"
#include "ZenLog.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

// Waits on answer promises of requests that the filter's thread completes or gives up.
namespace request_answers {

// How often a wait on more than one promise, or on a promise with a deadline of the monotonic clock, looks again.
inline constexpr auto kPoll = std::chrono::milliseconds(10);

template <class Answer>
bool isReady(const std::shared_future<std::shared_ptr<Answer>>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Ready with an answer rather than given up.
template <class Answer>
bool holdsAnswer(const std::shared_future<std::shared_ptr<Answer>>& future) {
  if (!isReady(future)) return false;
  try {
    future.get();
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

// Waits for the first of two requests, to the public and to the private address, to be answered or given up,
// then takes the first answer there is, the public one when both are there, waiting for the other request when
// one was given up. None when both were given up; fromPublic tells which address answered.
template <class Answer>
std::shared_ptr<Answer> firstAnswer(MCUMsgAck<Answer>& toPublic, MCUMsgAck<Answer>& toPrivate, const char* received,
                                    bool& fromPublic) {
  const auto publicFuture = toPublic.getFuture();
  const auto privateFuture = toPrivate.getFuture();
  while (!isReady(publicFuture) && !isReady(privateFuture)) publicFuture.wait_for(kPoll);
  ZENLOG(ZEN_LOG_DEBUG, "%s", received);
  for (;;) {
    if (holdsAnswer(publicFuture)) {
      ZENLOG(ZEN_LOG_DEBUG, "Received ack from public address");
      fromPublic = true;
      return publicFuture.get();
    }
    if (holdsAnswer(privateFuture)) {
      ZENLOG(ZEN_LOG_DEBUG, "Received ack from private address");
      fromPublic = false;
      return privateFuture.get();
    }
    if (isReady(publicFuture) && isReady(privateFuture)) {
      ZENLOG(ZEN_LOG_DEBUG, "Both acks were cancelled");
      return nullptr;
    }
    if (isReady(publicFuture)) {
      ZENLOG(ZEN_LOG_DEBUG, "Public address ack was cancelled, waiting for private one");
      privateFuture.wait();
    } else {
      ZENLOG(ZEN_LOG_DEBUG, "Private address ack was cancelled, waiting for public one");
      publicFuture.wait();
    }
  }
}

}  // namespace request_answers
