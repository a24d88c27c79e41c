/*
 * Stands in for the conference client in tests: operations record themselves, run a hook if the
 * test set one, and answer from a shared set of scripted results. Calls go through enter, or
 * through enterQuietly where logging would flood the record, except the unlock operations, which
 * go straight to their buffer. One mutex guards results, hooks, messages, log and images, and it
 * is released while a hook runs, so a hook can block or call back into the fake. The media buffers
 * are used outside that mutex.
 */
#include "FakeVisioClient.h"

#include <algorithm>

namespace testing_support {

namespace {

std::string text(bool value) { return value ? "true" : "false"; }

// With kVideoPositions at 4, positions 0 to 3 pass; -1 and 4 do not. It guards the indexing of
// outputVideoBuffers.
bool isVideoPosition(int32_t position) { return position >= 0 && position < FakeVisioClient::kVideoPositions; }

}  // namespace

FakeVisioClient::FakeVisioClient() {
  // The flag is true for the two audio buffers alone, which work in stream mode, and false for
  // video.
  inputVideoBuffer.reset(false, LockableBuffer::kDefaultCapacity);
  for (LockableBuffer& buffer : outputVideoBuffers) buffer.reset(false, LockableBuffer::kDefaultCapacity);
  inputAudioBuffer.reset(true, LockableBuffer::kDefaultCapacity);
  outputAudioBuffer.reset(true, LockableBuffer::kDefaultCapacity);
}

// The change runs with the mutex held, so several fields switch together as seen by other threads.
// It must not call the fake's own methods: the mutex is not recursive.
void FakeVisioClient::script(const std::function<void(FakeVisioResults&)>& change) {
  std::lock_guard<std::mutex> guard(lock);
  change(results);
}

// Replaces any earlier hook of that name. An empty hook turns it off, since enterQuietly tests it
// before calling. A run already under way keeps its own copy.
void FakeVisioClient::setHook(const std::string& operation, Hook hook) {
  std::lock_guard<std::mutex> guard(lock);
  hooks[operation] = std::move(hook);
}

void FakeVisioClient::pushMessage(std::shared_ptr<VisioMessage> message) {
  std::lock_guard<std::mutex> guard(lock);
  messages.push_back(std::move(message));
}

size_t FakeVisioClient::pendingMessages() const {
  std::lock_guard<std::mutex> guard(lock);
  return messages.size();
}

std::vector<FakeVisioCall> FakeVisioClient::calls() const {
  std::lock_guard<std::mutex> guard(lock);
  return log;
}

std::vector<std::string> FakeVisioClient::operations() const {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<std::string> names;
  for (const FakeVisioCall& call : log) names.push_back(call.operation);
  return names;
}

// Matches the exact name. Operations that go through enterQuietly, such as getMessage, count 0
// however often they ran.
size_t FakeVisioClient::count(const std::string& operation) const {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const FakeVisioCall& call) { return call.operation == operation; }));
}

// Empties the log only; sent images, queued messages, hooks and results stay.
void FakeVisioClient::clearCalls() {
  std::lock_guard<std::mutex> guard(lock);
  log.clear();
}

std::vector<std::vector<uint8_t>> FakeVisioClient::sentImages() const {
  std::lock_guard<std::mutex> guard(lock);
  return images;
}

// The call is logged before its hook runs, so a test can see a call whose hook is still blocked or
// has thrown. The inner block releases the mutex, which enterQuietly takes again.
FakeVisioResults FakeVisioClient::enter(const std::string& operation, std::vector<std::string> arguments) {
  {
    std::lock_guard<std::mutex> guard(lock);
    log.push_back({operation, std::move(arguments)});
  }
  return enterQuietly(operation);
}

FakeVisioResults FakeVisioClient::enterQuietly(const std::string& operation) {
  Hook hook;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto found = hooks.find(operation);
    // Copied out so that it can run without the mutex, even if another thread replaces the entry
    // meanwhile.
    if (found != hooks.end()) hook = found->second;
  }
  // An exception from the hook leaves through the calling operation, which then gives no answer.
  if (hook) hook();
  // The results are copied after the hook, so a hook that calls script changes the answer of the
  // very call it runs in.
  std::lock_guard<std::mutex> guard(lock);
  return results;
}

