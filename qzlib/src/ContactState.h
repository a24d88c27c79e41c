#pragma once

#include "ClockSource.h"

#include <boost/asio/ip/udp.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// One peer's record in the reachability exchange. Its fields change together under the record's lock, and a
// waiter learns at once when the current probe finishes.
class ContactState {
 public:
  enum State : int32_t {
    kIdle = 0,
    kSynSent = 1,
    kSynAckSent = 2,
    kReached = 3,
    kExpired = 4,
  };

  struct Fields {
    // On the monotonic clock: when the last "syn" was sent or answered, or the record expired.
    platform::ClockSource::Duration stamp{0};
    bool finished = false;
    std::string login;
    int32_t state = kIdle;
    boost::asio::ip::udp::endpoint endpoint{boost::asio::ip::address_v4::any(), 0};
    uint32_t ownSequence = 0;
    uint32_t peerSequence = 0;
  };

  Fields get() const {
    std::lock_guard<std::mutex> guard(lock);
    return fields;
  }

  // Applies the change to the fields at once, then wakes the waiters.
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard<std::mutex> guard(lock);
      change(fields);
    }
    finishedEvent.notify_all();
  }

  // Returns once the probe has finished or the monotonic clock reaches the deadline.
  void waitFinished(platform::ClockSource::Duration deadline) const;

 private:
  mutable std::mutex lock;
  mutable std::condition_variable_any finishedEvent;
  Fields fields;
};
