/*
 * Passes the client's calls to one NetworkFilter, turning strings into C strings and, for calls
 * that only need a yes or no, result codes into booleans. Settings and the input pins' media types
 * go in before Connect, which declares those types to the other side. Outgoing bytes skip the
 * input pins: fill points a reusable sample at the caller's memory and the filter's send method
 * takes it from there. Incoming streams and events reach the client through the listener given to
 * SetListener.
 */
#include "NetworkFilterWrapper.h"

#include "CBasePin.h"
#include "CMediaSample.h"
#include "MCUMessageRegistry.h"
#include "NetworkFilter.h"

namespace {

// The send path reads the sample's length, never its size, and copies the bytes before it returns: the sample
// may point at the caller's const bytes.
void fill(CMediaSample& sample, const uint8_t* data, uint32_t length, bool sync) {
  // The filter's send uses up one reference per call, which the input pins' Receive supplies in
  // the same way. Without this one the first send would spend the wrapper's own reference, and the
  // next send would work on a released sample.
  sample.AddRef();
  sample.setPointer(const_cast<uint8_t*>(data), 0);
  sample.SetLength(length);
  sample.SetSync(sync ? 1 : 0);
}

}  // namespace

NetworkFilterWrapper::NetworkFilterWrapper() {
  // Comes before the filter is built, because building it starts the thread that works with
  // control messages.
  linkAllMCUMessages();
  m_filter = new NetworkFilter();
  m_audioSample = new CMediaSample("send_audio", nullptr, 0);
  m_videoSample = new CMediaSample("send_video", nullptr, 0);
}

NetworkFilterWrapper::~NetworkFilterWrapper() {
  // Gives back the reference held since construction; those added by fill went to the sends.
  m_audioSample->Release();
  m_videoSample->Release();
  m_filter->Release();
}

ResultCode NetworkFilterWrapper::SetLogin(const std::string& login) { return m_filter->SetLogin(login.c_str()); }

ResultCode NetworkFilterWrapper::SetPassword(const std::string& password) {
  return m_filter->SetPassword(password.c_str());
}

ResultCode NetworkFilterWrapper::SetSessionId(uint32_t sessionId) { return m_filter->SetSessionId(sessionId); }

void NetworkFilterWrapper::SetAddress(const ZenInet& address, uint16_t port, bool isPublic) {
  m_filter->setAddress(address, port, isPublic);
}

ResultCode NetworkFilterWrapper::SetRootCertificate(const std::string& path) {
  return m_filter->SetRootCertificate(path.c_str());
}

ResultCode NetworkFilterWrapper::SetCertificate(const std::string& certificatePath, const std::string& keyPath) {
  return m_filter->SetCertificate(certificatePath.c_str(), keyPath.c_str());
}

ResultCode NetworkFilterWrapper::UseDTLS(bool enabled) { return m_filter->UseDTLS(enabled); }

ResultCode NetworkFilterWrapper::SetPlainUdpFallback(bool allowed) { return m_filter->SetPlainUdpFallback(allowed); }

std::string NetworkFilterWrapper::GetConnectionError() { return m_filter->connectionError(); }

bool NetworkFilterWrapper::SetLocalPort(uint16_t port) { return succeeded(m_filter->SetLocalPort(port)); }

// Pin 0 takes audio and pin 1 video. The address is that of the pin's own object, not of a copy,
// so what the caller writes there changes the pin.
CMediaType* NetworkFilterWrapper::GetAudioInputMediaType() { return &m_filter->GetPin(0)->mediaType(); }

CMediaType* NetworkFilterWrapper::GetVideoInputMediaType() { return &m_filter->GetPin(1)->mediaType(); }

bool NetworkFilterWrapper::Connect() { return succeeded(m_filter->Connect()); }

bool NetworkFilterWrapper::WaitConnection() { return succeeded(m_filter->WaitConnection()); }

bool NetworkFilterWrapper::SetNumVideo(uint16_t count) { return succeeded(m_filter->SetNumVideo(count)); }

bool NetworkFilterWrapper::SetVideo(uint32_t port, const std::string& name) {
  return succeeded(m_filter->SetVideo(port, name.c_str()));
}

bool NetworkFilterWrapper::UnsetVideo(uint32_t port) { return succeeded(m_filter->UnsetVideo(port)); }

// Speech travels in the sample's sync flag, the one that marks key frames in SendVideo. The single
// sample is overwritten by the next call, so two threads must not send audio at once.
void NetworkFilterWrapper::SendAudio(const uint8_t* data, uint32_t length, bool speech) {
  fill(*m_audioSample, data, length, speech);
  m_filter->ReceiveAudio(m_audioSample);
}

void NetworkFilterWrapper::SendVideo(const uint8_t* data, uint32_t length, bool keyFrame) {
  fill(*m_videoSample, data, length, keyFrame);
  m_filter->ReceiveVideo(m_videoSample);
}

bool NetworkFilterWrapper::Disconnect() { return succeeded(m_filter->Disconnect()); }

void NetworkFilterWrapper::Interrupt() { m_filter->Interrupt(); }

bool NetworkFilterWrapper::StartListening() { return succeeded(m_filter->StartListening()); }

bool NetworkFilterWrapper::StopListening() { return succeeded(m_filter->StopListening()); }

bool NetworkFilterWrapper::IsConnected() {
  // Starts at 0 so that the answer is false if the filter leaves the value unwritten.
  uint8_t connected = 0;
  m_filter->IsConnected(&connected);
  return connected != 0;
}

ResultCode NetworkFilterWrapper::UseMCU(bool serverMode) { return m_filter->UseMCU(serverMode); }

bool NetworkFilterWrapper::GetUseMCU() {
  uint8_t serverMode = 0;
  m_filter->GetUseMCU(&serverMode);
  return serverMode != 0;
}

ResultCode NetworkFilterWrapper::Mute(bool muted) { return m_filter->Mute(muted); }

ResultCode NetworkFilterWrapper::EnableMuteControl(bool enabled) { return m_filter->EnableMuteControl(enabled); }

void NetworkFilterWrapper::SetListener(NetworkFilterListener* listener) {
  // The listener is registered in two roles, stream receiver and event handler. m_listener
  // remembers the handler, since the call that removes it passes only null.
  if (listener) {
    m_filter->setListener(listener);
    m_filter->AddEventHandler(listener);
    m_listener = listener;
    return;
  }
  if (m_listener) m_filter->RemoveEventHandler(m_listener);
  m_filter->setListener(nullptr);
  m_listener = nullptr;
}
