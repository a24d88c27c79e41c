#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

// Counts the inputs a reader drops (datagrams unless named otherwise), by cause, and logs one warning line per
// cause and interval instead of one line each, so that a flood of bad input cannot flood the log. The first drop
// of a cause is logged at once; later ones within the interval are summed and logged when a drop or a report comes
// after the interval, and at the end. The interval runs on the monotonic clock in force.
//
// Not thread-safe: the owner's lock guards it.
class ZenDropCounter {
 public:
  static constexpr std::chrono::seconds kInterval{5};

  // The log lines name each dropped input as the item.
  explicit ZenDropCounter(std::string item = "datagram") : item(std::move(item)) {}
  // Logs what is still counted.
  ~ZenDropCounter();

  // One dropped input, from the source (an address text).
  void count(const char* cause, const std::string& source);
  // Logs the causes whose interval has passed with drops left unlogged.
  void reportDue();
  // Logs every cause with drops left unlogged.
  void reportAll();
  // Every drop of the cause so far, logged or not.
  uint64_t total(const char* cause) const;

 private:
  struct Tally {
    uint64_t unlogged = 0;
    uint64_t total = 0;
    std::chrono::nanoseconds lastLine{};
    bool logged = false;
    std::string lastSource;
  };

  void logLine(const std::string& cause, Tally& tally, std::chrono::nanoseconds now);

  const std::string item;
  std::map<std::string, Tally> tallies;
};
