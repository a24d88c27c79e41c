#pragma once

#include "CMediaType.h"
#include "NetworkFilterListener.h"
#include "ResultCode.h"
#include "ZenInet.h"

#include <cstdint>
#include <string>

class CMediaSample;
class NetworkFilter;

// The network filter as the conference client drives it: every call is one filter operation, with true for
// S_OK and false for any other code where the client only needs to know whether it worked. It makes sure every
// control message class is registered, and keeps one buffer-less sample per medium for sending, each used by
// its own sending thread.
class NetworkFilterWrapper {
 public:
  // Starts the filter and with it the "NetworkFilter Thread".
  NetworkFilterWrapper();
  ~NetworkFilterWrapper();
  NetworkFilterWrapper(const NetworkFilterWrapper&) = delete;
  NetworkFilterWrapper& operator=(const NetworkFilterWrapper&) = delete;

  // Every boolean answer of the wrapper.
  static bool succeeded(ResultCode code) { return code == S_OK; }

  ResultCode SetLogin(const std::string& login);
  ResultCode SetPassword(const std::string& password);
  ResultCode SetSessionId(uint32_t sessionId);
  // Both families of the address; an address holding nothing changes nothing.
  void SetAddress(const ZenInet& address, uint16_t port, bool isPublic);
  ResultCode SetRootCertificate(const std::string& path);
  ResultCode SetCertificate(const std::string& certificatePath, const std::string& keyPath);
  ResultCode UseDTLS(bool enabled);
  ResultCode SetPlainUdpFallback(bool allowed);
  // Why the last Connect failed when the other side was refused; empty otherwise.
  std::string GetConnectionError();
  bool SetLocalPort(uint16_t port);

  // The input pins' media types, the same objects for the filter's life; Connect declares what they hold.
  CMediaType* GetAudioInputMediaType();
  CMediaType* GetVideoInputMediaType();

  bool Connect();
  bool WaitConnection();
  bool SetNumVideo(uint16_t count);
  bool SetVideo(uint32_t port, const std::string& name);
  bool UnsetVideo(uint32_t port);

  // The bytes need to stay valid only during the call.
  void SendAudio(const uint8_t* data, uint32_t length, bool speech);
  void SendVideo(const uint8_t* data, uint32_t length, bool keyFrame);

  bool Disconnect();
  void Interrupt();
  bool StartListening();
  bool StopListening();
  bool IsConnected();
  ResultCode UseMCU(bool serverMode);
  bool GetUseMCU();
  ResultCode Mute(bool muted);
  ResultCode EnableMuteControl(bool enabled);

  // A listener also receives the event-handler calls, once per time it was set. None removes the listener
  // stored before from both and returns once no call on it runs; it then hears nothing more.
  void SetListener(NetworkFilterListener* listener);

  NetworkFilter& filter() { return *m_filter; }

 private:
  NetworkFilter* m_filter;
  CMediaSample* m_audioSample;
  CMediaSample* m_videoSample;
  NetworkFilterListener* m_listener = nullptr;
};
