#pragma once

#include "Action.h"
#include "ZenThread.h"

#include <boost/signals2.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VisioMessagesThread;

// Runs the screens' requests against the conference client one at a time, in the order posted, and hands each
// back with its "result" to the screen bridge's slot. Owns the messages thread, which Init starts.
class VisioActionsThread : public ZenThread {
 public:
  using Slot = std::function<void(const ActionPtr&)>;
  static constexpr std::chrono::milliseconds kPause{10};

  // Makes the instance when there is none; no thread runs until the first post.
  static VisioActionsThread* createInstance();
  static VisioActionsThread* getInstance();
  // Stops both threads, drops the queued requests and deletes the instance.
  static void destroyInstance();

  // Replaces the slots of the answers and of the messages thread's notifications.
  void connectSlots(const Slot& actionSlot, const Slot& messageSlot);

  void postInit();
  void postQuit();
  void postConnect(const std::string& host, int32_t port);
  void postLogin(const std::string& login, const std::string& password);
  void postDisconnect(bool force);
  void postCall(const std::vector<std::string>& contacts);
  void postHangUp();
  void postJoin();
  // Posts a copy of the image; false, with nothing posted, while nobody else takes part or when the image is
  // larger than the conference client can send.
  bool postSendImage(const uint8_t* data, uint64_t size, uint32_t wbId);

  // Queues the request and starts the thread when its body is not running; when the system refuses a thread, the
  // request waits in the queue for the next post.
  void postAction(const ActionPtr& action);
  // Drops every request not taken yet; one being executed is still answered.
  void clearActions();
  // True once a Quit request has run: the facade is gone for good. A request posted after it runs the thread on,
  // so whether the thread still runs does not tell.
  bool hasQuit();

  void run() override;

 private:
  VisioActionsThread();
  ~VisioActionsThread() override;

  // Waits for a request and executes it; false once the instance is being destroyed.
  bool processAction();
  bool execute(Action& action);
  void setUpJoinMedia();
  void answer(const ActionPtr& action);
  // Logs what a dropped request loses; the lock is held.
  static void logDropped(const Action& action);
  // The lock is held.
  void dropQueuedLocked();

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<ActionPtr> m_actions;
  bool m_stop = false;
  bool m_quit = false;
  // Set by destruction, never cleared: the body ends and posts no longer start it.
  bool m_closing = false;
  // A body is running or about to: set by the post that starts it, cleared by the body as it ends.
  bool m_bodyActive = false;

  std::unique_ptr<VisioMessagesThread> m_messagesThread;
  boost::signals2::signal<void(const ActionPtr&)> m_actionSignal;
  boost::signals2::scoped_connection m_actionConnection;
  // The login of the last successful Login; used by this thread only.
  std::string m_login;
};