void FakeVisioClient::destroyInstance() { enter("destroyInstance"); }

void FakeVisioClient::init() { enter("init"); }

void FakeVisioClient::setDirectory(const std::string& folder) { enter("setDirectory", {folder}); }

void FakeVisioClient::setServer(const std::string& host, uint16_t port) {
  enter("setServer", {host, std::to_string(port)});
}

void FakeVisioClient::setLocalMediaPort(uint16_t port) { enter("setLocalMediaPort", {std::to_string(port)}); }

void FakeVisioClient::setStunPort(uint16_t port) { enter("setStunPort", {std::to_string(port)}); }

void FakeVisioClient::setWhiteboardPort(uint16_t port) { enter("setWhiteboardPort", {std::to_string(port)}); }

void FakeVisioClient::setWhiteboardEnabled(bool enabled) { enter("setWhiteboardEnabled", {text(enabled)}); }

bool FakeVisioClient::connect() { return enter("connect").connect; }

bool FakeVisioClient::stopQZLib() { return enter("stopQZLib").stopQZLib; }

void FakeVisioClient::interruptSession() { enter("interruptSession"); }

bool FakeVisioClient::login(const std::string& login, const std::string& password) {
  return enter("login", {login, password}).login;
}

bool FakeVisioClient::disconnect(bool force) { return enter("disconnect", {text(force)}).disconnect; }

bool FakeVisioClient::hangUp(bool force) { return enter("hangUp", {text(force)}).hangUp; }

bool FakeVisioClient::getContacts(std::vector<VisioContact>& contacts) {
  const FakeVisioResults answer = enter("getContacts");
  // Appends after whatever the caller's vector holds, and does so even when the scripted answer is
  // false.
  contacts.insert(contacts.end(), answer.contacts.begin(), answer.contacts.end());
  return answer.getContacts;
}

bool FakeVisioClient::callUser(const std::string& login) { return enter("callUser", {login}).callUser; }

// Each login becomes one argument of the log entry, so an empty list logs a call without
// arguments.
bool FakeVisioClient::callUsers(const std::vector<std::string>& logins) { return enter("callUsers", logins).callUsers; }

bool FakeVisioClient::canCall() { return enter("canCall").canCall; }

bool FakeVisioClient::joinQZLib() { return enter("joinQZLib").joinQZLib; }

bool FakeVisioClient::joinMCU() { return enter("joinMCU").joinMCU; }

bool FakeVisioClient::leaveMCU() { return enter("leaveMCU").leaveMCU; }

bool FakeVisioClient::joinWhiteboard() { return enter("joinWhiteboard").joinWhiteboard; }

bool FakeVisioClient::leaveWhiteboard() { return enter("leaveWhiteboard").leaveWhiteboard; }

uint32_t FakeVisioClient::getWhiteboardId() { return enter("getWhiteboardId").whiteboardId; }

uint8_t FakeVisioClient::getMaxVideos() { return enter("getMaxVideos").maxVideos; }

uint8_t FakeVisioClient::getParticipantCount() { return enter("getParticipantCount").participantCount; }

uint64_t FakeVisioClient::getVideoFrameSize() { return enter("getVideoFrameSize").videoFrameSize; }

uint8_t FakeVisioClient::getVideoFps() { return enter("getVideoFps").videoFps; }

uint16_t FakeVisioClient::getVideoWidth() { return enter("getVideoWidth").videoWidth; }

uint16_t FakeVisioClient::getVideoHeight() { return enter("getVideoHeight").videoHeight; }

// The answer is fixed at true here and in the other format setters and setAudioMuted; results has
// no field for them, so a test can make them fail only by a throwing hook.
bool FakeVisioClient::setVideoInputFormat(int32_t format) {
  enter("setVideoInputFormat", {std::to_string(format)});
  return true;
}

bool FakeVisioClient::setVideoOutputFormat(int32_t format) {
  enter("setVideoOutputFormat", {std::to_string(format)});
  return true;
}

