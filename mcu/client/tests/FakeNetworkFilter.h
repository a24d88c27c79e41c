#pragma once

#include "INetworkFilterWrapper.h"
#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One operation the client core called on the filter, in the order of the calls.
struct FakeFilterCall {
  std::string name;
  // The arguments as text, blank-separated ("2 bob" for SetVideo); empty when it has none.
  std::string arguments;
  // A copy of the bytes of SendAudio and SendVideo.
  std::vector<uint8_t> bytes;
};

// A media filter for the client core's tests. It records every call, answers StartListening, Connect and each
// WaitConnection from a script, and calls its listener from a thread of its own: the stream and presence
// operations on request, and in loopback mode every sent frame back as a received one (video on the loopback
// position). Bytes handed to the listener live only during the call.
class FakeNetworkFilter : public INetworkFilterWrapper {
 public:
  FakeNetworkFilter();
  ~FakeNetworkFilter() override;
  FakeNetworkFilter(const FakeNetworkFilter&) = delete;
  FakeNetworkFilter& operator=(const FakeNetworkFilter&) = delete;

  void setStartListeningResult(bool result);
  void setConnectResult(bool result);
  // What GetConnectionError answers.
  void setConnectionError(std::string error);
  // Answered in order; once they are used up, WaitConnection answers true.
  void setWaitConnectionResults(std::vector<bool> results);
  void setLoopback(bool enabled, uint8_t videoPosition = 0);

  std::vector<FakeFilterCall> calls() const;
  // The names of the calls, in order.
  std::vector<std::string> callNames() const;

  // Delivered to the listener on the fake's thread, in the order asked.
  void announceAudioStream(const WaveFormat& format);
  void announceVideoStream(uint8_t position, const BitmapHeader& header);
  void reportUserStatus(const std::string& login, bool present);
  // Waits until every delivery asked so far has been made (or dropped for want of a listener).
  bool waitIdle(std::chrono::milliseconds timeout = testing_support::patience());

  ResultCode SetLogin(const std::string& login) override;
  ResultCode SetPassword(const std::string& password) override;
  ResultCode SetSessionId(uint32_t sessionId) override;
  void SetAddress(const ZenInet& address, uint16_t port, bool isPublic) override;
  ResultCode SetRootCertificate(const std::string& path) override;
  ResultCode SetCertificate(const std::string& certificatePath, const std::string& keyPath) override;
  ResultCode UseDTLS(bool enabled) override;
  ResultCode SetPlainUdpFallback(bool allowed) override;
  std::string GetConnectionError() override;
  bool SetLocalPort(uint16_t port) override;
  CMediaType* GetAudioInputMediaType() override;
  CMediaType* GetVideoInputMediaType() override;
  bool Connect() override;
  bool WaitConnection() override;
  bool SetNumVideo(uint32_t count) override;
  bool SetVideo(uint32_t port, const std::string& login) override;
  bool UnsetVideo(uint32_t port) override;
  void SendAudio(const uint8_t* data, uint32_t length, bool speech) override;
  void SendVideo(const uint8_t* data, uint32_t length, bool keyFrame) override;
  bool Disconnect() override;
  void Interrupt() override;
  bool StartListening() override;
  bool StopListening() override;
  bool IsConnected() override;
  ResultCode UseMCU(bool serverMode) override;
  bool GetUseMCU() override;
  ResultCode Mute(bool muted) override;
  ResultCode EnableMuteControl(bool enabled) override;
  void SetListener(NetworkFilterListener* listener) override;

 private:
  using Delivery = std::function<void(NetworkFilterListener&)>;

  void record(std::string name, std::string arguments = std::string(), std::vector<uint8_t> bytes = {});
  void post(Delivery delivery);
  void deliverLoop();

  mutable std::mutex lock;
  std::condition_variable changed;
  std::vector<FakeFilterCall> recorded;
  bool startListeningResult = true;
  bool connectResult = true;
  std::string connectionError;
  std::deque<bool> waitConnectionResults;
  bool loopback = false;
  uint8_t loopbackPosition = 0;
  bool connected = false;
  bool serverMode = false;
  CMediaType audioInputType;
  CMediaType videoInputType;

  std::deque<Delivery> deliveries;
  bool delivering = false;
  bool stopping = false;
  // Held while the listener is called, so that clearing it waits for a call in progress.
  std::mutex listenerLock;
  NetworkFilterListener* listener = nullptr;
  std::thread deliverer;
};
