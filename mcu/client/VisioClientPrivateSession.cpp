/*
 * Runs the client's link to the session server: it opens the connection, logs in, turns library
 * events into messages for the application, and places, announces and ends calls. startQZLib()
 * comes first, then connectQZLib(), which registers for contact and session events; logoutQZLib()
 * undoes that registration and stopQZLib() cuts the link. Events enter through update(), which
 * only queues them, and leave through processQZMessage(), which turns one event into a message or
 * into nothing. sessionCutLock, with sessionStarting and sessionInterrupted, settles which thread
 * cuts the link on a quit, while presenceLock guards who is present and which calls have ended.
 */
#include "QZCallException.h"
#include "QZContact.h"
#include "QZContactManager.h"
#include "QZContactRep.h"
#include "QZReplyStatus.h"
#include "QZSession.h"
#include "QZSessionManager.h"
#include "QZSessionUsers.h"
#include "QZSystem.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "WhiteboardManager.h"
#include "ZenException.h"
#include "ZenLog.h"
#include "ZenOpenings.h"
#include "ZenSSLContext.h"
#include "ZenSocket.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// Tags of the session events the core listens to.
constexpr unsigned char kUserEnteredEvent = QZSessionManager::kUserEnteredEvent;
constexpr unsigned char kUserLeftEvent = QZSessionManager::kUserLeftEvent;
constexpr unsigned char kSessionCreatedEvent = QZSessionManager::kSessionAddedEvent;
constexpr unsigned char kSessionClosedEvent = QZSessionManager::kSessionClosedEvent;
constexpr unsigned char kCallTimeoutEvent = QZSessionManager::kCallTimeoutEvent;
// One list serves both connectQZLib(), which registers these tags, and logoutQZLib(), which
// removes them, so the two cannot drift apart. A tag added here also needs its case in update()
// and processQZMessage().
constexpr unsigned char kSessionEvents[] = {kSessionCreatedEvent, kSessionClosedEvent, kUserEnteredEvent,
                                            kUserLeftEvent, kCallTimeoutEvent};
// These tags share one switch with the session tags in update() and processQZMessage(), so each
// value must differ from the others or the switches do not compile.
constexpr unsigned char kContactChangedEvent = 254;
constexpr unsigned char kServerDisconnectsEvent = 19;
constexpr unsigned char kServerLostEvent = 255;

constexpr int kConnectionMode = 2;
constexpr uint32_t kLoopPeriodMs = 100;
constexpr uint32_t kReplyTimeoutSeconds = 15;
// The folder the users of a call are put in while their ids are looked up.
constexpr const char* kCallFolder = "ZentaviaMobileTemp";
// The session server's network type for this client.
constexpr uint32_t kNetworkType = 4;

// Names of three characters or more between underscores are the library's own folders.
bool isHiddenFolder(const std::string& name) { return name.size() >= 3 && name.front() == '_' && name.back() == '_'; }

}  // namespace

// Alive, not only running: a session thread started but not begun yet must not be started a second time.
bool VisioClientPrivate::isSessionThreadRunning() const { return sessionSystem && sessionSystem->isAlive(); }

// Works in three steps: claim the start under sessionCutLock, open the connection without the
// lock, then take the lock again to settle the outcome. Holding it throughout would make
// interruptSession() wait for the whole opening instead of ending it.
bool VisioClientPrivate::startQZLib() {
  {
    std::lock_guard<std::mutex> guard(sessionCutLock);
    if (sessionInterrupted) return false;
    sessionStarting = true;
  }
  bool opened = false;
  try {
    opened = openSession();
  } catch (...) {
    // The flag must fall on an exception too: while it is set, interruptSession() leaves the cut
    // to a starting thread, and here there would be none left to do it.
    std::lock_guard<std::mutex> guard(sessionCutLock);
    sessionStarting = false;
    throw;
  }
  std::lock_guard<std::mutex> guard(sessionCutLock);
  sessionStarting = false;
  if (!opened) return false;
  if (sessionInterrupted) {
    // The quit came while the connection opened and left the cut to this thread.
    cutSessionLocked();
    return false;
  }
  // Started with sessionCutLock still held, so a quit arriving now waits and then cuts a session
  // whose thread has been started, not one halfway through its start.
  if (!sessionSystem->start()) {
    printError(VISIO_ERROR_START_THREAD);
    return false;
  }
  return true;
}

