#pragma once

#include "FakeNetworkFilter.h"
#include "FakeSessionServer.h"
#include "QZSystem.h"
#include "TestSupport.h"
#include "VisioClientPrivate.h"
#include "VisioMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

// The session system's event: the link to the server is lost.
constexpr unsigned char kLostTag = 255;

// An id as session events carry it.
inline void* idAsData(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

// The code an error message carries; UINT32_MAX for another message.
inline uint32_t errorCode(const std::shared_ptr<VisioMessage>& message) {
  const auto error = std::dynamic_pointer_cast<ErrorMessage>(message);
  return error ? error->code : UINT32_MAX;
}

// A core with a fake media filter, its session system made, a directory that trusts the session server
// double's CA, and the double as its server; ports of its own choosing for STUN and media.
class SessionGlueTest : public ::testing::Test {
 protected:
  SessionGlueTest() {
    testing_support::writeFile(folder.path() / "RootCertificate.crt", testing_support::readFile(server.caFile()));
    makeCore();
  }

  ~SessionGlueTest() override { endCore(); }

  // A core made afresh, as for a new test: one cut off for the quit starts no session again.
  void resetCore() {
    endCore();
    makeCore();
  }

  void makeCore() {
    auto made = std::make_unique<FakeNetworkFilter>();
    filter = made.get();
    core = std::make_unique<VisioClientPrivate>(std::move(made));
    core->init();
    system = core->getSessionSystem();
    core->setDirectory(folder.str());
    core->setServer("127.0.0.1", server.port());
    core->setStunPort(0);
    core->setLocalMediaPort(0);
  }

  void endCore() {
    if (system->isRunning()) system->Stop();
    system.reset();
    core.reset();
  }

  std::string path(const std::string& name) const { return (folder.path() / name).string(); }

  testing_support::FakeSessionServer server;
  testing_support::TemporaryDirectory folder;
  FakeNetworkFilter* filter = nullptr;
  std::unique_ptr<VisioClientPrivate> core;
  std::shared_ptr<QZSystem> system;
};
