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
// Events that are not drops but that a remote sender can repeat at will (a new peer for each source address, a
// refusal) are noted with their own line, which is logged by the same rule, with how many more came since.
//
// Not thread-safe: the owner's lock guards it.
class ZenDropCounter {
 public:
  static constexpr std::chrono::seconds kInterval{5};

  // The log lines name each dropped input as the item.
  explicit ZenDropCounter(std::string item = "datagram") : item(std::move(item)) {}
  // Logs what is still counted.
  ~ZenDropCounter();

  // One dropped input, or the amount of them, from the source (an address text, or what tells it).
  void count(const char* cause, const std::string& source, uint64_t amount = 1);
  // One event of the cause, whose line is logged at the level when the cause is due. A cause is either counted
  // or noted, never both.
  void note(const char* cause, int level, const std::string& line);
  // Logs the causes whose interval has passed with drops left unlogged.
  void reportDue();
  // Logs every cause with drops left unlogged.
  void reportAll();
  // Every drop (or event) of the cause so far, logged or not.
  uint64_t total(const char* cause) const;

 private:
  struct Tally {
    uint64_t unlogged = 0;
    uint64_t total = 0;
    std::chrono::nanoseconds lastLine{};
    bool logged = false;
    std::string lastSource;
    // Noted events: their level, and the source holds the last event's line.
    bool noted = false;
    int level = 0;
  };

  // Adds to the cause's tally and logs it when it is due.
  void add(const char* cause, Tally& tally, uint64_t amount);

  void logLine(const std::string& cause, Tally& tally, std::chrono::nanoseconds now);

  const std::string item;
  std::map<std::string, Tally> tallies;
};
