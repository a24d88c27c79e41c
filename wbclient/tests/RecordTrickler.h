#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace wb_test {

// A TLS peer that trickles a record: the data, sealed by an established session as it would send it, goes straight
// onto the session's descriptor one byte every interval, on a thread of its own, until the rest is asked for or the
// trickler goes. The session must send nothing else meanwhile.
class RecordTrickler {
 public:
  using Bytes = std::vector<uint8_t>;

  // Seals the data, at most one record's worth, with the session, which no other thread may use during the call.
  RecordTrickler(SSL* session, int descriptor, const Bytes& data, std::chrono::milliseconds interval);
  // Stops where the trickle is.
  ~RecordTrickler();
  RecordTrickler(const RecordTrickler&) = delete;
  RecordTrickler& operator=(const RecordTrickler&) = delete;

  // The bytes of the record sent so far.
  size_t sentCount();
  // Sends what remains at once; returns once it is sent, or the peer has gone.
  void sendRest();

 private:
  void trickle();

  const int descriptor;
  const std::chrono::milliseconds interval;
  const Bytes record;
  std::mutex lock;
  std::condition_variable changed;
  size_t sent = 0;
  bool rushing = false;
  bool stopping = false;
  bool ended = false;
  std::thread thread;
};

}  // namespace wb_test