// Returns false for a failure it has reported or a quit it has logged. An exception other than
// ZenException passes through to startQZLib(), which lowers sessionStarting and rethrows it.
bool VisioClientPrivate::openSession() {
  init();
  try {
    // Registered where the quit finds it: whenever the quit comes, the opening ends at once or does not begin.
    ZenCancellation cut;
    // Declared after the cancellation, so it is destroyed before it: the registration never
    // outlives the object it refers to, whether the block ends normally or by an exception.
    const ZenOpenings::Registration opening(quitOpenings, cut);
    ZenSocket::checkNetworkCompatibility(serverAddress, serverPort, &cut);
    // The deleter calls release() instead of delete, so this function's hold on the context is
    // given up on each way out of the block, exceptions included.
    std::shared_ptr<ZenSSLContext> context(ZenSSLContext::create(), [](ZenSSLContext* held) { held->release(); });
    context->setProtocol(ZEN_PROTOCOL_TLS);
    context->setCiphers(ZEN_CIPHER_DEFAULT);
    context->loadCAFile(directory + "/RootCertificate.crt");
    QZSTUNManager& stun = sessionSystem->GetSTUNManager();
    stun.SetPort(stunPort);
    stun.SetMediaPort(localMediaPort);
    // Before Initialize: it bounds the handshake of the connection it opens.
    sessionSystem->SetReplyTimeout(kReplyTimeoutSeconds);
    sessionSystem->Initialize(serverAddress, serverPort, kConnectionMode, context.get(), &cut);
  } catch (const ZenException& error) {
    // The quit makes the opening fail on purpose, so it is logged as information and no error is
    // printed for the user.
    if (sessionInterrupted) {
      ZENLOG(ZEN_LOG_INFO, "Session start cut off by the quit: %s", error.what());
      return false;
    }
    ZENLOG(ZEN_LOG_ERROR, "Exception while initializing QZLib: %s", error.what());
    printError(VISIO_ERROR_INITIALIZE_QZSYSTEM);
    return false;
  }
  if (!sessionSystem->IsLinkUp()) {
    printError(VISIO_ERROR_NO_CONNECTION);
    return false;
  }
  sessionSystem->GetSessionManager().SetGroupCallTimeout(0);
  sessionSystem->SetLoopPeriod(kLoopPeriodMs);

  // Removed before being added again further down, so that opening a second time does not leave
  // this object registered twice and told twice of one loss.
  sessionSystem->removeListener(kServerDisconnectsEvent, this);
  sessionSystem->removeListener(kServerLostEvent, this);
  {
    // Cleared before the listeners are added: update() drops events while the server counts as
    // lost, so a flag left from an earlier connection would silence the new one.
    std::lock_guard<std::mutex> guard(serverLostLock);
    serverLost = false;
  }
  sessionSystem->addListener(kServerLostEvent, this);
  sessionSystem->addListener(kServerDisconnectsEvent, this);
  return true;
}

