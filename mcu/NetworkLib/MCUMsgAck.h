#pragma once

#include "MCUMsgTimed.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

// A request with the promise of its answer, TAck. The network thread fulfils it (setAck) or cancels it after the
// last resend; the requesting thread waits on it.
template <class TAck>
class MCUMsgAck : public MCUMsgTimed {
 public:
  MCUMsgAck() : m_future(m_promise.get_future().share()), m_ackTaken(false) {}

  // A request dropped unanswered completes its promise with an empty answer, so no waiter is left blocked.
  // Never throws. Only a future handed out by getFuture can outlive the request: without one nobody can be
  // waiting, and the completion (a system call) is skipped, which is what every received request comes to.
  ~MCUMsgAck() override {
    if (!m_futureShared) return;
    try {
      if (!isReady()) m_promise.set_value(nullptr);
    } catch (...) {
    }
  }

  // Wakes every waiter with the answer. Throws std::future_error (promise_already_satisfied) when the request
  // was answered or cancelled before.
  void setAck(std::shared_ptr<TAck> ack) { m_promise.set_value(std::move(ack)); }

  // Waits without time limit for the answer; throws std::logic_error "ack canceled" when the request was
  // cancelled instead.
  std::shared_ptr<TAck> getAck() {
    std::shared_ptr<TAck> ack = m_future.get();
    m_ackTaken = true;
    return ack;
  }

  // Waits without time limit until the request is answered or cancelled.
  void wait() const { m_future.wait(); }

  // Fails the promise with std::logic_error of the reason ("ack canceled" for cancel), unless an answer arrived.
  // A second cancellation throws std::future_error (promise_already_satisfied).
  void cancelBecause(const std::string& reason) override {
    if (m_ackTaken || holdsAnswer()) return;
    m_promise.set_exception(std::make_exception_ptr(std::logic_error(reason)));
  }

  // Tells an answer from a cancellation, and lets a caller wait on several requests.
  std::shared_future<std::shared_ptr<TAck>> getFuture() const {
    m_futureShared = true;
    return m_future;
  }

 private:
  bool isReady() const { return m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  bool holdsAnswer() const {
    if (!isReady()) return false;
    try {
      m_future.get();
      return true;
    } catch (const std::logic_error&) {
      return false;
    }
  }

  std::promise<std::shared_ptr<TAck>> m_promise;
  std::shared_future<std::shared_ptr<TAck>> m_future;
  std::atomic<bool> m_ackTaken;
  mutable std::atomic<bool> m_futureShared{false};
};
