/*
 * Plays both sides of a media filter: the interface methods run on the caller's thread, while all
 * the listener hears is queued by post and handed over by deliverLoop on one other thread, one
 * delivery at a time in posting order. The queue, the script, the flags and the record of calls
 * are shared under lock. That mutex is not recursive and record and post take it themselves, so
 * methods call them before taking it or after releasing it. listenerLock guards the listener
 * pointer alone and is taken only while the caller does not hold lock.
 */
#include "FakeNetworkFilter.h"

#include "BitmapHeader.h"
#include "WaveFormat.h"

#include <algorithm>
#include <memory>

// The thread may run before this constructor returns. That works because deliverer is the last
// member declared, so the mutexes, the queue and the flags it reads are already built.
FakeNetworkFilter::FakeNetworkFilter() : deliverer([this] { deliverLoop(); }) {}

// Deliveries still queued are made before the join returns, because deliverLoop leaves only on an
// empty queue. A listener that is still set must therefore outlive this destructor, or be cleared
// with SetListener(nullptr) first.
FakeNetworkFilter::~FakeNetworkFilter() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  changed.notify_all();
  deliverer.join();
}

void FakeNetworkFilter::setStartListeningResult(bool result) {
  std::lock_guard<std::mutex> guard(lock);
  startListeningResult = result;
}

void FakeNetworkFilter::setConnectResult(bool result) {
  std::lock_guard<std::mutex> guard(lock);
  connectResult = result;
}

// Replaces whatever is left of an earlier script instead of adding to it.
void FakeNetworkFilter::setWaitConnectionResults(std::vector<bool> results) {
  std::lock_guard<std::mutex> guard(lock);
  waitConnectionResults.assign(results.begin(), results.end());
}

void FakeNetworkFilter::setLoopback(bool enabled, uint8_t videoPosition) {
  std::lock_guard<std::mutex> guard(lock);
  loopback = enabled;
  loopbackPosition = videoPosition;
}

std::vector<FakeFilterCall> FakeNetworkFilter::calls() const {
  std::lock_guard<std::mutex> guard(lock);
  return recorded;
}

std::vector<std::string> FakeNetworkFilter::callNames() const {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<std::string> names;
  for (const FakeFilterCall& call : recorded) names.push_back(call.name);
  return names;
}

// The format is captured by value, since the caller's object may be gone by the time the delivery
// thread runs the call.
void FakeNetworkFilter::announceAudioStream(const WaveFormat& format) {
  post([format](NetworkFilterListener& target) { target.onAudioStream(format); });
}

void FakeNetworkFilter::announceVideoStream(uint8_t position, const BitmapHeader& header) {
  post([position, header](NetworkFilterListener& target) { target.onVideoStream(position, header); });
}

void FakeNetworkFilter::reportUserStatus(const std::string& login, bool present) {
  post([login, present](NetworkFilterListener& target) { target.onUserStatus(login, present); });
}

// Returns false when the timeout passes first. An empty queue is not enough: the last delivery is
// popped before its call runs, and delivering covers that span. Called from a listener callback it
// could only time out, as the delivery in progress would be its own.
bool FakeNetworkFilter::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [this] { return deliveries.empty() && !delivering; });
}

void FakeNetworkFilter::record(std::string name, std::string arguments, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> guard(lock);
  recorded.push_back(FakeFilterCall{std::move(name), std::move(arguments), std::move(bytes)});
}

void FakeNetworkFilter::post(Delivery delivery) {
  {
    std::lock_guard<std::mutex> guard(lock);
    deliveries.push_back(std::move(delivery));
  }
  // The delivery thread and callers of waitIdle wait on the same condition variable, so waking a
  // single waiter could pick one that has no use for the news and leave the delivery unmade.
  changed.notify_all();
}

void FakeNetworkFilter::deliverLoop() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    changed.wait(guard, [this] { return stopping || !deliveries.empty(); });
    // The queue decides, not stopping: with two deliveries queued at shutdown, both are made and
    // the third pass returns.
    if (deliveries.empty()) return;
    Delivery delivery = std::move(deliveries.front());
    deliveries.pop_front();
    // Set under the same lock as the pop, so waitIdle never sees an empty queue with the popped
    // delivery unaccounted for.
    delivering = true;
    // Released so that a callback can call methods that take lock, such as SendAudio, and other
    // threads can go on recording and posting. SetListener is the exception: called from a
    // callback it would wait for the listenerLock its own thread holds.
    guard.unlock();
    {
      std::lock_guard<std::mutex> calling(listenerLock);
      // The listener is looked up at delivery time, not when posting: one set in between still
      // gets the call, and with none the delivery is dropped but counts as done for waitIdle.
      if (listener) delivery(*listener);
    }
    guard.lock();
    delivering = false;
    changed.notify_all();
  }
}

ResultCode FakeNetworkFilter::SetLogin(const std::string& login) {
  record("SetLogin", login);
  return S_OK;
}

// Only the name is recorded, so the password does not appear among the arguments.
ResultCode FakeNetworkFilter::SetPassword(const std::string&) {
  record("SetPassword");
  return S_OK;
}

ResultCode FakeNetworkFilter::SetSessionId(uint32_t sessionId) {
  record("SetSessionId", std::to_string(sessionId));
  return S_OK;
}

void FakeNetworkFilter::SetAddress(const ZenInet& address, uint16_t port, bool isPublic) {
  record("SetAddress", address.toString() + " " + std::to_string(port) + (isPublic ? " public" : " private"));
}

ResultCode FakeNetworkFilter::SetRootCertificate(const std::string& path) {
  record("SetRootCertificate", path);
  return S_OK;
}