// Goes from login to certificate, profile, network type, contacts and sessions, and checks for a
// lost server between the steps so as not to start a further request on a dead link.
// processQZMessage() raises that flag when another thread pulls the loss.
bool VisioClientPrivate::connectQZLib(const std::string& newLogin, const std::string& newPassword) {
  login = newLogin;
  password = newPassword;
  if (!sessionSystem) return false;
  if (isServerLost()) return false;
  bool loggedIn = false;
  // No exception of the session library leaves the facade: each is a failed login.
  try {
    sessionSystem->Connect(login, password);
    // Splits the failures below: a refused call before this point concerns the login itself, one
    // after it a later step, which must not be logged as a bad password.
    loggedIn = true;
    if (isServerLost()) return false;
    // Has its own handler so that a certificate failure of this type is only logged and the login
    // carries on; the outer handlers would turn it into a failed login.
    try {
      if (!Generate()) ZENLOG(ZEN_LOG_ERROR, "Error while generating key and certificate");
    } catch (const ZenSSLSocketException& error) {
      ZENLOG(ZEN_LOG_ERROR, "Exception: SSL certificate %s", error.what());
    }
    if (isServerLost()) return false;
    sessionSystem->LoadProfile();
    if (isServerLost()) return false;
    sessionSystem->SetNetworkType(kNetworkType);
    if (isServerLost()) return false;
    QZContactManager& contacts = sessionSystem->GetContactManager();
    contacts.LoadDirectories();
    contacts.addListener(kContactChangedEvent, this);
    QZSessionManager& sessions = sessionSystem->GetSessionManager();
    // Registered before LoadSessions(), so that events raised while the sessions load already find
    // a listener.
    for (unsigned char event : kSessionEvents) sessions.addListener(event, this);
    sessions.LoadSessions();
    return true;
  } catch (const QZCallException& error) {
    if (loggedIn) {
      ZENLOG(ZEN_LOG_ERROR, "Login of %s failed: %s", login.c_str(), error.what());
    } else if (error.getCode() == static_cast<int32_t>(ZENREPLY_TIMEOUT)) {
      ZENLOG(ZEN_LOG_ERROR, "The session server did not answer the login of %s within %u s", login.c_str(),
             sessionSystem->GetReplyTimeout());
    } else {
      ZENLOG(ZEN_LOG_ERROR, "Bad login or password for %s", login.c_str());
    }
  } catch (const ZenSocketException& error) {
    if (sessionInterrupted) {
      ZENLOG(ZEN_LOG_INFO, "Login of %s cut off by the quit", login.c_str());
      return false;
    }
    ZENLOG(ZEN_LOG_ERROR, "Session server lost during the login of %s: %s", login.c_str(), error.what());
    // The application hears of it as of any lost server.
    sessionSystem->OnDisconnect();
  } catch (const ZenException& error) {
    ZENLOG(ZEN_LOG_ERROR, "Login of %s failed: %s", login.c_str(), error.what());
  }
  return false;
}

// Drains the queued messages, stops both managers and drops the listeners before the server is
// told, so the local state is cleared even when the server is lost. In that case it returns false
// without sending the logout.
bool VisioClientPrivate::logoutQZLib() {
  if (!sessionSystem) return false;
  drainMessages();
  QZContactManager& contacts = sessionSystem->GetContactManager();
  contacts.Stop();
  contacts.removeListener(kContactChangedEvent, this);
  QZSessionManager& sessions = sessionSystem->GetSessionManager();
  sessions.Stop();
  for (unsigned char event : kSessionEvents) sessions.removeListener(event, this);
  clearPresence();
  {
    std::lock_guard<std::mutex> guard(presenceLock);
    // callEnded() stays silent for the ids in this set, so they are forgotten here; otherwise the
    // end of a call in the next login could go untold if its session id came up again.
    endedSessions.clear();
  }
  if (isServerLost()) return false;
  try {
    sessionSystem->Logout();
  } catch (const std::exception&) {
    // The session is over for this client whatever the server answered.
  }
  return true;
}

// Unlike interruptSession(), it leaves sessionInterrupted alone, so startQZLib() is not refused
// afterwards on its account. Having no session counts as stopped.
bool VisioClientPrivate::stopQZLib() {
  if (!sessionSystem) return true;
  std::lock_guard<std::mutex> guard(sessionCutLock);
  cutSessionLocked();
  return true;
}

void VisioClientPrivate::interruptSession() {
  // Set before the filter refuses what a join waits for, so that the join, refused, knows it was the quit.
  sessionInterrupted = true;
  // The server's name lookup, the network check and the session link's opening end at once, or do not begin.
  quitOpenings.cutForGood();
  filter->Interrupt();
  {
    std::lock_guard lock(whiteboardCutLock);
    if (cuttableWhiteboard) cuttableWhiteboard->cutOpeningConnections();
  }
  std::lock_guard<std::mutex> guard(sessionCutLock);
  // A start under way ends at once and then cuts the session off itself: the cut must not overlap its thread's start.
  if (!sessionSystem || sessionStarting) return;
  ZENLOG(ZEN_LOG_INFO, "Session cut off for the quit");
  cutSessionLocked();
}

