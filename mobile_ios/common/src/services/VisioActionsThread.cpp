/*
 * Carries requests from posting threads to one worker thread and sends their outcome back through
 * a signal. The post methods pack arguments into an Action under string keys, and execute reads
 * them back under the same keys and types, so the two ends change together. The worker takes a
 * request under m_lock, executes it with the lock free and calls the connected slot itself. The
 * queue and the state flags share that lock, which is how posts, the end of run and destruction
 * agree on whether a worker exists.
 */
#include "VisioActionsThread.h"

#include "AudioClient.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "VisioContacts.h"
#include "VisioMessagesThread.h"
#include "ZenLog.h"

#include <cinttypes>
#include <cstring>
#include <limits>
#include <thread>

namespace {

constexpr const char* kThreadName = "VisioActionsThread";
// A login of this kind takes part without sound through the conference.
constexpr const char* kPartnerMark = "_partner_";
constexpr int32_t kVideoInputFormat = 2;    // planar 4:2:0, V before U
constexpr int32_t kVideoOutputFormat = 12;  // 24-bit RGB
constexpr int32_t kAudioNone = 0;
constexpr int32_t kAudioPcm = 1;
constexpr int32_t kAudioOutputRate = 44100;

using ImageBytes = std::shared_ptr<const uint8_t[]>;

std::mutex actionsThreadLock;
VisioActionsThread* actionsThread = nullptr;

}  // namespace

VisioActionsThread* VisioActionsThread::createInstance() {
  std::lock_guard<std::mutex> guard(actionsThreadLock);
  if (!actionsThread) actionsThread = new VisioActionsThread();
  return actionsThread;
}

VisioActionsThread* VisioActionsThread::getInstance() {
  std::lock_guard<std::mutex> guard(actionsThreadLock);
  return actionsThread;
}

// Takes the pointer out under the lock but deletes after releasing it: the destructor waits for
// the request in progress, and a slot answering that request could otherwise block in getInstance,
// each side waiting for the other. Must not be called from the actions thread, which would wait
// for its own body to end.
void VisioActionsThread::destroyInstance() {
  VisioActionsThread* doomed = nullptr;
  {
    std::lock_guard<std::mutex> guard(actionsThreadLock);
    doomed = actionsThread;
    actionsThread = nullptr;
  }
  delete doomed;
}

VisioActionsThread::VisioActionsThread() : m_messagesThread(std::make_unique<VisioMessagesThread>()) {}

VisioActionsThread::~VisioActionsThread() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_closing = true;
  dropQueuedLocked();
  m_wake.notify_all();
  // The body must be done with this object's members before they go; the base then joins the thread.
  m_wake.wait(guard, [this] { return !m_bodyActive; });
  guard.unlock();
  // Stopped only now, because an Init still executing above could have started the polling. The
  // lock is free by then, so a message slot that posts a request is not blocked on it.
  m_messagesThread->stopPolling();
}

void VisioActionsThread::connectSlots(const Slot& actionSlot, const Slot& messageSlot) {
  // Disconnecting first makes an empty slot mean that answers go nowhere, rather than still to the
  // previous slot.
  m_actionConnection.disconnect();
  if (actionSlot) m_actionConnection = m_actionSignal.connect(actionSlot);
  m_messagesThread->connectSlot(messageSlot);
}

void VisioActionsThread::postInit() { postAction(std::make_shared<Action>(ActionType::Init)); }

void VisioActionsThread::postQuit() { postAction(std::make_shared<Action>(ActionType::Quit)); }

void VisioActionsThread::postConnect(const std::string& host, int32_t port) {
  auto action = std::make_shared<Action>(ActionType::Connect);
  action->set<std::string>("host", host);
  action->set<int32_t>("port", port);
  postAction(action);
}

void VisioActionsThread::postLogin(const std::string& login, const std::string& password) {
  auto action = std::make_shared<Action>(ActionType::Login);
  action->set<std::string>("login", login);
  action->set<std::string>("password", password);
  postAction(action);
}

void VisioActionsThread::postDisconnect(bool force) {
  auto action = std::make_shared<Action>(ActionType::Disconnect);
  action->set<bool>("force", force);
  postAction(action);
}

void VisioActionsThread::postCall(const std::vector<std::string>& contacts) {
  auto action = std::make_shared<Action>(ActionType::CallUsers);
  action->set<std::vector<std::string>>("contacts", contacts);
  postAction(action);
}

void VisioActionsThread::postHangUp() { postAction(std::make_shared<Action>(ActionType::HangUp)); }