bool FakeVisioClient::setAudioInputFormat(int32_t format) {
  enter("setAudioInputFormat", {std::to_string(format)});
  return true;
}

bool FakeVisioClient::setAudioOutputFormat(int32_t format) {
  enter("setAudioOutputFormat", {std::to_string(format)});
  return true;
}

void FakeVisioClient::setAudioInputRate(int32_t rate) { enter("setAudioInputRate", {std::to_string(rate)}); }

void FakeVisioClient::setAudioOutputRate(int32_t rate) { enter("setAudioOutputRate", {std::to_string(rate)}); }

bool FakeVisioClient::setAudioMuted(bool muted) {
  enter("setAudioMuted", {text(muted)});
  return true;
}

std::shared_ptr<VisioMessage> FakeVisioClient::getMessage() {
  // Runs before the mutex is taken and the queue is looked at, so a message pushed by the hook can
  // be returned by this same call.
  enterQuietly("getMessage");
  std::lock_guard<std::mutex> guard(lock);
  // An empty queue gives null at once, without waiting.
  if (messages.empty()) return nullptr;
  std::shared_ptr<VisioMessage> message = std::move(messages.front());
  messages.pop_front();
  return message;
}

bool FakeVisioClient::setVideo(int32_t position, const std::string& login) {
  return enter("setVideo", {std::to_string(position), login}).setVideo;
}

bool FakeVisioClient::unsetVideo(int32_t position) {
  return enter("unsetVideo", {std::to_string(position)}).unsetVideo;
}

int32_t FakeVisioClient::sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId) {
  {
    std::lock_guard<std::mutex> guard(lock);
    // Stored before the hook runs, so the image is kept even if the hook throws. Null data adds an
    // empty entry whatever the size, keeping one entry per call.
    images.push_back(data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>());
  }
  return enter("sendImage", {std::to_string(size), std::to_string(whiteboardId)}).sendImage;
}

LockableBufferData FakeVisioClient::lockInputVideo(uint64_t size) {
  enterQuietly("lockInputVideo");
  // The buffer is locked after enterQuietly has released the mutex, so a wait here would not stop
  // the test from using the fake.
  return inputVideoBuffer.lock(size, true);
}

void FakeVisioClient::unlockInputVideo(const LockableBufferData& frame) {
  // A frame without data holds nothing to release and is not passed to the buffer.
  if (frame.data) inputVideoBuffer.unlock(frame);
}

LockableBufferData FakeVisioClient::lockOutputVideo(int32_t position) {
  enterQuietly("lockOutputVideo");
  // Checked after the hook, so the hook runs for a bad position too; the caller then gets a
  // default frame and no buffer is touched.
  if (!isVideoPosition(position)) return {};
  return outputVideoBuffers[position].lock(0, false);
}

void FakeVisioClient::unlockOutputVideo(int32_t position, const LockableBufferData& frame) {
  if (frame.data && isVideoPosition(position)) outputVideoBuffers[position].unlock(frame);
}

LockableBufferData FakeVisioClient::lockInputAudio(uint64_t size) {
  enterQuietly("lockInputAudio");
  return inputAudioBuffer.lock(size, true);
}

void FakeVisioClient::unlockInputAudio(const LockableBufferData& samples) {
  if (samples.data) inputAudioBuffer.unlock(samples);
}

LockableBufferData FakeVisioClient::lockOutputAudio(uint64_t size) {
  enterQuietly("lockOutputAudio");
  return outputAudioBuffer.lock(size, false);
}

void FakeVisioClient::unlockOutputAudio(const LockableBufferData& samples) {
  if (samples.data) outputAudioBuffer.unlock(samples);
}

bool FakeVisioClient::isVideoInputBusy() { return enterQuietly("isVideoInputBusy").videoInputBusy; }

bool FakeVisioClient::isAudioInputBusy() { return enterQuietly("isAudioInputBusy").audioInputBusy; }

void FakeVisioClient::logStats() { enter("logStats"); }

}  // namespace testing_support