ResultCode FakeNetworkFilter::SetCertificate(const std::string& certificatePath, const std::string& keyPath) {
  record("SetCertificate", certificatePath + " " + keyPath);
  return S_OK;
}

ResultCode FakeNetworkFilter::UseDTLS(bool enabled) {
  record("UseDTLS", enabled ? "true" : "false");
  return S_OK;
}

ResultCode FakeNetworkFilter::SetPlainUdpFallback(bool allowed) {
  record("SetPlainUdpFallback", allowed ? "true" : "false");
  return S_OK;
}

// Unlike the other interface methods this one is not recorded, so reading the error does not
// disturb an expected list of calls.
std::string FakeNetworkFilter::GetConnectionError() {
  std::lock_guard<std::mutex> guard(lock);
  return connectionError;
}

void FakeNetworkFilter::setConnectionError(std::string error) {
  std::lock_guard<std::mutex> guard(lock);
  connectionError = std::move(error);
}

bool FakeNetworkFilter::SetLocalPort(uint16_t port) {
  record("SetLocalPort", std::to_string(port));
  return true;
}

CMediaType* FakeNetworkFilter::GetAudioInputMediaType() {
  record("GetAudioInputMediaType");
  return &audioInputType;
}

CMediaType* FakeNetworkFilter::GetVideoInputMediaType() {
  record("GetVideoInputMediaType");
  return &videoInputType;
}

bool FakeNetworkFilter::Connect() {
  record("Connect");
  std::lock_guard<std::mutex> guard(lock);
  // A scripted failure also clears an earlier connection. IsConnected follows Connect and
  // Disconnect alone; WaitConnection leaves it as it is.
  connected = connectResult;
  return connectResult;
}

bool FakeNetworkFilter::WaitConnection() {
  record("WaitConnection");
  std::lock_guard<std::mutex> guard(lock);
  if (waitConnectionResults.empty()) return true;
  const bool result = waitConnectionResults.front();
  waitConnectionResults.pop_front();
  return result;
}

bool FakeNetworkFilter::SetNumVideo(uint32_t count) {
  record("SetNumVideo", std::to_string(count));
  return true;
}

bool FakeNetworkFilter::SetVideo(uint32_t port, const std::string& login) {
  record("SetVideo", std::to_string(port) + " " + login);
  return true;
}

bool FakeNetworkFilter::UnsetVideo(uint32_t port) {
  record("UnsetVideo", std::to_string(port));
  return true;
}

// The frame is copied before returning, so the caller may reuse its buffer at once. One copy goes
// to the record, and with loopback on the other moves into the delivery.
void FakeNetworkFilter::SendAudio(const uint8_t* data, uint32_t length, bool speech) {
  std::vector<uint8_t> bytes(data, data + length);
  record("SendAudio", speech ? "speech" : "silence", bytes);
  bool echo = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    echo = loopback;
  }
  // Tested after the block has released lock, because post takes it again.
  if (!echo) return;
  post([bytes = std::move(bytes), speech](NetworkFilterListener& target) {
    // A buffer of its own, freed right after the call, as a pin's buffer is overwritten.
    auto received = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), received.get());
    target.onReceiveAudioBuffer(received.get(), static_cast<int32_t>(bytes.size()), speech);
  });
}

void FakeNetworkFilter::SendVideo(const uint8_t* data, uint32_t length, bool keyFrame) {
  std::vector<uint8_t> bytes(data, data + length);
  record("SendVideo", keyFrame ? "key" : "delta", bytes);
  uint8_t position = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!loopback) return;
    // Read together with loopback under one lock, so both come from the same setLoopback call. The
    // position travels with the frame: a later change does not move frames already queued.
    position = loopbackPosition;
  }
  post([bytes = std::move(bytes), keyFrame, position](NetworkFilterListener& target) {
    auto received = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), received.get());
    target.onReceiveVideoBuffer(position, received.get(), static_cast<int32_t>(bytes.size()), keyFrame);
  });
}

bool FakeNetworkFilter::Disconnect() {
  record("Disconnect");
  std::lock_guard<std::mutex> guard(lock);
  connected = false;
  return true;
}

void FakeNetworkFilter::Interrupt() { record("Interrupt"); }

bool FakeNetworkFilter::StartListening() {
  record("StartListening");
  std::lock_guard<std::mutex> guard(lock);
  return startListeningResult;
}

bool FakeNetworkFilter::StopListening() {
  record("StopListening");
  return true;
}

bool FakeNetworkFilter::IsConnected() {
  record("IsConnected");
  std::lock_guard<std::mutex> guard(lock);
  return connected;
}

ResultCode FakeNetworkFilter::UseMCU(bool mode) {
  record("UseMCU", mode ? "true" : "false");
  std::lock_guard<std::mutex> guard(lock);
  serverMode = mode;
  return S_OK;
}

bool FakeNetworkFilter::GetUseMCU() {
  record("GetUseMCU");
  std::lock_guard<std::mutex> guard(lock);
  return serverMode;
}

ResultCode FakeNetworkFilter::Mute(bool muted) {
  record("Mute", muted ? "true" : "false");
  return S_OK;
}

ResultCode FakeNetworkFilter::EnableMuteControl(bool enabled) {
  record("EnableMuteControl", enabled ? "true" : "false");
  return S_OK;
}

// Waits for a callback in progress, so once this returns the previous listener gets no further
// calls and may be destroyed.
void FakeNetworkFilter::SetListener(NetworkFilterListener* target) {
  record("SetListener", target ? "listener" : "none");
  std::lock_guard<std::mutex> calling(listenerLock);
  listener = target;
}
