/*
 * Forwards calls to the VisioClient singleton and keeps it from being destroyed while one is
 * running or a buffer region is held. Most methods pass a lambda to call, which counts a use, runs
 * the lambda and ends the use; lockRegion and unlockRegion stretch a use over the time between
 * lock and unlock. destroyInstance closes the adapter, waits for the count to reach 0 and then
 * destroys the singleton. m_lock guards the count and the flags and is free while the client
 * works, so calls can overlap.
 */
#include "VisioClientAdapter.h"

#include "VisioClient.h"

#include <type_traits>

// Must stay above its users: the auto return type is known only once the body has been seen. After
// the close Result() makes the answer: false, 0, a null message or, for void, nothing. An
// exception from the operation still ends the use through Release; a use left counted would keep
// destroyInstance waiting forever.
template <typename Operation>
auto VisioClientAdapter::call(Operation operation) {
  using Result = std::invoke_result_t<Operation, VisioClient&>;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Not made again once closed: what the call would have told, it answers as a failure or an empty value.
    if (m_closed) return Result();
    // Counted in the same locked section as the closed check: with a gap between them,
    // destroyInstance could see 0 uses and destroy the client under this call.
    ++m_uses;
  }
  struct Release {
    VisioClientAdapter& adapter;
    ~Release() { adapter.endUse(); }
  } release{*this};
  return operation(*VisioClient::getInstance());
}

// A region with data is held by a use of its own. From 0, call counts 1, beginUse makes it 2, and
// the end of call leaves 1 until unlockRegion brings it back to 0. Such a region therefore needs
// exactly one unlock.
LockableBufferData VisioClientAdapter::lockRegion(const std::function<LockableBufferData(VisioClient&)>& lock) {
  LockableBufferData region = call([&](VisioClient& client) {
    LockableBufferData locked = lock(client);
    // Counted before the call's own use ends, so that the facade cannot go while the region is held.
    if (locked.data) beginUse();
    return locked;
  });
  return region;
}

void VisioClientAdapter::unlockRegion(const LockableBufferData& region,
                                      const std::function<void(VisioClient&)>& unlock) {
  // No data means that no use was kept, so the unlock goes as an ordinary call and is skipped
  // after the close.
  if (!region.data) return call(unlock);
  // A region locked before the close is given back to the facade, which waits for it, and ends its use.
  unlock(*VisioClient::getInstance());
  // Comes last, since destroyInstance may go on as soon as the count reaches 0.
  endUse();
}

// Does not look at m_closed: the caller already has a use, so the count is at least 1 and
// destroyInstance cannot have passed its wait.
void VisioClientAdapter::beginUse() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_uses;
}

// Wakes destroyInstance only at 0; ending one of two uses leaves it waiting. Must match one
// counted use.
void VisioClientAdapter::endUse() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (--m_uses == 0) m_unused.notify_all();
}

bool VisioClientAdapter::isSessionCut() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sessionCut;
}

// Goes without call, because it raises the flag in the same locked section and asks
// existingInstance, which can give null. m_lock is free during a connect or login, so the cut gets
// through while one is in progress. After the close it does nothing.
void VisioClientAdapter::interruptSession() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    m_sessionCut = true;
    ++m_uses;
  }
  struct Release {
    VisioClientAdapter& adapter;
    ~Release() { adapter.endUse(); }
  } release{*this};
  // A facade not made yet has no session to cut; connect and login are refused here.
  if (VisioClient* client = VisioClient::existingInstance()) client->interruptSession();
}

// Closing comes first, so that new calls cannot keep the count above 0; the wait frees m_lock,
// which endUse needs. Must not be called from within an operation or by a thread still holding a
// region, as it would wait for itself.
void VisioClientAdapter::destroyInstance() {
  {
    std::unique_lock<std::mutex> guard(m_lock);
    m_closed = true;
    // The calls in progress and the regions held (a frame or samples being copied) end on their own, soon.
    m_unused.wait(guard, [this] { return m_uses == 0; });
  }
  VisioClient::destroyInstance();
}

