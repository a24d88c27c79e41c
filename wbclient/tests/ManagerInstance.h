#pragma once

#include "TestPki.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteboardManager.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class ZenInet;

namespace wb_test {

// The whiteboard host's certificate for 127.0.0.1, under a test root made once for the process.
const testing_support::TestCredential& hostCredential();
// The test root's certificate file, which clients trust.
const std::filesystem::path& rootFile();
const ZenInet& loopbackAddress();

// The process-wide manager with the settings, which joins with a client context trusting the test root and hosts
// with the host's certificate; closed and destroyed with this object.
class ManagerInstance {
 public:
  explicit ManagerInstance(const whiteboard::WhiteBoardSettings& settings);
  ~ManagerInstance();
  ManagerInstance(const ManagerInstance&) = delete;
  ManagerInstance& operator=(const ManagerInstance&) = delete;

  whiteboard::WhiteBoardManager* operator->() const { return manager; }

  // Closes and destroys the manager, as the application's quit does.
  void quit();
  // Destroys the manager without closing it first.
  void destroy();

  // Listens on a port of the system's choice.
  uint16_t listen();
  // The peers that entered the hosted session of the id.
  std::vector<std::shared_ptr<whiteboard::WhiteBoardSocketPear>> peersInSession(uint32_t whiteboardId);

 private:
  whiteboard::WhiteBoardManager* manager = nullptr;
};

}  // namespace wb_test
