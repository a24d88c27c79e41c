#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The stand-in of the cloud telephony service's SDK: a device made from a capability token places calls
// (connections) and reports their progress to a delegate on the main loop. There is no telephony network here:
// what each connect leads to is scripted.
namespace platform {

struct TelephonyCapabilities {
  bool outgoing = false;
  bool incoming = false;
};

struct TelephonyError {
  int code = 0;
  std::string domain;
  std::string description;
};

class TelephonyConnection;

// Told on the main loop of a connection's progress.
class TelephonyDelegate {
 public:
  virtual ~TelephonyDelegate() = default;
  virtual void connectionDidConnect(TelephonyConnection& connection) = 0;
  virtual void connectionDidDisconnect(TelephonyConnection& connection) = 0;
  virtual void connectionDidFail(TelephonyConnection& connection, const TelephonyError& error) = 0;
};

// What one connect leads to: refused at once (no connection), or a connection that connects, fails, or connects
// and is hung up by the far end, after the delays given.
struct TelephonyScript {
  enum class Outcome { kRefuse, kConnect, kFail, kConnectThenHangUp };

  Outcome outcome = Outcome::kConnect;
  std::chrono::milliseconds after{0};
  std::chrono::milliseconds hangUpAfter{0};
  TelephonyError error;
};

using TelephonyParameters = std::map<std::string, std::string>;

class TelephonyConnection {
 public:
  explicit TelephonyConnection(TelephonyParameters parameters) : connectParameters(std::move(parameters)) {}
  const TelephonyParameters& parameters() const { return connectParameters; }

 private:
  TelephonyParameters connectParameters;
};

class TelephonyDevice {
 public:
  // The SDK's version text.
  static std::string version();

  // The script of the next connects, in order; a connect without one connects at once.
  static void scriptConnect(TelephonyScript script);
  // Every call made on a device, with its parameters ("connect To=0612345678 caller=..."), oldest first; tokens
  // are not recorded.
  static std::vector<std::string> recordedCalls();
  static void clearScriptsAndCalls();

  TelephonyDevice(std::string token, std::shared_ptr<TelephonyDelegate> delegate);
  ~TelephonyDevice();
  TelephonyDevice(const TelephonyDevice&) = delete;
  TelephonyDevice& operator=(const TelephonyDevice&) = delete;

  void updateToken(std::string token);
  // Read from the token's fields "out=1" and "in=1" (e.g. "tok;out=1;in=0").
  TelephonyCapabilities capabilities() const;

  // A new connection, or none when the script refuses it.
  std::shared_ptr<TelephonyConnection> connect(TelephonyParameters parameters,
                                               std::shared_ptr<TelephonyDelegate> delegate);
  void disconnect(const std::shared_ptr<TelephonyConnection>& connection);
  void disconnectAll();
  // Lets the delegates go; nothing more reaches them, even what was already on its way.
  void release();

  // The capabilities a token text grants.
  static TelephonyCapabilities capabilitiesOf(const std::string& token);

 private:
  struct Call {
    std::shared_ptr<TelephonyConnection> connection;
    std::shared_ptr<TelephonyDelegate> delegate;
  };
  // Shared with the tellings on their way, which may outlive the device.
  struct Calls {
    std::mutex lock;
    std::vector<Call> active;
    bool released = false;

    // Removes the call; false when it had ended already.
    bool end(const std::shared_ptr<TelephonyConnection>& connection);
  };

  static void record(const std::string& call);
  // Tells the call's delegate on the main loop after the delay, unless the device is released by then; a last
  // telling ends the call.
  template <class Tell>
  void later(const Call& call, std::chrono::milliseconds delay, bool last, Tell tell);
  void endCall(const std::shared_ptr<TelephonyConnection>& connection);

  mutable std::mutex lock;
  std::string token;
  std::shared_ptr<TelephonyDelegate> deviceDelegate;
  const std::shared_ptr<Calls> calls = std::make_shared<Calls>();
};

}  // namespace platform
