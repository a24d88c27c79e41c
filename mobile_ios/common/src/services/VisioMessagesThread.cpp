/*
 * Polls the conference client for messages on its own thread and turns them into notifications for
 * one connected slot. startPolling starts the body in run(), which has pollMessages empty the
 * queue and then waits up to kPollPeriod; processMessage picks the notification by message type,
 * and notify runs the slot on that same thread. m_stopLock guards m_stop and m_bodyActive, through
 * which start, stop and body agree on whether a body runs. The slot must not call stopPolling or
 * destroy the object: both wait for the very body that is running the slot.
 */
#include "VisioMessagesThread.h"

#include "IVisioClient.h"
#include "VisioCodec.h"
#include "VisioContacts.h"
#include "VisioMessage.h"
#include "ZenLog.h"

namespace {

constexpr const char* kThreadName = "VisioMessagesThread";

// Sent as the "dialog" number of a Progress notification, so the values are part of what the slot
// reads and must not be renumbered.
enum class ProgressDialog : int32_t { Begin = 0, GoesOn = 1, End = 2 };

ActionPtr makeNotification(ActionType type) { return std::make_shared<Action>(type); }

}  // namespace

VisioMessagesThread::VisioMessagesThread() : m_codec(std::make_unique<VisioCodec>()) {}

// Stops the body before the members it uses are destroyed. Defined here, where VisioCodec is a
// complete type, as the unique_ptr's deleter needs.
VisioMessagesThread::~VisioMessagesThread() { stopPolling(); }

void VisioMessagesThread::connectSlot(const Slot& slot) {
  // The explicit disconnect matters for an empty slot: nothing is assigned then, and the former
  // slot would otherwise stay connected.
  m_notificationConnection.disconnect();
  if (slot) m_notificationConnection = m_notificationSignal.connect(slot);
}

void VisioMessagesThread::startPolling() {
  std::lock_guard<std::mutex> control(m_control);
  {
    std::lock_guard<std::mutex> guard(m_stopLock);
    if (m_bodyActive) return;
    // Undoes the last stop; m_stop stays true after stopPolling, so without this the new body
    // would end before its first poll.
    m_stop = false;
    m_bodyActive = true;
  }
  // The last body may have decided to end under the lock and still be returning: once it has, a start goes through.
  if (start() || (join() && start())) return;
  ZENLOG(ZEN_LOG_ERROR, "Unable to start the %s thread", kThreadName);
  std::lock_guard<std::mutex> guard(m_stopLock);
  // No body will run to clear the flag, and with it left set stopPolling would wait for ever and a
  // later start would return at once.
  m_bodyActive = false;
}

void VisioMessagesThread::stopPolling() {
  std::lock_guard<std::mutex> control(m_control);
  std::unique_lock<std::mutex> guard(m_stopLock);
  m_stop = true;
  // Wakes a body that sits in its pause, so that a stop need not wait out the polling period.
  m_stopChanged.notify_all();
  // The body must be done with this object's members before they may go; the thread is joined by the next start
  // or the base's destructor.
  m_stopChanged.wait(guard, [this] { return !m_bodyActive; });
}

void VisioMessagesThread::run() {
  SetThreadName(kThreadName);
  std::unique_lock<std::mutex> guard(m_stopLock);
  while (!m_stop) {
    // Polls without the lock, so that stopPolling can set m_stop while messages are being handled.
    // The flag is looked at again only after the queue has been emptied.
    guard.unlock();
    pollMessages();
    guard.lock();
    m_stopChanged.wait_for(guard, kPollPeriod, [this] { return m_stop; });
  }
  m_bodyActive = false;
  // Notifies while still holding the lock: stopPolling can go on only when the lock is released,
  // so the condition variable is not destroyed during this call.
  m_stopChanged.notify_all();
}

void VisioMessagesThread::pollMessages() {
  for (;;) {
    const std::shared_ptr<VisioMessage> message = visioClient().getMessage();
    // A null message or one of type 0 stands for an empty queue and ends this round.
    if (!message || message->type == 0) return;
    // Caught per message: a cast, cache update or slot that throws costs that one message, and the
    // loop goes on with the next instead of ending the thread.
    try {
      processMessage(*message);
    } catch (const std::exception& error) {
      ZENLOG(ZEN_LOG_ERROR, "Exception catched from %s thread: %s", kThreadName, error.what());
    } catch (...) {
      ZENLOG(ZEN_LOG_ERROR, "Unknown exception catched from %s thread", kThreadName);
    }
  }
}