// The caller must hold sessionCutLock and have checked that sessionSystem exists. The lock keeps
// the stop from overlapping the thread start in startQZLib() or another cut.
void VisioClientPrivate::cutSessionLocked() {
  // Not told of the loss the stop makes: nobody is to hear of it as of a lost server.
  sessionSystem->removeListener(kServerDisconnectsEvent, this);
  sessionSystem->removeListener(kServerLostEvent, this);
  try {
    sessionSystem->Stop();
  } catch (const std::exception&) {
    // Stopped as far as it could be: nothing more to do.
  }
}

// Appends to the given list without clearing it. False means no session or an empty contact
// manager; true can still come with nothing added, when the folders are hidden or the logins
// filtered out.
bool VisioClientPrivate::getContacts(std::vector<VisioContact>& contacts) {
  if (!sessionSystem) return false;
  QZContactManager& manager = sessionSystem->GetContactManager();
  if (manager.IsEmpty()) return false;
  // The folders and their contacts are taken first: building a record may ask the server for a profile, which
  // must not wait while this thread holds the maps the session thread updates.
  std::vector<std::pair<std::shared_ptr<QZContactRep>, std::vector<std::shared_ptr<QZContact>>>> listed;
  {
    QZContactManager::DirectoryMap& folders = manager.GetDirectories();
    const QZContactManager::DirectoryMap::iterator lastFolder = folders.end();
    for (QZContactManager::DirectoryMap::iterator folder = folders.begin(); folder != lastFolder; ++folder) {
      const std::shared_ptr<QZContactRep>& rep = folder->second;
      // The length counts the underscores: "_a_" has three characters and is skipped, while "__"
      // has two and is listed like a normal folder.
      if (!rep || isHiddenFolder(rep->GetName())) continue;
      std::vector<std::shared_ptr<QZContact>> members;
      QZContactRep::ContactMap& map = rep->GetContacts();
      const QZContactRep::ContactMap::iterator last = map.end();
      for (QZContactRep::ContactMap::iterator contact = map.begin(); contact != last; ++contact) {
        // Copying the shared pointers keeps the contacts alive for the second pass, even if the
        // session thread takes them out of the maps meanwhile.
        if (contact->second) members.push_back(contact->second);
      }
      listed.emplace_back(rep, std::move(members));
    }
  }
  for (const auto& [folder, members] : listed) {
    for (const std::shared_ptr<QZContact>& contact : members) {
      VisioContact record = makeVisioContact(contact, folder);
      // Tested on the finished record because the login is read from there; the text may stand
      // anywhere in it, not only at the start.
      if (record.login.find("_partner_") != std::string::npos) continue;
      contacts.push_back(std::move(record));
    }
  }
  return true;
}

// Reads the session's codecs into videoProperties and audioProperties and picks the matching
// formats. It returns false for a codec it does not support, and its callers then announce no
// call.
bool VisioClientPrivate::loadSessionProperties(const std::shared_ptr<QZSession>& session) {
  if (!session) {
    printError(VISIO_ERROR_SESSION_UNDEFINED);
    return false;
  }
  if (isServerLost()) return false;
  if (session->HasVideo()) {
    const QZSession::VideoSettings settings = session->GetVideoCodecs();
    VisioVideoProperties video;
    video.width = settings.width;
    video.height = settings.height;
    video.frameRate = settings.frameRate;
    video.bitRateKbps = settings.bitRate;
    video.keyFrameInterval = settings.keyFrameInterval;
    video.codecName = settings.codec;
    ZENLOG(ZEN_LOG_INFO, "Video: %s %dx%d@%d - %d kbps - %d interval", video.codecName.c_str(),
           static_cast<int>(video.width), static_cast<int>(video.height), static_cast<int>(video.frameRate),
           static_cast<int>(video.bitRateKbps), static_cast<int>(video.keyFrameInterval));
    // Held only to the end of the video block. The audio part locks the same mutex again, which
    // would deadlock if this guard were still alive.
    std::lock_guard<std::mutex> guard(propertiesLock);
    videoProperties = video;
    const std::string& name = video.codecName;
    // XviD is matched by its beginning, the H.264 names only in full: "XviD 1.1" is accepted,
    // while "H264 High" falls through to the unsupported branch.
    if (name.starts_with("XviD")) {
      sessionVideoFormat = visio_format::kXviD;
    } else if (name == "H264" || name == "h264" || name == "x264" || name == "X264" || name == "AVC1" ||
               name == "avc1") {
      sessionVideoFormat = visio_format::kAVC1;
    } else {
      ZENLOG(ZEN_LOG_ERROR, "Unsupported video format %s", name.c_str());
      return false;
    }
  }
  const QZSession::AudioSettings settings = session->GetAudioCodecs();
  VisioAudioProperties audio;
  audio.samplingRate = settings.sampleRate;
  audio.bitsPerSample = settings.bitsPerSample;
  audio.bitRateKbps = settings.bitRate;
  audio.codecName = settings.codec;
  ZENLOG(ZEN_LOG_INFO, "Audio: %s %d Hz %d bits - %d kbps", audio.codecName.c_str(),
         static_cast<int>(audio.samplingRate), static_cast<int>(audio.bitsPerSample),
         static_cast<int>(audio.bitRateKbps));
  std::lock_guard<std::mutex> guard(propertiesLock);
  audioProperties = audio;
  if (!audio.codecName.starts_with("Speex")) {
    ZENLOG(ZEN_LOG_ERROR, "Unsupported audio format %s", audio.codecName.c_str());
    return false;
  }
  sessionAudioFormat = visio_format::kSpeex;
  return true;
}