void VisioActionsThread::postJoin() { postAction(std::make_shared<Action>(ActionType::Join)); }

// The participants are counted on the caller's thread at posting time, not when the image is sent.
// A null pointer passes with size 0.
bool VisioActionsThread::postSendImage(const uint8_t* data, uint64_t size, uint32_t wbId) {
  if ((data == nullptr && size != 0) || size > std::numeric_limits<uint32_t>::max()) {
    ZENLOG(ZEN_LOG_ERROR, "Image of %" PRIu64 " bytes cannot be sent", size);
    return false;
  }
  if (visioClient().getParticipantCount() == 0) return false;
  std::shared_ptr<uint8_t[]> copy(new uint8_t[size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  auto action = std::make_shared<Action>(ActionType::SendImage);
  // Stored as ImageBytes, const elements included, since execute asks for that exact type. The
  // copy lets the caller free its buffer on return.
  action->set<ImageBytes>("data", std::move(copy));
  action->set<uint64_t>("size", size);
  action->set<uint32_t>("wbId", wbId);
  postAction(action);
  return true;
}

void VisioActionsThread::postAction(const ActionPtr& action) {
  bool mustStart = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) {
      logDropped(*action);
      return;
    }
    m_actions.push_back(action);
    m_wake.notify_all();
    // Decided under the lock, so that racing posts start one body.
    mustStart = !m_bodyActive;
    m_bodyActive = true;
  }
  // A slot that posts from the actions thread finds m_bodyActive set and returns here, so it does
  // not come to join its own thread.
  if (!mustStart) return;
  // The last body may have decided to end under the lock and still be returning: once it has, a start goes through.
  if (start() || (join() && start())) return;
  ZENLOG(ZEN_LOG_ERROR, "Unable to start the %s thread: the requests wait for the next post", kThreadName);
  std::lock_guard<std::mutex> guard(m_lock);
  // Left set, the flag would keep later posts from trying a start and make the destructor wait for
  // a body that never ran.
  m_bodyActive = false;
  m_wake.notify_all();
}

void VisioActionsThread::clearActions() {
  std::lock_guard<std::mutex> guard(m_lock);
  dropQueuedLocked();
}

bool VisioActionsThread::hasQuit() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_quit;
}

void VisioActionsThread::dropQueuedLocked() {
  for (const ActionPtr& action : m_actions) logDropped(*action);
  m_actions.clear();
}

// The catch matters to the destructor, which drops the queue too: an exception leaving it would
// end the program.
void VisioActionsThread::logDropped(const Action& action) {
  if (!action.is(ActionType::SendImage)) return;
  try {
    ZENLOG(ZEN_LOG_WARNING, "Image of %" PRIu64 " bytes for whiteboard %u dropped", action.get<uint64_t>("size"),
           action.get<uint32_t>("wbId"));
  } catch (const std::bad_any_cast&) {
    ZENLOG(ZEN_LOG_WARNING, "Malformed image request dropped");
  }
}

void VisioActionsThread::run() {
  SetThreadName(kThreadName);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A body that ended after Quit left m_stop set; kept, it would end this one as soon as the
    // queue ran empty.
    m_stop = false;
  }
  bool goOn = true;
  while (goOn) {
    const bool executed = processAction();
    if (executed) std::this_thread::sleep_for(kPause);
    // The end is decided under the lock that posts take, so that a post either sees the body go on or starts one.
    std::lock_guard<std::mutex> guard(m_lock);
    // executed tells that a request was taken, not that it succeeded. With Quit and Join queued,
    // Quit sets m_stop but one request is left, so the loop goes on, m_stop is cleared and after
    // Join the body waits for more. With Quit alone, m_stop and the empty queue end it.
    goOn = executed && !m_closing && !(m_stop && m_actions.empty());
    if (goOn) {
      // A request posted after Quit runs on, as it would on a started thread.
      m_stop = false;
    } else {
      m_bodyActive = false;
      m_wake.notify_all();
    }
  }
}

bool VisioActionsThread::processAction() {
  ActionPtr action;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait(guard, [this] { return m_closing || !m_actions.empty(); });
    if (m_closing) return false;
    action = m_actions.front();
    m_actions.pop_front();
  }
  bool result = false;
  try {
    // m_lock is free here: others can post meanwhile, and the Quit case locks it itself, which
    // would hang if this thread held it already. An exception leaves result false, so the request
    // is answered as failed.
    result = execute(*action);
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception catched from %s thread: %s", kThreadName, error.what());
  } catch (...) {
    ZENLOG(ZEN_LOG_ERROR, "Unknown exception catched from %s thread", kThreadName);
  }
  action->set<bool>("result", result);
  answer(action);
  return true;
}

