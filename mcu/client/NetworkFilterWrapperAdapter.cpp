/*
 * Passes the calls of the client core on to the one NetworkFilterWrapper held by value, which
 * lives and dies with the adapter. Nothing is locked, cached or checked on the way: arguments go
 * through and results come back as they are, so the order of calls and the thread rules are the
 * wrapper's own. SetNumVideo is the exception, as it has to narrow its argument to the type the
 * wrapper takes.
 */
#include "NetworkFilterWrapperAdapter.h"

#include <algorithm>
#include <limits>

ResultCode NetworkFilterWrapperAdapter::SetLogin(const std::string& login) { return m_wrapper.SetLogin(login); }

ResultCode NetworkFilterWrapperAdapter::SetPassword(const std::string& password) {
  return m_wrapper.SetPassword(password);
}

ResultCode NetworkFilterWrapperAdapter::SetSessionId(uint32_t sessionId) { return m_wrapper.SetSessionId(sessionId); }

void NetworkFilterWrapperAdapter::SetAddress(const ZenInet& address, uint16_t port, bool isPublic) {
  m_wrapper.SetAddress(address, port, isPublic);
}

ResultCode NetworkFilterWrapperAdapter::SetRootCertificate(const std::string& path) {
  return m_wrapper.SetRootCertificate(path);
}

ResultCode NetworkFilterWrapperAdapter::SetCertificate(const std::string& certificatePath, const std::string& keyPath) {
  return m_wrapper.SetCertificate(certificatePath, keyPath);
}

ResultCode NetworkFilterWrapperAdapter::UseDTLS(bool enabled) { return m_wrapper.UseDTLS(enabled); }

ResultCode NetworkFilterWrapperAdapter::SetPlainUdpFallback(bool allowed) {
  return m_wrapper.SetPlainUdpFallback(allowed);
}

std::string NetworkFilterWrapperAdapter::GetConnectionError() { return m_wrapper.GetConnectionError(); }

bool NetworkFilterWrapperAdapter::SetLocalPort(uint16_t port) { return m_wrapper.SetLocalPort(port); }

// The pointer is handed on unchecked, here and in the video counterpart, so a null from the
// wrapper reaches the caller.
CMediaType* NetworkFilterWrapperAdapter::GetAudioInputMediaType() { return m_wrapper.GetAudioInputMediaType(); }

CMediaType* NetworkFilterWrapperAdapter::GetVideoInputMediaType() { return m_wrapper.GetVideoInputMediaType(); }

bool NetworkFilterWrapperAdapter::Connect() { return m_wrapper.Connect(); }

bool NetworkFilterWrapperAdapter::WaitConnection() { return m_wrapper.WaitConnection(); }

bool NetworkFilterWrapperAdapter::SetNumVideo(uint32_t count) {
  // The clamp comes before the cast because a plain cast keeps only the low 16 bits: 65536 would
  // ask for 0 videos and 70000 for 4464, while clamped both ask for 65535. The template argument
  // is spelled out because the two operands differ in type.
  return m_wrapper.SetNumVideo(static_cast<uint16_t>(std::min<uint32_t>(count, std::numeric_limits<uint16_t>::max())));
}

bool NetworkFilterWrapperAdapter::SetVideo(uint32_t port, const std::string& login) {
  return m_wrapper.SetVideo(port, login);
}

bool NetworkFilterWrapperAdapter::UnsetVideo(uint32_t port) { return m_wrapper.UnsetVideo(port); }

// The bytes are not copied here; the caller's pointer and length go straight to the wrapper.
void NetworkFilterWrapperAdapter::SendAudio(const uint8_t* data, uint32_t length, bool speech) {
  m_wrapper.SendAudio(data, length, speech);
}

void NetworkFilterWrapperAdapter::SendVideo(const uint8_t* data, uint32_t length, bool keyFrame) {
  m_wrapper.SendVideo(data, length, keyFrame);
}

bool NetworkFilterWrapperAdapter::Disconnect() { return m_wrapper.Disconnect(); }

void NetworkFilterWrapperAdapter::Interrupt() { m_wrapper.Interrupt(); }

bool NetworkFilterWrapperAdapter::StartListening() { return m_wrapper.StartListening(); }

bool NetworkFilterWrapperAdapter::StopListening() { return m_wrapper.StopListening(); }

bool NetworkFilterWrapperAdapter::IsConnected() { return m_wrapper.IsConnected(); }

ResultCode NetworkFilterWrapperAdapter::UseMCU(bool serverMode) { return m_wrapper.UseMCU(serverMode); }

bool NetworkFilterWrapperAdapter::GetUseMCU() { return m_wrapper.GetUseMCU(); }

ResultCode NetworkFilterWrapperAdapter::Mute(bool muted) { return m_wrapper.Mute(muted); }

ResultCode NetworkFilterWrapperAdapter::EnableMuteControl(bool enabled) { return m_wrapper.EnableMuteControl(enabled); }

// The adapter keeps no copy of the pointer and takes no ownership of the listener.
void NetworkFilterWrapperAdapter::SetListener(NetworkFilterListener* listener) { m_wrapper.SetListener(listener); }
