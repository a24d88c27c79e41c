#pragma once

#include "Action.h"
#include "ZenThread.h"

#include <boost/signals2.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class VisioCodec;
class VisioMessage;

// Empties the conference client's message queue every 10 ms and turns each message into a screen notification
// for the bridge's slot, updating the contact cache or resetting the video positions first where a message asks.
// Owns the process-wide video-position table.
class VisioMessagesThread : public ZenThread {
 public:
  using Slot = std::function<void(const ActionPtr&)>;
  static constexpr std::chrono::milliseconds kPollPeriod{10};

  VisioMessagesThread();
  ~VisioMessagesThread() override;

  // Replaces the notifications' slot.
  void connectSlot(const Slot& slot);

  // Starts polling unless it already does.
  void startPolling();
  // Asks the body to end and waits until it has; nothing when it does not run.
  void stopPolling();

  void run() override;

 private:
  void pollMessages();
  void processMessage(const VisioMessage& message);
  void notify(const ActionPtr& notification);
  // Applies the progress rule; none when the notification is suppressed.
  ActionPtr progressNotification(int32_t progress, int32_t total);

  std::unique_ptr<VisioCodec> m_codec;
  boost::signals2::signal<void(const ActionPtr&)> m_notificationSignal;
  boost::signals2::scoped_connection m_notificationConnection;
  // The end value of the last transfer reported as ended; -1 while a transfer goes on. This thread's only.
  int32_t m_lastCompleted = -1;

  // Held across a start or a stop, so that they do not interleave.
  std::mutex m_control;
  std::mutex m_stopLock;
  std::condition_variable m_stopChanged;
  bool m_stop = false;
  // A body runs or is about to: set by the start, cleared by the body as it ends.
  bool m_bodyActive = false;
};