// Called by the library for each event it was asked to report. It copies what the event needs and
// queues it, leaving lookups and server requests to the thread that runs processQZMessage().
void VisioClientPrivate::update(unsigned char tag, void* data) {
  SessionEvent event;
  event.tag = tag;
  switch (tag) {
    case kUserEnteredEvent:
    case kUserLeftEvent:
      // The ids are copied now because the queued event is handled later, when the library's
      // structure may be gone. With a null pointer the event keeps its default ids.
      if (const auto* user = static_cast<const QZSessionManager::SessionUser*>(data)) {
        event.first = user->sessionId;
        event.second = user->userId;
      }
      break;
    case kSessionCreatedEvent:
    case kSessionClosedEvent:
    case kContactChangedEvent:
      // The id travels in the pointer's own value, so this pointer must not be dereferenced. A
      // null pointer becomes id 0, which the handlers treat as no particular session or contact.
      event.first = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
      break;
    case kCallTimeoutEvent:
    case kServerDisconnectsEvent:
    case kServerLostEvent:
      break;
    default:
      ZENLOG(ZEN_LOG_ERROR, "QZLib tag %d not processed", static_cast<int>(tag));
      break;
  }
  // One loss, however many parts of the library report it, is one message to the application. The loss is looked
  // at under the queue's lock, which the pull of a loss holds until it has marked the server lost.
  std::unique_lock<std::shared_mutex> guard(eventQueueLock);
  // A second loss reported before the first is pulled finds it in the queue and is dropped below;
  // one reported after the pull is dropped here, as is each other event that comes too late.
  if (isServerLost()) return;
  if (tag == kServerLostEvent && std::any_of(sessionEvents.begin(), sessionEvents.end(),
                                             [](const SessionEvent& queued) { return queued.tag == kServerLostEvent; }))
    return;
  sessionEvents.push_back(event);
}

