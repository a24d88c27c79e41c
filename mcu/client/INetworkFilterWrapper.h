#pragma once

#include "CMediaType.h"
#include "NetworkFilterListener.h"
#include "ResultCode.h"
#include "ZenInet.h"

#include <cstdint>
#include <string>

// The media filter as the client core drives it: settings, the connection, conference requests and the send
// path. Each boolean answer is true when the filter succeeded. The core owns exactly one for its whole life.
class INetworkFilterWrapper {
 public:
  virtual ~INetworkFilterWrapper() = default;

  virtual ResultCode SetLogin(const std::string& login) = 0;
  virtual ResultCode SetPassword(const std::string& password) = 0;
  virtual ResultCode SetSessionId(uint32_t sessionId) = 0;
  // The public (true) or private address and port of the media server or the peer.
  virtual void SetAddress(const ZenInet& address, uint16_t port, bool isPublic) = 0;
  // Root certificate for DTLS with a media server.
  virtual ResultCode SetRootCertificate(const std::string& path) = 0;
  // Own certificate and key for DTLS with a peer.
  virtual ResultCode SetCertificate(const std::string& certificatePath, const std::string& keyPath) = 0;
  virtual ResultCode UseDTLS(bool enabled) = 0;
  // Allows plain UDP with a media server that does not speak DTLS although a root certificate is set.
  virtual ResultCode SetPlainUdpFallback(bool allowed) = 0;
  // Why the last Connect failed when the other side was refused; empty otherwise.
  virtual std::string GetConnectionError() = 0;
  virtual bool SetLocalPort(uint16_t port) = 0;

  // The input pins' media types, filled in place before Connect declares them; the same object on every call.
  virtual CMediaType* GetAudioInputMediaType() = 0;
  virtual CMediaType* GetVideoInputMediaType() = 0;

  virtual bool Connect() = 0;
  // Waits up to 10 s until the other side has declared its streams.
  virtual bool WaitConnection() = 0;
  virtual bool SetNumVideo(uint32_t count) = 0;
  virtual bool SetVideo(uint32_t port, const std::string& login) = 0;
  virtual bool UnsetVideo(uint32_t port) = 0;

  // The bytes are used only during the call.
  virtual void SendAudio(const uint8_t* data, uint32_t length, bool speech) = 0;
  virtual void SendVideo(const uint8_t* data, uint32_t length, bool keyFrame) = 0;

  virtual bool Disconnect() = 0;
  // For good, from any thread, as the client quits: every request waiting for the other side's answer ends as
  // refused, and nothing the filter does waits on the other side any more.
  virtual void Interrupt() = 0;
  virtual bool StartListening() = 0;
  virtual bool StopListening() = 0;
  virtual bool IsConnected() = 0;
  // Media-server mode (true) or peer mode.
  virtual ResultCode UseMCU(bool serverMode) = 0;
  virtual bool GetUseMCU() = 0;
  virtual ResultCode Mute(bool muted) = 0;
  virtual ResultCode EnableMuteControl(bool enabled) = 0;
  // None (nullptr) returns once no listener call runs; the listener then hears nothing more.
  virtual void SetListener(NetworkFilterListener* listener) = 0;
};