void VisioClientAdapter::init() {
  return call([&](VisioClient& client) { return client.init(); });
}

// Capturing by reference is enough here and below: call runs the lambda before it returns.
void VisioClientAdapter::setDirectory(const std::string& folder) {
  return call([&](VisioClient& client) { return client.setDirectory(folder); });
}

void VisioClientAdapter::setServer(const std::string& host, uint16_t port) {
  return call([&](VisioClient& client) { return client.setServer(host, port); });
}

void VisioClientAdapter::setLocalMediaPort(uint16_t port) {
  return call([&](VisioClient& client) { return client.setLocalMediaPort(port); });
}

void VisioClientAdapter::setStunPort(uint16_t port) {
  return call([&](VisioClient& client) { return client.setStunPort(port); });
}

void VisioClientAdapter::setWhiteboardPort(uint16_t port) {
  return call([&](VisioClient& client) { return client.setWhiteboardPort(port); });
}

void VisioClientAdapter::setWhiteboardEnabled(bool enabled) {
  return call([&](VisioClient& client) { return client.setWhiteboardEnabled(enabled); });
}

// Fails without reaching the client after interruptSession, as login does. No method here lifts
// the cut; disconnect and hangUp do not check it.
bool VisioClientAdapter::connect() {
  if (isSessionCut()) return false;
  return call([&](VisioClient& client) { return client.connect(); });
}

bool VisioClientAdapter::stopQZLib() {
  return call([&](VisioClient& client) { return client.stopQZLib(); });
}

bool VisioClientAdapter::login(const std::string& login, const std::string& password) {
  if (isSessionCut()) return false;
  return call([&](VisioClient& client) { return client.login(login, password); });
}

bool VisioClientAdapter::disconnect(bool force) {
  return call([&](VisioClient& client) { return client.disconnect(force); });
}

bool VisioClientAdapter::hangUp(bool force) {
  return call([&](VisioClient& client) { return client.hangUp(force); });
}

bool VisioClientAdapter::getContacts(std::vector<VisioContact>& contacts) {
  return call([&](VisioClient& client) { return client.getContacts(contacts); });
}

bool VisioClientAdapter::callUser(const std::string& login) {
  return call([&](VisioClient& client) { return client.callUser(login); });
}

bool VisioClientAdapter::callUsers(const std::vector<std::string>& logins) {
  return call([&](VisioClient& client) { return client.callUsers(logins); });
}

bool VisioClientAdapter::canCall() {
  return call([&](VisioClient& client) { return client.canCall(); });
}

bool VisioClientAdapter::joinQZLib() {
  return call([&](VisioClient& client) { return client.joinQZLib(); });
}

bool VisioClientAdapter::joinMCU() {
  return call([&](VisioClient& client) { return client.joinMCU(); });
}

bool VisioClientAdapter::leaveMCU() {
  return call([&](VisioClient& client) { return client.leaveMCU(); });
}

bool VisioClientAdapter::joinWhiteboard() {
  return call([&](VisioClient& client) { return client.joinWhiteboard(); });
}

bool VisioClientAdapter::leaveWhiteboard() {
  return call([&](VisioClient& client) { return client.leaveWhiteboard(); });
}

uint32_t VisioClientAdapter::getWhiteboardId() {
  return call([&](VisioClient& client) { return client.getWhiteboardId(); });
}

uint8_t VisioClientAdapter::getMaxVideos() {
  return call([&](VisioClient& client) { return client.getMaxVideos(); });
}

uint8_t VisioClientAdapter::getParticipantCount() {
  return call([&](VisioClient& client) { return client.getParticipantCount(); });
}

uint64_t VisioClientAdapter::getVideoFrameSize() {
  return call([&](VisioClient& client) { return client.getVideoFrameSize(); });
}

uint8_t VisioClientAdapter::getVideoFps() {
  return call([&](VisioClient& client) { return client.getVideoFps(); });
}

// Width and height are two separate calls: if the close falls between them, the first can be 640
// and the second 0.
uint16_t VisioClientAdapter::getVideoWidth() {
  return call([&](VisioClient& client) { return client.getVideoWidth(); });
}

