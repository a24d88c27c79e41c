#pragma once

#include "QZContactTestSupport.h"
#include "QZSessionManager.h"
#include "ZenBool.h"
#include "ZenInt4.h"
#include "ZenString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qz_test {

using testing_support::FakeListedSession;
using testing_support::FakeSessions;

// The session manager's events as text, copied inside the delivery: "0:session/user", "6:id", "21:service",
// "16".
class SessionEvents : public ZenListener<unsigned char> {
 public:
  static constexpr unsigned char kCodes[] = {0, 1, 6, 7, 16, 20, 21, 22, 23};

  std::function<void(unsigned char)> action;

  void update(unsigned char code, void* data) override {
    std::string text = std::to_string(code);
    switch (code) {
      case QZSessionManager::kUserEnteredEvent:
      case QZSessionManager::kUserLeftEvent: {
        const auto* record = static_cast<const QZSessionManager::SessionUser*>(data);
        text += ":" + std::to_string(record->sessionId) + "/" + std::to_string(record->userId);
        break;
      }
      case QZSessionManager::kSessionAddedEvent:
      case QZSessionManager::kSessionClosedEvent:
        text += ":" + std::to_string(reinterpret_cast<uintptr_t>(data));
        break;
      case QZSessionManager::kServiceStartedEvent:
      case QZSessionManager::kServiceStoppedEvent:
        text += ":" + std::to_string(*static_cast<const uint32_t*>(data));
        break;
      default:
        if (data) text += ":data";
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back(text);
    }
    if (action) action(code);
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }
  // The events so far, forgetting them.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> taken;
    taken.swap(seen);
    return taken;
  }
  size_t count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), text));
  }

 private:
  std::mutex lock;
  std::vector<std::string> seen;
};

// A client connected to the double with the sample book; the session manager's events are recorded, and a
// ping marks the end of the notifications pushed before it.
class QZSessionManagerFixture : public QZContactFixture {
 protected:
  static constexpr unsigned char kPing = 14;

  void SetUp() override {
    QZContactFixture::SetUp();
    for (unsigned char code : SessionEvents::kCodes) sessionManager().addListener(code, &sessionEvents);
    system->addListener(kPing, &pings);
  }

  void TearDown() override {
    sessionManager().Stop();
    system->GetTimerManager().removeListener(&sessionManager());
    for (unsigned char code : SessionEvents::kCodes) sessionManager().removeListener(code, &sessionEvents);
    system->removeListener(kPing, &pings);
    QZContactFixture::TearDown();
  }

  QZSessionManager& sessionManager() { return system->GetSessionManager(); }

  // Pushes a ping and waits until the session thread dispatched it: every notification pushed before it has
  // been handled.
  void settle() {
    const size_t before = pings.count(kPing);
    ASSERT_TRUE(server.pushNotification(kPing, ZenList(0)));
    ASSERT_TRUE(pings.waitFor(kPing, before + 1));
  }

  void push(unsigned char code, const std::shared_ptr<ZenList>& list) {
    ASSERT_TRUE(server.pushNotification(code, *list));
  }

  // The ids of the table, in order, each with its flags: "11 r v" (relayed, video), "12 - v".
  std::vector<std::string> table() {
    std::vector<std::string> rows;
    QZSessionManager::SessionMap& sessions = sessionManager().GetSessions();
    const QZSessionManager::SessionMap::iterator last = sessions.end();
    for (QZSessionManager::SessionMap::iterator session = sessions.begin(); session != last; ++session) {
      rows.push_back(std::to_string(session->first) + (session->second->IsRelayed() ? " r" : " -") +
                     (session->second->HasVideo() ? " v" : " -"));
    }
    return rows;
  }

  // The double lists these sessions (4 columns) and the manager loads them.
  void loadListed(const std::vector<FakeListedSession>& listed) {
    FakeSessions plan = server.sessions();
    plan.listed = listed;
    server.setSessions(plan);
    sessionManager().LoadSessions();
    ASSERT_TRUE(sessionManager().IsLoaded());
  }

  // Scripted pushes off, so that a test pushes what it needs itself.
  void withoutScriptedPushes() {
    FakeSessions plan = server.sessions();
    plan.enterAfterCreate = false;
    plan.closeAfterClose = false;
    plan.closeAfterExit = false;
    server.setSessions(plan);
  }

  SessionEvents sessionEvents;
  EventRecorder pings;
};

}  // namespace qz_test