// Takes one event per call. A null result means either an empty queue or an event with nothing to
// tell, so it does not prove that the queue is drained. The queue's lock is released before the
// handlers run, since they may call the server and update() must not wait for that.
std::shared_ptr<VisioMessage> VisioClientPrivate::processQZMessage() {
  SessionEvent event;
  {
    // Looked at and removed in one hold, so that two pulling threads never take one event twice.
    std::unique_lock<std::shared_mutex> guard(eventQueueLock);
    if (sessionEvents.empty()) return nullptr;
    event = sessionEvents.front();
    sessionEvents.pop_front();
    if (event.tag == kServerLostEvent) {
      // Taken inside eventQueueLock, the same order in which update() asks for the loss. Taking
      // the two the other way round elsewhere could deadlock.
      std::lock_guard<std::mutex> lost(serverLostLock);
      serverLost = true;
    }
  }
  switch (event.tag) {
    case kUserEnteredEvent:
      return userEntered(event.first, event.second);
    case kUserLeftEvent:
      return userLeft(event.first, event.second);
    case kSessionCreatedEvent:
      return sessionCreated(event.first);
    case kSessionClosedEvent:
      return sessionClosed(event.first);
    // The timeout carries no session id, so it does not pass through callEnded() and is not
    // checked against the ends already told.
    case kCallTimeoutEvent:
      return std::make_shared<VisioMessage>(kCallEnded);
    case kContactChangedEvent: {
      if (event.first == 0) return nullptr;
      const std::shared_ptr<QZContact> contact = sessionSystem->GetContactManager().GetContactById(event.first, false);
      if (!contact) return nullptr;
      return std::make_shared<ContactMessage>(kContactChanged, makeVisioContact(contact, nullptr));
    }
    case kServerDisconnectsEvent:
      ZENLOG(ZEN_LOG_ERROR, "ZENNOTIFY_DISCONNECT");
      return std::make_shared<VisioMessage>(kServerDisconnects);
    case kServerLostEvent:
      ZENLOG(ZEN_LOG_ERROR, "UISERVERLOST");
      return std::make_shared<VisioMessage>(kServerLost);
    default:
      ZENLOG(ZEN_LOG_WARNING, "Unknown message %d", static_cast<int>(event.tag));
      return nullptr;
  }
}

// Takes presenceLock itself, so it must not be called with that lock held. endedSessions, under
// the same lock, is left as it is: sessionClosed() clears the presence, yet a repeated closing
// must still be recognized.
void VisioClientPrivate::clearPresence() {
  std::lock_guard<std::mutex> guard(presenceLock);
  presence.clear();
}

// Turns logins into user ids by putting them in a temporary folder and looking up the contacts,
// then creates the session with those ids. A login that cannot be resolved is logged and skipped,
// and the others are still called.
bool VisioClientPrivate::callQZLib(const std::vector<std::string>& logins) {
  if (logins.empty()) {
    ZENLOG(ZEN_LOG_ERROR, "No specified users to call");
    return false;
  }
  if (!sessionSystem) return false;
  // Shared with hangUp(), so that a hang-up cannot run between the checks here and the creation of
  // the session.
  std::lock_guard<std::mutex> operations(sessionOperationsLock);
  QZContactManager& contacts = sessionSystem->GetContactManager();
  // A folder left by an earlier call whose deletion failed is found and used again instead of
  // making the call fail.
  std::shared_ptr<QZContactRep> folder = contacts.GetDirectory(kCallFolder);
  if (!folder) {
    if (!contacts.CreateDirectory(kCallFolder)) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to create folder '%s'", kCallFolder);
      return false;
    }
    folder = contacts.GetDirectory(kCallFolder);
    if (!folder) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to get folder '%s'", kCallFolder);
      return false;
    }
  }
  std::vector<uint32_t> userIds;
  for (const std::string& callee : logins) {
    // A failed insertion does not end the attempt: the lookup that follows decides, and it
    // succeeds if the contact is known anyway.
    if (!folder->InsertContact(callee)) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to add user '%s' to folder '%s'", callee.c_str(), kCallFolder);
    }
    const std::shared_ptr<QZContact> contact = contacts.GetContactByLogin(callee, false);
    if (!contact) {
      ZENLOG(ZEN_LOG_ERROR, "Contact '%s' not found in contacts list", callee.c_str());
      continue;
    }
    // Keeps each id once, in the order first met: logins that resolve to ids 5, 8 and 5 give the
    // list 5, 8.
    if (std::find(userIds.begin(), userIds.end(), contact->GetId()) == userIds.end()) {
      userIds.push_back(contact->GetId());
    }
  }
  // Deleted before the checks that may refuse the call, so those early returns do not leave the
  // folder behind.
  if (!contacts.DeleteDirectory(kCallFolder)) ZENLOG(ZEN_LOG_ERROR, "Unable to delete folder '%s'", kCallFolder);

  QZSessionManager& sessions = sessionSystem->GetSessionManager();
  if (sessions.IsInSession()) {
    printError(VISIO_ERROR_ALREADY_IN_SESSION);
    return false;
  }
  if (!sessions.CheckDirectCall()) {
    printError(VISIO_ERROR_USER_CANT_CALL);
    return false;
  }
  if (isServerLost()) return false;
  if (!sessions.CreateSession(login, true, true, userIds)) {
    printError(VISIO_ERROR_CREATE_SESSION);
    return false;
  }
  return true;
}

