#pragma once

#include "FakeClock.h"
#include "FakeSessionServer.h"
#include "LogCapture.h"
#include "QZSystem.h"
#include "TestSupport.h"
#include "ZenBool.h"
#include "ZenInt4.h"
#include "ZenListener.h"
#include "ZenSSLContext.h"
#include "ZenSocket.h"
#include "ZenString.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qz_test {

using testing_support::FakeAccount;
using testing_support::FakeCall;
using testing_support::FakeReply;
using testing_support::FakeSessionServer;
using testing_support::makeList;
using testing_support::waitUntil;

// Releases a context's reference at the end of a scope.
struct ContextReleaser {
  void operator()(ZenSSLContext* context) const { context->release(); }
};
using ContextHolder = std::unique_ptr<ZenSSLContext, ContextReleaser>;

// The server's loopback address, named as the client's certificate check sees it.
inline ZenInet loopback() { return ZenInet(std::string("127.0.0.1")); }

// 127.0.0.1 and ::1, with IPv6 counted as available once the double was reached on ::1 (the caller resets the
// count with ZenSocket::resetNetworkCompatibility); nothing when the host cannot reach it there.
inline std::optional<ZenInet> dualStackLoopback(const FakeSessionServer& server) {
  if (!server.listensOnIPv6()) return std::nullopt;
  const uint32_t ipv4[] = {0x7F000001};
  ZenIPv6Address ipv6{};
  ipv6[15] = 1;
  ZenInet dual;
  dual.setIPv4List(ipv4);
  dual.setIPv6List({&ipv6, 1});
  ZenSocket::checkNetworkCompatibility(dual, server.port());
  if (ZenSocket::isIPv6Available()) return dual;
  ZenSocket::resetNetworkCompatibility();
  return std::nullopt;
}

// A call frame of the code around the list (an empty list when none).
inline ZenMessage callFrame(uint8_t code, std::shared_ptr<ZenCollection> list = nullptr) {
  return ZenMessage(0, code, list ? *list : static_cast<const ZenCollection&>(ZenList(0)));
}

// One event as a listener saw it: the code, the data list's text ("" for none) and the thread.
struct SeenEvent {
  unsigned char code;
  std::string data;
  std::thread::id thread;
};

// Records the events it is registered for; an action may run inside each update.
class EventRecorder : public ZenListener<unsigned char> {
 public:
  std::function<void(unsigned char, void*)> action;

  void update(unsigned char code, void* data) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back({code, data ? static_cast<ZenCollection*>(data)->toString() : "", std::this_thread::get_id()});
    }
    if (action) action(code, data);
  }

  std::vector<SeenEvent> events() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }
  size_t count(unsigned char code) {
    std::lock_guard<std::mutex> guard(lock);
    size_t total = 0;
    for (const SeenEvent& event : seen) total += event.code == code ? 1 : 0;
    return total;
  }
  bool waitFor(unsigned char code, size_t wanted = 1) {
    return waitUntil([&] { return count(code) >= wanted; });
  }

 private:
  std::mutex lock;
  std::vector<SeenEvent> seen;
};

// A client instance connected to a fake session server; the session thread runs unless the test stops it.
class QZSystemFixture : public testing::Test {
 protected:
  void SetUp() override {
    system = QZSystem::GetInstance(0);
    system->GetSTUNManager().SetPort(0);  // not the fixed default: test programs run side by side
    system->addListener(QZSystem::kDisconnectedEvent, &events);
  }

  void TearDown() override {
    system->Stop();
    system->removeListener(QZSystem::kDisconnectedEvent, &events);
    system.reset();
    QZSystem::ReleaseInstance();
  }

  // The instance made again, with a keep-alive of the period, once the test's clock is in force.
  void recreate(uint32_t keepAlivePeriod) {
    system->Stop();
    system->removeListener(QZSystem::kDisconnectedEvent, &events);
    system.reset();
    QZSystem::ReleaseInstance();
    system = QZSystem::GetInstance(keepAlivePeriod);
    system->GetSTUNManager().SetPort(0);
    system->addListener(QZSystem::kDisconnectedEvent, &events);
  }

  // Runs a whole pass of the session thread after this point: two polled handlers, one after the other.
  void awaitSessionPass() {
    for (int pass = 0; pass < 2; ++pass) {
      std::atomic<bool> polled{false};
      boost::asio::post(system->GetIOContext(), [&] { polled = true; });
      ASSERT_TRUE(waitUntil([&] { return polled.load(); }));
    }
  }

  // Initialises the instance on the double and starts the session thread.
  void connect(FakeSessionServer& target) {
    system->Initialize(loopback(), target.port(), 2, clientContext.get());
    ASSERT_TRUE(system->start());
  }

  // A call from this thread; the reply's items as text, "(none)" without reply.
  std::string call(uint8_t code, uint32_t timeout = 10, std::shared_ptr<ZenCollection> list = nullptr) {
    ZenMessage frame = callFrame(code, std::move(list));
    const std::unique_ptr<ZenMessage> reply = system->SendCall(frame, timeout);
    if (!reply) return "(none)";
    const auto root = reply->getRoot();
    return std::to_string(reply->getCode()[0]) + "/" + std::to_string(reply->getCode()[1]) + " " +
           (root ? root->toString() : "(malformed)");
  }

  // A fake clock for the test, kept until TearDown has stopped the session thread, which reads it.
  testing_support::ScopedFakeClock& useFakeClock() { return fakeClock.emplace(); }

  // Runs the work on a thread of its own and, once the condition holds (at once without one; never longer than
  // patience()), each time that thread waits, moves the fake clock by the step until the work returns: a caller that
  // takes its deadline after a move still ends. No other call may run meanwhile.
  template <class Work>
  auto outwaited(Work work, std::chrono::seconds step, const std::function<bool()>& condition = {}) {
    std::atomic<pid_t> worker{0};
    auto pending = std::async(std::launch::async, [&] {
      worker = gettid();
      return work();
    });
    const auto returned = [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (condition) waitUntil([&] { return returned() || condition(); });
    testing_support::runUntil(returned, [&] {
      if (worker != 0 && testing_support::threadSleeps(worker)) (*fakeClock)->advance(step);
    });
    return pending.get();
  }

  std::optional<testing_support::ScopedFakeClock> fakeClock;
  testing_support::LogCapture log;
  FakeSessionServer server;
  ContextHolder clientContext{server.makeClientContext()};
  std::shared_ptr<QZSystem> system;
  EventRecorder events;
};

}  // namespace qz_test
