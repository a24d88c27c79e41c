#pragma once

#include <atomic>
#include <cstdint>

class ZenSocketBase;

// The owner of a socket watched by a socket event manager: it states in its mask what it wants to hear
// about and is called on the manager's thread with the events that occurred.
class ZenSocketListener {
 public:
  // Event bits of the mask and of the events reported. Only EventRead, EventWrite and EventClose are ever
  // reported, and EventClose by the poll variant only: the select variant watches a hang-up as readable.
  static constexpr uint64_t EventRead = 1;
  static constexpr uint64_t EventWrite = 2;
  static constexpr uint64_t EventOutOfBand = 4;  // not watched
  static constexpr uint64_t EventAccept = 8;     // watched as readable, reported as EventRead
  static constexpr uint64_t EventConnect = 16;   // watched as writable, reported as EventWrite
  static constexpr uint64_t EventClose = 32;

  virtual ~ZenSocketListener() = default;

  virtual void OnSocketEvent(uint64_t events) = 0;
  // The socket whose descriptor is watched; read once, when the listener is registered.
  virtual ZenSocketBase* getSocket() = 0;

  // The select variant reads it at every pass, the poll variant when its set of descriptors changes.
  std::atomic<uint64_t> eventMask{0};
};
