#pragma once

// The body of a thread.
class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void run() = 0;
};
