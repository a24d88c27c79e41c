/*
 * Plays out scripted telephone calls. connect records itself, takes the next script and posts the
 * tellings it calls for to the main loop; each telling checks the shared Calls state before it
 * reaches the delegate. A call stays in the active list until its last telling (failed or
 * disconnected) removes it, so a call gets at most one of these. Scripts and the call log belong
 * to the process and have their own lock, while each device guards its token and its calls
 * separately.
 */
#include "TelephonySdk.h"

#include "MainLoop.h"
#include "PlatformLog.h"

#include <algorithm>
#include <sstream>

namespace platform {
namespace {

// Guards the scripts and the call log, which all devices share.
std::mutex scriptLock;
std::deque<TelephonyScript> scripts;
std::vector<std::string> callLog;

}  // namespace

std::string TelephonyDevice::version() { return "1.0.0-standin"; }

void TelephonyDevice::scriptConnect(TelephonyScript script) {
  std::lock_guard guard(scriptLock);
  scripts.push_back(std::move(script));
}

std::vector<std::string> TelephonyDevice::recordedCalls() {
  std::lock_guard guard(scriptLock);
  return callLog;
}

void TelephonyDevice::clearScriptsAndCalls() {
  std::lock_guard guard(scriptLock);
  scripts.clear();
  callLog.clear();
}

void TelephonyDevice::record(const std::string& call) {
  writeLog("Telephony: " + call);
  std::lock_guard guard(scriptLock);
  callLog.push_back(call);
}

TelephonyDevice::TelephonyDevice(std::string token, std::shared_ptr<TelephonyDelegate> delegate)
    : token(std::move(token)), deviceDelegate(std::move(delegate)) {
  record("create device");
}

TelephonyDevice::~TelephonyDevice() { release(); }

void TelephonyDevice::updateToken(std::string newToken) {
  // The token itself is kept out of the record, which also goes to the log.
  record("update token");
  std::lock_guard guard(lock);
  token = std::move(newToken);
}

TelephonyCapabilities TelephonyDevice::capabilities() const {
  std::lock_guard guard(lock);
  return capabilitiesOf(token);
}

// Fields are compared whole: "tok;out=1" allows outgoing calls, while "out=10" or " out=1" grants
// nothing.
TelephonyCapabilities TelephonyDevice::capabilitiesOf(const std::string& token) {
  TelephonyCapabilities capabilities;
  std::istringstream fields(token);
  std::string field;
  while (std::getline(fields, field, ';')) {
    if (field == "out=1") capabilities.outgoing = true;
    if (field == "in=1") capabilities.incoming = true;
  }
  return capabilities;
}

std::shared_ptr<TelephonyConnection> TelephonyDevice::connect(TelephonyParameters parameters,
                                                              std::shared_ptr<TelephonyDelegate> delegate) {
  std::string call = "connect";
  // The parameters come from a map, so they are recorded in order of name, whatever order the
  // caller set them in.
  for (const auto& [name, value] : parameters) call += " " + name + "=" + value;
  record(call);
  // With no script waiting, the defaults hold: the call connects with no delay and stays up.
  TelephonyScript script;
  {
    std::lock_guard guard(scriptLock);
    if (!scripts.empty()) {
      script = std::move(scripts.front());
      scripts.pop_front();
    }
  }
  if (script.outcome == TelephonyScript::Outcome::kRefuse) return nullptr;
  const Call placed{std::make_shared<TelephonyConnection>(std::move(parameters)), std::move(delegate)};
  {
    std::lock_guard guard(calls->lock);
    // Checked under the same lock that release takes, so no call can slip into the list after
    // release has emptied it. The script is used up even so.
    if (calls->released) return nullptr;
    calls->active.push_back(placed);
  }
  using Outcome = TelephonyScript::Outcome;
  if (script.outcome == Outcome::kFail) {
    later(placed, script.after, true,
          [error = script.error](TelephonyDelegate& delegate, TelephonyConnection& connection) {
            delegate.connectionDidFail(connection, error);
          });
    return placed.connection;
  }
  // Not a last telling: the call stays active and can still be hung up from either end.
  later(placed, script.after, false, [](TelephonyDelegate& delegate, TelephonyConnection& connection) {
    delegate.connectionDidConnect(connection);
  });
  if (script.outcome == Outcome::kConnectThenHangUp) {
    // Both delays count from now: with after 100 ms and hangUpAfter 250 ms, the call connects at
    // 100 ms and is hung up at 350 ms.
    later(placed, script.after + script.hangUpAfter, true,
          [](TelephonyDelegate& delegate, TelephonyConnection& connection) {
            delegate.connectionDidDisconnect(connection);
          });
  }
  return placed.connection;
}

void TelephonyDevice::disconnect(const std::shared_ptr<TelephonyConnection>& connection) {
  record("disconnect");
  endCall(connection);
}

void TelephonyDevice::disconnectAll() {
  record("disconnect all");
  std::vector<Call> ending;
  {
    std::lock_guard guard(calls->lock);
    // A copy, because endCall takes this lock itself and would deadlock if it were still held.
    ending = calls->active;
  }
  for (const auto& call : ending) endCall(call.connection);
}

// Runs its steps once; later calls, such as the destructor's after an explicit release, return
// early. Setting released and emptying the list under one lock makes tellings that run afterwards
// find nothing to report, even if they escape the cancelling below.
void TelephonyDevice::release() {
  std::vector<Call> released;
  {
    std::lock_guard guard(calls->lock);
    if (calls->released) return;
    calls->released = true;
    released.swap(calls->active);
  }
  {
    std::lock_guard guard(lock);
    deviceDelegate.reset();
  }
  record("release");
  for (const auto& call : released) mainLoop().cancelDelayed({call.connection.get(), "telephony"});
}

// Decides which last telling counts: the first to remove the call gets true, and a later one finds
// nothing and stays silent.
bool TelephonyDevice::Calls::end(const std::shared_ptr<TelephonyConnection>& connection) {
  std::lock_guard guard(lock);
  const auto found =
      std::find_if(active.begin(), active.end(), [&](const Call& call) { return call.connection == connection; });
  if (found == active.end()) return false;
  active.erase(found);
  return true;
}

template <class Tell>
void TelephonyDevice::later(const Call& call, std::chrono::milliseconds delay, bool last, Tell tell) {
  // The lambda holds calls and a copy of the call, not the device, which may be gone when it runs.
  // The copy also keeps the connection alive, so its address stays a unique key for cancelDelayed.
  mainLoop().postDelayed({call.connection.get(), "telephony"}, delay, [calls = calls, call, last, tell] {
    if (last) {
      if (!calls->end(call.connection)) return;
    } else {
      std::lock_guard guard(calls->lock);
      if (calls->released) return;
    }
    // Told with the lock let go, so that the delegate may call disconnect or release from here.
    tell(*call.delegate, *call.connection);
  });
}

// Replaces whatever the call still had coming by a disconnect telling, posted to the main loop
// instead of made from within the caller. The call stays active until that runs, so a second
// disconnect before then replaces the telling and the delegate still hears of it once. A
// connection that is unknown or has ended is ignored.
void TelephonyDevice::endCall(const std::shared_ptr<TelephonyConnection>& connection) {
  Call ending;
  {
    std::lock_guard guard(calls->lock);
    const auto found = std::find_if(calls->active.begin(), calls->active.end(),
                                    [&](const Call& call) { return call.connection == connection; });
    if (found == calls->active.end()) return;
    ending = *found;
  }
  mainLoop().cancelDelayed({connection.get(), "telephony"});
  later(ending, std::chrono::milliseconds(0), true,
        [](TelephonyDelegate& delegate, TelephonyConnection& ended) { delegate.connectionDidDisconnect(ended); });
}

}  // namespace platform