// Clears the joined mark first, even when the server is lost or there is nothing to leave. False
// is returned only for a lost server; being in no session counts as success.
bool VisioClientPrivate::hangUp() {
  std::lock_guard<std::mutex> operations(sessionOperationsLock);
  setJoinedSession(false);
  if (isServerLost()) return false;
  if (!sessionSystem) return true;
  QZSessionManager& sessions = sessionSystem->GetSessionManager();
  if (!sessions.IsInSession()) return true;
  if (sessions.HasCurrentSession()) {
    // Exits only if a peer has joined; ExitSession() is not even tried otherwise. The session is
    // closed when nobody has joined or when the exit fails.
    if (!(sessions.HasPeerJoined() && sessions.ExitSession())) sessions.CloseSession();
    return true;
  }
  sessions.ExitSession();
  sessionSystem->SetStatus(0);
  return true;
}

// Tells the end of a session once. For id 7 the first insertion succeeds and gives a message; the
// second finds 7 already there and gives null. Ids stay in the set until logoutQZLib() empties it.
std::shared_ptr<VisioMessage> VisioClientPrivate::callEnded(uint32_t sessionId) {
  {
    // A session's end may be told twice: by its last peer leaving and by its closing, and the closing twice.
    std::lock_guard<std::mutex> guard(presenceLock);
    if (!endedSessions.insert(sessionId).second) return nullptr;
  }
  return std::make_shared<VisioMessage>(kCallEnded);
}

// Announces a direct session as ready when a known contact enters it; a relayed one is announced
// by sessionCreated(). The presence is recorded even when no message results.
std::shared_ptr<VisioMessage> VisioClientPrivate::userEntered(uint32_t sessionId, uint32_t userId) {
  if (sessionId == 0) return nullptr;
  const std::shared_ptr<QZSession> session = sessionSystem->GetSessionManager().GetSession(sessionId);
  if (!session) return nullptr;
  setPresence(userId, true);
  const bool isContact = sessionSystem->GetContactManager().GetContactById(userId, false) != nullptr;
  // loadSessionProperties() stands last because it overwrites the stored properties: it runs only
  // when the other conditions hold, so not while a session is already joined.
  if (isContact && !isJoinedSession() && !session->IsRelayed() && !session->IsServerListed() &&
      loadSessionProperties(session)) {
    return std::make_shared<VisioMessage>(kSessionReady);
  }
  return nullptr;
}

// A direct or unknown session ends as soon as a user leaves. A relayed one goes on while another
// listed user is a contact whose status is not 1.
std::shared_ptr<VisioMessage> VisioClientPrivate::userLeft(uint32_t sessionId, uint32_t userId) {
  setPresence(userId, false);
  const std::shared_ptr<QZSession> session = sessionSystem->GetSessionManager().GetSession(sessionId);
  if (!session || !session->IsRelayed()) return callEnded(sessionId);
  std::vector<uint32_t> others;
  {
    QZSessionUsers& users = session->ReloadUsers();
    const QZSessionUsers::iterator last = users.end();
    for (QZSessionUsers::iterator user = users.begin(); user != last; ++user) {
      // The reloaded list may still name the user who is leaving, and counting that user could
      // keep a finished call open.
      if (user->first != userId) others.push_back(user->first);
    }
  }
  QZContactManager& contacts = sessionSystem->GetContactManager();
  for (uint32_t other : others) {
    const std::shared_ptr<QZContact> contact = contacts.GetContactById(other, false);
    // One such contact is enough to keep the call. With others 4 and 9, where 4 is no contact and
    // 9 has status 0, the result is null; if 9 had status 1, the call would end.
    if (contact && contact->GetStatus() != 1) return nullptr;
  }
  return callEnded(sessionId);
}

