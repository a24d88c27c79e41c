#pragma once

#include <atomic>

// The client's table of conference sessions. So far it keeps the connection mode that QZSystem::Initialize
// sets (2: no direct path between peers).
class QZSessionManager {
 public:
  void SetConnectionMode(int mode) { connectionMode = mode; }
  int GetConnectionMode() const { return connectionMode; }

 private:
  std::atomic<int> connectionMode{0};
};