// A handled case returns; a break leads to the log line at the end. Each cast checks that the
// object's class matches its type number, so a mismatched message is logged rather than misread.
void VisioMessagesThread::processMessage(const VisioMessage& message) {
  switch (message.type) {
    case kErrorMessage:
      if (const auto* error = dynamic_cast<const ErrorMessage*>(&message)) {
        ZENLOG(ZEN_LOG_ERROR, "Error: %d (%s)", static_cast<int>(error->code), error->text.c_str());
        return notify(makeNotification(ActionType::Error));
      }
      break;
    case kContactChanged:
    case kIncomingCall:
      if (const auto* changed = dynamic_cast<const ContactMessage*>(&message)) {
        // The cache is brought up to date before the notification, so a slot that reads it finds
        // the new contact. Without a cache the notification still goes out.
        if (VisioContacts* cache = VisioContacts::getInstance()) cache->updateContact(changed->contact);
        if (message.type == kContactChanged) return notify(makeNotification(ActionType::ContactsUpdated));
        ActionPtr called = makeNotification(ActionType::Called);
        called->set<VisioContact>("contact", changed->contact);
        return notify(called);
      }
      break;
    case kSessionReady:
      return notify(makeNotification(ActionType::ShouldJoin));
    case kCallEnded:
      m_codec->reset();
      return notify(makeNotification(ActionType::CallEnded));
    case kServerLost:
      return notify(makeNotification(ActionType::Disconnected));
    case kSendProgress:
      if (const auto* progress = dynamic_cast<const ProgressMessage*>(&message)) {
        // A suppressed repeat still counts as handled, hence the return whether or not a
        // notification was made.
        if (ActionPtr notification = progressNotification(progress->progress, progress->total)) notify(notification);
        return;
      }
      break;
    case kCameraZoom:
    case kCameraNoRotation:
    case kCameraRotate:
      // The remote side's zoom and rotation requests are not acted upon.
      return;
    case kCameraPhoto:
      if (const auto* photo = dynamic_cast<const WhiteboardMessage*>(&message)) {
        ActionPtr takePhoto = makeNotification(ActionType::TakePhoto);
        takePhoto->set<uint32_t>("wbId", photo->wbId);
        return notify(takePhoto);
      }
      break;
    case kCameraFlash:
      return notify(makeNotification(ActionType::SwitchFlash));
    case kCameraSwitch:
      return notify(makeNotification(ActionType::SwitchCamera));
    case kReceiveImage:
      if (const auto* image = dynamic_cast<const ReceiveImageWhiteboardMessage*>(&message)) {
        ActionPtr received = makeNotification(ActionType::ReceivedImage);
        received->set<std::shared_ptr<const uint8_t[]>>("data", image->data);
        received->set<int32_t>("size", static_cast<int32_t>(image->size));
        return notify(received);
      }
      break;
    case kReceivePdf:
      if (const auto* pdf = dynamic_cast<const ReceivePdfWhiteboardMessage*>(&message)) {
        ActionPtr received = makeNotification(ActionType::ReceivedPdf);
        received->set<std::shared_ptr<const uint8_t[]>>("data", pdf->data);
        received->set<int32_t>("size", static_cast<int32_t>(pdf->size));
        received->set<std::string>("filename", pdf->filename);
        received->set<int32_t>("selectedPage", pdf->selectedPage);
        return notify(received);
      }
      break;
    case kVideoOutput:
      if (const auto* video = dynamic_cast<const VideoOutputMessage*>(&message)) {
        ActionPtr output = makeNotification(ActionType::VideoOutput);
        output->set<int32_t>("pos", video->pos);
        output->set<int32_t>("format", static_cast<int32_t>(video->format));
        output->set<bool>("keyframe", video->keyframe);
        return notify(output);
      }
      break;
    case kAudioOutput:
      if (const auto* audio = dynamic_cast<const AudioOutputMessage*>(&message)) {
        ActionPtr output = makeNotification(ActionType::AudioOutput);
        output->set<bool>("speech", audio->speech);
        output->set<int32_t>("format", static_cast<int32_t>(audio->format));
        return notify(output);
      }
      break;
    case kUserStatus:
      if (const auto* status = dynamic_cast<const UserStatusMessage*>(&message)) {
        ZENLOG(ZEN_LOG_INFO, "User status: %s", status->login.c_str());
        ActionPtr user = makeNotification(ActionType::UserStatus);
        user->set<std::string>("login", status->login);
        user->set<bool>("present", status->present);
        return notify(user);
      }
      break;
    default:
      break;
  }
  // Types this application does not act upon, and messages whose class does not match their type.
  ZENLOG(ZEN_LOG_ERROR, "Unknown message %d", static_cast<int>(message.type));
}

// Example: 0 of 100 gives Begin and sets m_lastCompleted to -1, 40 of 100 gives GoesOn, 100 of 100
// gives End and stores 100, and a second 100 of 100 gives null. The next 0 of 100 resets the mark,
// so that transfer's end is reported again.
ActionPtr VisioMessagesThread::progressNotification(int32_t progress, int32_t total) {
  ProgressDialog dialog = ProgressDialog::GoesOn;
  // Tested before the zero case, so 0 of 0 counts as an end and not as a beginning.
  if (progress == total) {
    if (progress == m_lastCompleted) return nullptr;
    dialog = ProgressDialog::End;
    m_lastCompleted = progress;
  } else if (progress == 0 && progress < total) {
    dialog = ProgressDialog::Begin;
    m_lastCompleted = -1;
  }
  ActionPtr notification = makeNotification(ActionType::Progress);
  notification->set<int32_t>("dialog", static_cast<int32_t>(dialog));
  notification->set<int32_t>("progress", progress);
  notification->set<int32_t>("total", total);
  return notification;
}

void VisioMessagesThread::notify(const ActionPtr& notification) { m_notificationSignal(notification); }
