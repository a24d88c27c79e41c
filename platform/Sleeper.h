#pragma once

#include "ClockSource.h"

namespace platform {

// Blocks the calling thread for a while. Code that waits between attempts sleeps through the sleeper in force,
// so a test can record the sleeps and move its fake clock instead of waiting.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleepFor(ClockSource::Duration duration) = 0;
};

// Sleeps with the sleeper in force: the monotonic clock's own unless a test has put another in place.
void sleepFor(ClockSource::Duration duration);

// Puts a sleeper in force for the whole process; nullptr restores the clock's. It must outlive its use.
void setSleeper(Sleeper* sleeper);

}  // namespace platform