void VisioActionsThread::answer(const ActionPtr& action) {
  try {
    // The slot runs on this thread, so a slow one delays the next request. What it throws is
    // caught here and the loop goes on.
    m_actionSignal(action);
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception catched from %s thread: %s", kThreadName, error.what());
  } catch (...) {
    ZENLOG(ZEN_LOG_ERROR, "Unknown exception catched from %s thread", kThreadName);
  }
}

bool VisioActionsThread::execute(Action& action) {
  IVisioClient& client = visioClient();
  switch (static_cast<ActionType>(action.code())) {
    case ActionType::Init:
      client.init();
      m_messagesThread->startPolling();
      return true;
    case ActionType::Quit: {
      // The messages thread polls the facade: it stops before the facade goes.
      m_messagesThread->stopPolling();
      client.destroyInstance();
      std::lock_guard<std::mutex> guard(m_lock);
      // Only asks for the end, which run decides after looking at the queue; m_quit is the lasting
      // mark that hasQuit reads.
      m_stop = true;
      m_quit = true;
      return true;
    }
    case ActionType::Connect: {
      const std::string& host = action.get<std::string>("host");
      const int32_t port = action.get<int32_t>("port");
      // The client takes 16 bits: the cast would turn 70000 into 4464, so such a port is refused
      // instead.
      if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
        ZENLOG(ZEN_LOG_ERROR, "Invalid server port %d", port);
        return false;
      }
      client.setServer(host, static_cast<uint16_t>(port));
      if (isIPv6OnlyNetwork()) return false;
      return client.connect();
    }
    case ActionType::Login: {
      const std::string& login = action.get<std::string>("login");
      if (!client.login(login, action.get<std::string>("password"))) return false;
      // Kept only after a successful login, for setUpJoinMedia. Failing to get the contacts below
      // does not fail the login.
      m_login = login;
      std::vector<VisioContact> contacts;
      if (client.getContacts(contacts)) {
        if (VisioContacts* cache = VisioContacts::getInstance()) {
          cache->mergeContacts(contacts);
          cache->save(getMobileFolder());
        }
      }
      client.setAudioMuted(false);
      return true;
    }
    case ActionType::Disconnect: {
      const bool force = action.get<bool>("force");
      const bool disconnected = client.disconnect(force);
      if (force) client.stopQZLib();
      return disconnected;
    }
    case ActionType::GetContacts: {
      std::vector<VisioContact> contacts;
      return client.getContacts(contacts);
    }
    case ActionType::CallUser:
      return client.callUser(action.get<std::string>("login"));
    case ActionType::CallUsers:
      return client.callUsers(action.get<std::vector<std::string>>("contacts"));
    case ActionType::HangUp:
      return client.hangUp(false);
    case ActionType::Join:
      setUpJoinMedia();
      return client.joinQZLib();
    case ActionType::SendImage: {
      const ImageBytes data = action.get<ImageBytes>("data");
      const uint64_t size = action.get<uint64_t>("size");
      const uint32_t wbId = action.get<uint32_t>("wbId");
      // Checked again because postAction is public and takes requests that did not go through
      // postSendImage.
      if (size > std::numeric_limits<uint32_t>::max()) return false;
      if (client.sendImage(data.get(), static_cast<uint32_t>(size), wbId) == 0) return false;
      // Sent: the bytes are not needed any more. On failure they stay for the bridge.
      action.set<ImageBytes>("data", nullptr);
      return true;
    }
    default:
      return false;
  }
}

// PCM needs both a login without the partner mark and an audio client in MCU mode; otherwise both
// directions get kAudioNone. The mark counts anywhere in the login, so room_partner_2 gets
// kAudioNone even in MCU mode. The setters' results are not looked at: a refused format does not
// stop the join.
void VisioActionsThread::setUpJoinMedia() {
  IVisioClient& client = visioClient();
  client.setVideoInputFormat(kVideoInputFormat);
  client.setVideoOutputFormat(kVideoOutputFormat);
  int32_t audioFormat = kAudioNone;
  if (m_login.find(kPartnerMark) == std::string::npos) {
    const AudioClient* audio = AudioClient::getInstance();
    if (audio && audio->getMode() == AudioClient::kModeMcu) audioFormat = kAudioPcm;
  }
  client.setAudioInputFormat(audioFormat);
  client.setAudioOutputFormat(audioFormat);
  client.setAudioInputRate(static_cast<int32_t>(getAudioSampleRate()));
  client.setAudioOutputRate(kAudioOutputRate);
}
