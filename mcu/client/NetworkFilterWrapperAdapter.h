#pragma once

#include "INetworkFilterWrapper.h"
#include "NetworkFilterWrapper.h"

// The client core's seam to the real network filter: each operation forwards to the wrapper's of the same name.
class NetworkFilterWrapperAdapter : public INetworkFilterWrapper {
 public:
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
  // A count beyond 16 bits asks for the most the request can carry; the filter grants at most 4 anyway.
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
  NetworkFilterWrapper m_wrapper;
};