uint16_t VisioClientAdapter::getVideoHeight() {
  return call([&](VisioClient& client) { return client.getVideoHeight(); });
}

bool VisioClientAdapter::setVideoInputFormat(int32_t format) {
  return call([&](VisioClient& client) { return client.setVideoInputFormat(format); });
}

bool VisioClientAdapter::setVideoOutputFormat(int32_t format) {
  return call([&](VisioClient& client) { return client.setVideoOutputFormat(format); });
}

bool VisioClientAdapter::setAudioInputFormat(int32_t format) {
  return call([&](VisioClient& client) { return client.setAudioInputFormat(format); });
}

bool VisioClientAdapter::setAudioOutputFormat(int32_t format) {
  return call([&](VisioClient& client) { return client.setAudioOutputFormat(format); });
}

void VisioClientAdapter::setAudioInputRate(int32_t rate) {
  return call([&](VisioClient& client) { return client.setAudioInputRate(rate); });
}

void VisioClientAdapter::setAudioOutputRate(int32_t rate) {
  return call([&](VisioClient& client) { return client.setAudioOutputRate(rate); });
}

bool VisioClientAdapter::setAudioMuted(bool muted) {
  return call([&](VisioClient& client) { return client.setAudioMuted(muted); });
}

// Null after the close, so the caller has to test the pointer before using it.
std::shared_ptr<VisioMessage> VisioClientAdapter::getMessage() {
  return call([&](VisioClient& client) { return client.getMessage(); });
}

bool VisioClientAdapter::setVideo(int32_t position, const std::string& login) {
  return call([&](VisioClient& client) { return client.setVideo(position, login); });
}

bool VisioClientAdapter::unsetVideo(int32_t position) {
  return call([&](VisioClient& client) { return client.unsetVideo(position); });
}

// Gives 0 after the close, the value that the SendImage request takes as not sent.
int32_t VisioClientAdapter::sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId) {
  return call([&](VisioClient& client) { return client.sendImage(data, size, whiteboardId); });
}

LockableBufferData VisioClientAdapter::lockInputVideo(uint64_t size) {
  return lockRegion([&](VisioClient& client) { return client.lockInputVideo(size); });
}

void VisioClientAdapter::unlockInputVideo(const LockableBufferData& frame) {
  unlockRegion(frame, [&](VisioClient& client) { client.unlockInputVideo(frame); });
}

LockableBufferData VisioClientAdapter::lockOutputVideo(int32_t position) {
  return lockRegion([&](VisioClient& client) { return client.lockOutputVideo(position); });
}

void VisioClientAdapter::unlockOutputVideo(int32_t position, const LockableBufferData& frame) {
  unlockRegion(frame, [&](VisioClient& client) { client.unlockOutputVideo(position, frame); });
}

LockableBufferData VisioClientAdapter::lockInputAudio(uint64_t size) {
  return lockRegion([&](VisioClient& client) { return client.lockInputAudio(size); });
}

void VisioClientAdapter::unlockInputAudio(const LockableBufferData& samples) {
  unlockRegion(samples, [&](VisioClient& client) { client.unlockInputAudio(samples); });
}

LockableBufferData VisioClientAdapter::lockOutputAudio(uint64_t size) {
  return lockRegion([&](VisioClient& client) { return client.lockOutputAudio(size); });
}

void VisioClientAdapter::unlockOutputAudio(const LockableBufferData& samples) {
  unlockRegion(samples, [&](VisioClient& client) { client.unlockOutputAudio(samples); });
}

// After the close this answers false, as if the input were free, yet a lockInputVideo that follows
// gives an empty region. The region's data is what tells whether there is room to write to.
bool VisioClientAdapter::isVideoInputBusy() {
  return call([&](VisioClient& client) { return client.isVideoInputBusy(); });
}

bool VisioClientAdapter::isAudioInputBusy() {
  return call([&](VisioClient& client) { return client.isAudioInputBusy(); });
}

void VisioClientAdapter::logStats() {
  return call([&](VisioClient& client) { return client.logStats(); });
}