// Sorts new sessions three ways: one not listed by the server is announced as ready if relayed and
// otherwise left to userEntered(), while a listed one becomes an incoming call.
std::shared_ptr<VisioMessage> VisioClientPrivate::sessionCreated(uint32_t sessionId) {
  if (sessionId == 0) return nullptr;
  const std::shared_ptr<QZSession> session = sessionSystem->GetSessionManager().GetSession(sessionId);
  if (!session) return nullptr;
  if (!session->IsServerListed()) {
    if (!session->IsRelayed()) return nullptr;
    if (loadSessionProperties(session)) return std::make_shared<VisioMessage>(kSessionReady);
    ZENLOG(ZEN_LOG_ERROR, "Unable to get session properties, server lost?");
    return nullptr;
  }
  // A client already in a session is not told of a further call, and the properties of the running
  // call are not overwritten by those of the new one.
  if (sessionSystem->IsInSession()) return nullptr;
  if (!loadSessionProperties(session)) {
    ZENLOG(ZEN_LOG_ERROR, "loadSessionProperties failed when called");
    return nullptr;
  }
  return incomingCall(session);
}

// Id 0 names no session, so its end is told without the check for repeats. A session still known
// counts as ended only if the server lists it and it was joined once or no session is active.
// Presence is cleared in each case, even when no message results.
std::shared_ptr<VisioMessage> VisioClientPrivate::sessionClosed(uint32_t sessionId) {
  std::shared_ptr<VisioMessage> message;
  if (sessionId == 0) {
    message = std::make_shared<VisioMessage>(kCallEnded);
  } else {
    QZSessionManager& sessions = sessionSystem->GetSessionManager();
    const std::shared_ptr<QZSession> session = sessions.GetSession(sessionId);
    if (!session) {
      message = callEnded(sessionId);
    } else if (session->IsServerListed() && (session->IsJoinedOnce() || !sessions.GetActiveSession())) {
      message = callEnded(sessionId);
    }
  }
  clearPresence();
  return message;
}

// Expects the session's properties to be loaded already, as sessionCreated() does. It rebuilds the
// presence from the session's users, then describes the caller from the contact list, else from
// those users, else by the login alone.
std::shared_ptr<VisioMessage> VisioClientPrivate::incomingCall(const std::shared_ptr<QZSession>& session) {
  clearPresence();
  std::vector<std::shared_ptr<QZUser>> users;
  {
    QZSessionUsers& listed = session->ReloadUsers();
    const QZSessionUsers::iterator last = listed.end();
    for (QZSessionUsers::iterator user = listed.begin(); user != last; ++user) {
      if (user->second) users.push_back(user->second);
    }
  }
  {
    std::lock_guard<std::mutex> guard(presenceLock);
    // emplace() keeps the first entry for an id listed twice. The caller's own entry is set to
    // present further down, whatever the list says.
    for (const std::shared_ptr<QZUser>& user : users) presence.emplace(user->GetId(), user->GetPresent() != 0);
  }

  // The session's name serves as the caller's login: it is looked up as one among the contacts and
  // compared with the users' logins.
  const std::string caller = session->GetName().toUtf8();
  VisioContact record;
  record.status = 0;
  if (const std::shared_ptr<QZContact> contact = sessionSystem->GetContactManager().GetContactByLogin(caller, false)) {
    // Always fresh: the caller may have changed it since it was loaded.
    contact->ClearProfile();
    record = makeVisioContact(contact, nullptr);
    setPresence(contact->GetId(), true);
  } else {
    const auto user = std::find_if(users.begin(), users.end(), [&](const std::shared_ptr<QZUser>& candidate) {
      return candidate->GetLogin() == caller;
    });
    if (user != users.end()) {
      record.login = caller;
      // Marks a caller who is not in the contact list, so that no contact status is claimed for
      // them; the last fallback below uses the same value.
      record.status = -1;
      fillContactFromProfile((*user)->GetProfile(), record);
      setPresence((*user)->GetId(), true);
    }
  }
  if (record.login.empty()) {
    record.login = caller;
    record.name = caller;
    record.status = -1;
    record.twilio = false;
  }
  // Set before the message is returned, so the session to join is already in place when the
  // application reacts to the call.
  sessionSystem->GetSessionManager().SetSessionToJoin(session);
  return std::make_shared<ContactMessage>(kIncomingCall, record);
}
