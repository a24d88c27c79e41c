/*
 * Runs one end of an audio and video conference over a single datagram socket. Input pins hand
 * samples to ReceiveAudio and ReceiveVideo, which send them as numbered packets. One thread,
 * started by the constructor, reads the socket, queues media on the output pins and passes control
 * messages to the visit overloads. A client call that needs an answer registers a request in
 * m_pendingRequests, sends it and blocks until that thread completes it or gives it up, so such a
 * call must not run on the receive thread. Settings, pins, participants, requests, listeners and
 * socket each have their own lock.
 */
#include "NetworkFilter.h"

#include "AudioOutputPin.h"
#include "BitmapHeader.h"
#include "CEnumParticipants.h"
#include "ClockSource.h"
#include "CopyText.h"
#include "CtrlDatagramPacket.h"
#include "FirstAnswer.h"
#include "MCUAuthentify.h"
#include "MCUAuthentifyAck.h"
#include "MCUConnect.h"
#include "MCUConnectAck.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUDigestConnect.h"
#include "MCUDigestConnectAck.h"
#include "MCUDisconnect.h"
#include "MCUDisconnectAck.h"
#include "MCUGetNumVideos.h"
#include "MCUGetNumVideosAck.h"
#include "MCUMute.h"
#include "MCUMuteAck.h"
#include "MCUMuteAll.h"
#include "MCUMuteAllAck.h"
#include "MCUMuteEnableControl.h"
#include "MCUMuteEnableControlAck.h"
#include "MCUMuteUser.h"
#include "MCUMuteUserAck.h"
#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MCUPresent.h"
#include "MCUPresentAck.h"
#include "MCUSetNumVideos.h"
#include "MCUSetNumVideosAck.h"
#include "MCUSetVideo.h"
#include "MCUSetVideoAck.h"
#include "MCUUnsetVideo.h"
#include "MCUUnsetVideoAck.h"
#include "MCUVersion.h"
#include "MCUVersionAck.h"
#include "MediaFrame.h"
#include "VideoOutputPin.h"
#include "WaveFormat.h"
#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLibInit.h"
#include "ZenLog.h"
#include "ZenSSLContext.h"
#include "ZenSSLDatagramSocket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <future>
#include <span>

namespace {

// 1 MiB, asked for the socket's receive buffer and again for its send buffer.
constexpr int kSocketBufferBytes = 0x100000;
constexpr int kSocketTimeoutMilliseconds = 5000;
constexpr int kAnyDTLSVersion = 8;
constexpr int kDefaultCiphers = 64;
// Room for a media header beyond the payload, and the wrap of media packet numbers.
constexpr uint32_t kAudioHeaderRoom = 15;
constexpr uint32_t kVideoHeaderRoom = 10;
// Numbers run from 0 to 65535: after 65535 the next is (65535 + 1) % 65536 = 0.
constexpr uint32_t kNumberWrap = 65536;

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// The lengths are compared first, so std::equal never reads past the end of the remembered block
// when the new one is longer.
bool sameBytes(const CMediaTypeBufferred& remembered, const uint8_t* bytes, uint32_t length) {
  return remembered.getBufferSize() == length && std::equal(bytes, bytes + length, remembered.getBuffer());
}

// Whether a flat media type from the other side passes the framework's checks and holds a format block that an
// output pin of that medium can read.
bool isReadableFormat(const uint8_t* bytes, uint32_t length, bool audio, std::string& rejection) {
  // The check works on a throwaway copy, so a refused format leaves the remembered one, and the
  // pins built from it, as they were.
  CMediaTypeBufferred candidate;
  if (!candidate.setBuffer(bytes, length, &rejection)) return false;
  const CMediaType& type = *candidate.getMediaType();
  // Audio has to read as a wave format and video as a bitmap header, the same records the output
  // pins work from. The reader gets the rejection text to fill in.
  const bool readable =
      audio ? WaveFormat::read(type, &rejection).has_value() : BitmapHeader::read(type, &rejection).has_value();
  candidate.freeMediaType();
  return readable;
}

// The first address of each family, or none of that family: an IPv4-only address must not gain an IPv6 form.
ZenPeerAddress firstAddresses(const ZenInet& address, uint16_t port) {
  // A missing family is written as the explicit "none" value; calling front() on its empty list
  // would be undefined.
  ZenPeerAddress chosen;
  chosen.setIPv4(address.hasIPv4() ? address.getIPv4List().front() : ZEN_NO_IPV4);
  chosen.setIPv6(address.hasIPv6() ? address.getIPv6List().front() : ZEN_NO_IPV6);
  chosen.setPort(port);
  return chosen;
}

}  // namespace

// The thread starts last, when both input pins exist. It then sleeps in run until StartListening
// has made a socket, so a filter that never listens costs no receive passes.
NetworkFilter::NetworkFilter(size_t receiveRingSize, size_t sendRingSize)
    : CBaseFilter(&m_filterLock), PacketManager(receiveRingSize, sendRingSize, true, true) {
  ZENLOG(ZEN_LOG_INFO, "NetworkFilter version %s", kVersion);
  ZenLibInit::initialise(true);
  m_videoInputPin = std::make_unique<VideoInputPin>("Video Input", this, &m_filterLock);
  m_audioInputPin = std::make_unique<AudioInputPin>("Audio Input", this, &m_filterLock);
  start();
}

// The order matters. The stop flag goes up and the receive thread is joined before anything its
// passes use is taken away. The socket is closed before the context it was built on is released,
// and the library is shut down last, after the pins and the remembered formats are gone.
NetworkFilter::~NetworkFilter() {
  {
    std::lock_guard lock(m_stopLock);
    m_stop = true;
  }
  {
    // Taken so that the notification cannot fall between the thread's check of the flag and its wait.
    auto socketLock = lockSocketExclusively();
  }
  m_socketCondition.notify_all();
  join();
  StopListening();
  if (m_sslContext) m_sslContext->release();
  m_videoInputPin.reset();
  m_audioInputPin.reset();
  destroyOutputPins();
  m_audioFormat.freeMediaType();
  m_videoFormat.freeMediaType();
  ZenLibInit::uninitialise();
}

ResultCode NetworkFilter::GetPropertyPages(void* /*pages*/) { return S_OK; }

// The object pointer is set to null whatever identifier is asked for and the result is S_OK all
// the same, so a caller has to test the pointer.
ResultCode NetworkFilter::QueryInterface(const Guid& /*interfaceId*/, void** object) {
  if (object) *object = nullptr;
  return S_OK;
}

int32_t NetworkFilter::AddRef() { return ++m_referenceCount; }

// The count is kept in a local because no member may be read after the delete. The last release
// runs the destructor, which joins the receive thread, so it has to come from another thread.
int32_t NetworkFilter::Release() {
  const int32_t count = --m_referenceCount;
  if (count == 0) delete this;
  return count;
}

// Read by createSocket only: a socket that is already open keeps its port until StopListening and
// the next StartListening.
ResultCode NetworkFilter::SetLocalPort(uint16_t port) {
  m_localPort = port;
  return S_OK;
}

ResultCode NetworkFilter::GetLocalPort(uint16_t* port) {
  if (port) *port = m_localPort;
  return S_OK;
}

ResultCode NetworkFilter::SetAddress(uint32_t ipv4, uint16_t port, bool isPublic) {
  setAddress(ipv4 == ZEN_NO_IPV4 ? ZenInet() : ZenInet(ipv4), port, isPublic);
  return S_OK;
}

ResultCode NetworkFilter::GetAddress(uint32_t* ipv4, uint16_t* port, bool isPublic) {
  std::lock_guard lock(m_settingsLock);
  const ZenPeerAddress& address = isPublic ? m_publicAddress : m_privateAddress;
  if (ipv4) *ipv4 = address.getIPv4();
  if (port) *port = address.getPort();
  return S_OK;
}

// A null or empty text means no address of that family, and the two results are merged into one
// ZenInet. An exception while they are built comes before setAddress, so the stored addresses stay
// as they were and the caller gets E_FAIL.
ResultCode NetworkFilter::SetAddressText(const char* ipv4Text, const char* ipv6Text, uint16_t port, bool isPublic) {
  try {
    const ZenInet ipv4Source = ipv4Text && *ipv4Text ? ZenInet(std::string(ipv4Text)) : ZenInet();
    const ZenInet ipv6Source = ipv6Text && *ipv6Text ? ZenInet(std::string(ipv6Text)) : ZenInet();
    setAddress(ZenInet(ipv4Source, ipv6Source), port, isPublic);
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to set address: %s", exception.what());
    return E_FAIL;
  }
  return S_OK;
}

// A family the address lacks comes back as an empty text. As copyText skips a null buffer, a
// caller may ask for one family and leave the other out.
ResultCode NetworkFilter::GetAddressText(char* ipv4Text, size_t ipv4Capacity, char* ipv6Text, size_t ipv6Capacity,
                                         uint16_t* port, bool isPublic) {
  std::lock_guard lock(m_settingsLock);
  const ZenPeerAddress& address = isPublic ? m_publicAddress : m_privateAddress;
  const ZenInet inet(address);
  copyText(inet.hasIPv4() ? inet.getIPv4String() : std::string(), ipv4Text, ipv4Capacity);
  copyText(inet.hasIPv6() ? inet.getIPv6String() : std::string(), ipv6Text, ipv6Capacity);
  if (port) *port = address.getPort();
  return S_OK;
}

// Besides its own slot the address becomes m_peerAddress, where media and requests without a
// destination go. Set the public address and then the private one, and the private one is the peer
// until a connection attempt picks the address that answered. An invalid address changes nothing,
// and SetAddress still answers S_OK.
void NetworkFilter::setAddress(const ZenInet& address, uint16_t port, bool isPublic) {
  if (!address.isValid()) return;
  std::lock_guard lock(m_settingsLock);
  const ZenPeerAddress chosen = firstAddresses(address, port);
  (isPublic ? m_publicAddress : m_privateAddress) = chosen;
  (isPublic ? m_hasPublicAddress : m_hasPrivateAddress) = true;
  m_peerAddress = chosen;
}

ResultCode NetworkFilter::IsConnected(uint8_t* connected) {
  std::lock_guard lock(m_settingsLock);
  if (connected) *connected = m_connected ? 1 : 0;
  return S_OK;
}

// Each wait reads its value once, when it works out its deadline, so a change has no effect on a
// wait already under way.
void NetworkFilter::setConnectionWaits(std::chrono::milliseconds connection, std::chrono::milliseconds disconnection) {
  m_connectionWait = connection;
  m_disconnectionWait = disconnection;
}

// Copies the settings under m_settingsLock and lets go before it connects. The attempt blocks for
// answers, and the receive thread needs that lock in isAccepted to let those answers in; holding
// it here would stall both. Without any address the call fails at once.
ResultCode NetworkFilter::Connect() {
  ZENLOG(ZEN_LOG_DEBUG, "Connecting...");
  ZenPeerAddress publicAddress;
  ZenPeerAddress privateAddress;
  bool twoAddresses = false;
  bool serverMode = false;
  {
    std::lock_guard lock(m_settingsLock);
    if (!m_hasPublicAddress && !m_hasPrivateAddress) {
      ZENLOG(ZEN_LOG_ERROR, "Not connected, leaving...");
      return E_FAIL;
    }
    publicAddress = m_publicAddress;
    privateAddress = m_privateAddress;
    // Two equal addresses count as one, or the same peer would get every request twice. With a
    // single address the requests go to m_peerAddress, which setAddress has already filled.
    twoAddresses = m_hasPublicAddress && m_hasPrivateAddress && !(m_publicAddress == m_privateAddress);
    serverMode = m_serverMode;
  }
  ZENLOG(ZEN_LOG_DEBUG, "Has at least one valid address");
  MCUMsgTimed::updateNow();
  const Addresses addresses{twoAddresses, publicAddress, privateAddress};
  {
    std::lock_guard lock(m_settingsLock);
    // A reason left by an earlier attempt must not be read as the outcome of this one.
    m_connectionError.clear();
  }
  ResultCode result = S_OK;
  if (serverMode) {
    ZENLOG(ZEN_LOG_DEBUG, "Use MCU mode");
    result = connectToServer(addresses);
  } else {
    ZENLOG(ZEN_LOG_DEBUG, "Use P2P mode");
    result = connectToPeer(addresses);
  }
  if (result != S_OK) {
    // The socket may know why the peer was never reached. With two addresses the private one is
    // asked only when the public one gave no reason. When there is no refusal, m_connectionError
    // stays empty although the attempt failed.
    std::optional<std::string> refusal = socketRefusal(publicAddress);
    if (!refusal && twoAddresses) refusal = socketRefusal(privateAddress);
    if (refusal) {
      ZENLOG(ZEN_LOG_ERROR, "Not connected: %s", refusal->c_str());
      std::lock_guard lock(m_settingsLock);
      m_connectionError = *refusal;
    }
  }
  return result;
}

// Three exchanges in a fixed order: credentials, protocol version, stream declaration. The first
// settles which address is the peer and sets the connected flag; the next two are sent without a
// destination and so rely on that choice. A failed send or a given-up request at a later step
// clears the flag again before E_FAIL is returned.
ResultCode NetworkFilter::connectToServer(const Addresses& addresses) {
  std::string login;
  std::string password;
  uint32_t sessionId = 0;
  {
    std::lock_guard lock(m_settingsLock);
    login = m_login;
    password = m_password;
    sessionId = m_sessionId;
  }
  // The requests outlive the handlers below: a cancellation's exception lives in its request, which the
  // receive thread may otherwise free while the handler reads it.
  std::shared_ptr<MCUAuthentify> toPublic;
  std::shared_ptr<MCUAuthentify> toPrivate;
  try {
    std::shared_ptr<MCUAuthentifyAck> answer;
    if (addresses.two) {
      ZENLOG(ZEN_LOG_DEBUG, "Has both public and private different addresses");
      toPublic = std::make_shared<MCUAuthentify>(login, password, sessionId);
      toPrivate = std::make_shared<MCUAuthentify>(login, password, sessionId);
      ZENLOG(ZEN_LOG_DEBUG, "Sending authentify messages");
      sendRequest(toPublic, addresses.publicAddress);
      sendRequest(toPrivate, addresses.privateAddress);
      ZENLOG(ZEN_LOG_DEBUG, "Waiting for ack");
      bool fromPublic = false;
      answer = request_answers::firstAnswer(*toPublic, *toPrivate, "Received ack for authentify messages", fromPublic);
      if (answer) {
        // Has to come before the connected flag is set: from then on isAccepted lets in only
        // datagrams from m_peerAddress, and the server's would be dropped if that still held the
        // other address.
        setPeerAddress(fromPublic ? addresses.publicAddress : addresses.privateAddress);
        // Left in the map, the losing request would be resent by the housekeeping to an address
        // this call no longer uses.
        withdrawRequest(fromPublic ? toPrivate : toPublic);
      }
    } else {
      ZENLOG(ZEN_LOG_DEBUG, "Has only one address");
      toPublic = std::make_shared<MCUAuthentify>(login, password, sessionId);
      ZENLOG(ZEN_LOG_DEBUG, "Sending authentify messages");
      sendRequest(toPublic);
      ZENLOG(ZEN_LOG_DEBUG, "Waiting for ack");
      // Blocks until the receive thread stores the answer. A request that is cancelled instead
      // throws here, which the handler below turns into "not connected".
      answer = toPublic->getAck();
      ZENLOG(ZEN_LOG_DEBUG, "Received ack for authentify messages");
    }
    // The answer is null when the requests to both addresses were given up; that and a status
    // other than 0 both leave the filter unconnected.
    setConnected(answer && answer->getStatus() == 0);
  } catch (const std::exception& exception) {
    setConnected(false);
    ZENLOG(ZEN_LOG_ERROR, "Exception while authentifying: %s", exception.what());
  }
  if (!isConnected()) {
    ZENLOG(ZEN_LOG_ERROR, "Not authentified, leaving...");
    return E_FAIL;
  }
  const auto version = std::make_shared<MCUVersion>(kProtocolVersion);
  try {
    ZENLOG(ZEN_LOG_DEBUG, "Sending version messages");
    sendRequest(version);
    ZENLOG(ZEN_LOG_DEBUG, "Waiting for ack");
    std::shared_ptr<MCUVersionAck> answer = version->getAck();
    // Version 0 switches features off elsewhere: sendAudio reports no mute state,
    // EnableMuteControl refuses, and an MCUPresent is answered with an MCUPingAck.
    m_serverVersion = answer ? answer->getVersion() : 0;
    ZENLOG(ZEN_LOG_DEBUG, "Received ack for version message");
  } catch (const std::exception& exception) {
    // Left set, the flag would make the filter keep only the peer's datagrams and ping it as if connected.
    setConnected(false);
    ZENLOG(ZEN_LOG_ERROR, "Exception while exchanging versions: %s", exception.what());
    return E_FAIL;
  }
  std::shared_ptr<MCUDeclareStream> request;
  try {
    request = declaration();
    ZENLOG(ZEN_LOG_DEBUG, "Sending stream declaration");
    sendRequest(request);
    ZENLOG(ZEN_LOG_DEBUG, "Waiting for ack");
    // The answer is not looked at: a server that never answers still lets the call go on.
    request->wait();
    ZENLOG(ZEN_LOG_DEBUG, "Received ack for stream declaration");
  } catch (const std::exception& exception) {
    setConnected(false);
    ZENLOG(ZEN_LOG_ERROR, "Exception while declaring stream: %s", exception.what());
    return E_FAIL;
  }
  return S_OK;
}

// Without a server there is no login: the stream declaration is itself the connection request, and
// a positive answer to it connects. With two addresses they compete as in connectToServer. The
// requests are declared outside the try for the same reason as there, since the handler reads an
// exception that lives in them.
ResultCode NetworkFilter::connectToPeer(const Addresses& addresses) {
  std::shared_ptr<MCUDeclareStream> toPublic;
  std::shared_ptr<MCUDeclareStream> toPrivate;
  try {
    std::shared_ptr<MCUDeclareStreamAck> answer;
    if (addresses.two) {
      ZENLOG(ZEN_LOG_DEBUG, "Has both public and private different addresses");
      toPublic = declaration();
      toPrivate = declaration();
      ZENLOG(ZEN_LOG_DEBUG, "Sending stream declaration");
      sendRequest(toPublic, addresses.publicAddress);
      sendRequest(toPrivate, addresses.privateAddress);
      ZENLOG(ZEN_LOG_DEBUG, "Waiting for ack");
      bool fromPublic = false;
      answer = request_answers::firstAnswer(*toPublic, *toPrivate, "Received ack for stream declaration", fromPublic);
      if (answer) {
        setPeerAddress(fromPublic ? addresses.publicAddress : addresses.privateAddress);
        withdrawRequest(fromPublic ? toPrivate : toPublic);
      }
    } else {
      toPublic = declaration();
      ZENLOG(ZEN_LOG_DEBUG, "Sending stream declaration");
      sendRequest(toPublic);
      ZENLOG(ZEN_LOG_DEBUG, "Waiting for ack");
      answer = toPublic->getAck();
      ZENLOG(ZEN_LOG_DEBUG, "Received ack for stream declaration");
    }
    // The visit of MCUDeclareStreamAck has already raised the flag for whatever answer came; this
    // line takes it back when the answer carries a negative result or there is none.
    setConnected(answer && answer->getResult());
  } catch (const std::exception& exception) {
    setConnected(false);
    ZENLOG(ZEN_LOG_ERROR, "Exception while connecting: %s", exception.what());
  }
  if (isConnected()) return S_OK;
  ZENLOG(ZEN_LOG_ERROR, "Not connected, leaving...");
  return E_FAIL;
}

// Describes what this side is going to send, taken from the input pins at the moment of the call.
// An unconnected pin leaves its format unset; on the receiving end declareAudio and declareVideo
// skip a block of length 0.
std::shared_ptr<MCUDeclareStream> NetworkFilter::declaration() {
  CMediaTypeBufferred video;
  CMediaTypeBufferred audio;
  if (m_videoInputPin->isConnected()) video.setMediaType(m_videoInputPin->mediaType());
  if (m_audioInputPin->isConnected()) audio.setMediaType(m_audioInputPin->mediaType());
  return std::make_shared<MCUDeclareStream>(video.getBuffer(), video.getBufferSize(), audio.getBuffer(),
                                            audio.getBufferSize());
}

void NetworkFilter::setPeerAddress(const ZenPeerAddress& address) {
  std::lock_guard lock(m_settingsLock);
  m_peerAddress = address;
}

// Waits for the peer's MCUDeclareStream, whose visit sets m_streamDeclared on the receive thread.
// The deadline is fixed once, so an early wake-up does not lengthen the wait. The loop tests the
// flag first, so a declaration that has already arrived succeeds even after an interruption or
// with a wait of 0.
ResultCode NetworkFilter::WaitConnection() {
  ZENLOG(ZEN_LOG_DEBUG, "Waiting connection...");
  try {
    const platform::ClockSource& clock = platform::monotonicClock();
    std::unique_lock lock(m_connectionLock);
    const platform::ClockSource::Duration deadline = clock.now() + m_connectionWait.load();
    while (!m_streamDeclared) {
      if (m_interrupted) {
        ZENLOG(ZEN_LOG_INFO, "Waiting connection interrupted");
        return E_FAIL;
      }
      if (clock.now() >= deadline) {
        ZENLOG(ZEN_LOG_ERROR, "Timed wait returned false");
        return E_FAIL;
      }
      clock.waitUntil(m_connectionCondition, lock, deadline);
    }
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while waiting connecion: %s", exception.what());
    return E_FAIL;
  }
  ZENLOG(ZEN_LOG_DEBUG, "Waiting connection done");
  return S_OK;
}

// Only a connected filter in server mode has someone to tell and a participant table to clear;
// otherwise nothing is sent or changed. The socket stays open in both cases, as closing it is
// StopListening's work.
ResultCode NetworkFilter::Disconnect() {
  ZENLOG(ZEN_LOG_DEBUG, "Disconnecting...");
  bool serverMode = false;
  {
    std::lock_guard lock(m_settingsLock);
    serverMode = m_serverMode;
  }
  if (serverMode && isConnected()) {
    const auto request = std::make_shared<MCUDisconnect>();
    try {
      sendRequest(request);
      // The outcome is not looked at: the call ends here either way.
      const platform::ClockSource& clock = platform::monotonicClock();
      const platform::ClockSource::Duration deadline = clock.now() + m_disconnectionWait.load();
      // Polled in steps of kPoll because the deadline belongs to the platform's monotonic clock,
      // which a future cannot wait on. If the time runs out first, the request stays in the map
      // and the housekeeping resends it or gives it up later.
      const auto answer = request->getFuture();
      while (!request_answers::isReady(answer) && clock.now() < deadline) answer.wait_for(request_answers::kPoll);
    } catch (const std::exception& exception) {
      ZENLOG(ZEN_LOG_ERROR, "Exception while disconnecting: %s", exception.what());
      return E_FAIL;
    }
    std::lock_guard lock(m_participantsLock);
    m_participants.clear();
    m_videoParticipantName.clear();
    m_portParticipants.clear();
    setConnected(false);
    notifyParticipantsChanged();
  }
  ZENLOG(ZEN_LOG_DEBUG, "Disconnected");
  return S_OK;
}

// Fails the requests that are waiting now and wakes WaitConnection. Nothing here lowers
// m_interrupted again, so later requests are cancelled by sendRequest as soon as they have been
// sent.
void NetworkFilter::Interrupt() {
  std::map<uint32_t, std::shared_ptr<MCUMsgTimed>> given;
  {
    std::lock_guard lock(m_pendingLock);
    // Set under the lock with which sendRequest reads it. A request is therefore either in the map
    // already and taken out below, or its sender sees the flag; none can slip in between and wait
    // in vain.
    m_interrupted = true;
    // Out of the map, so that neither an answer nor the housekeeping completes them as well.
    given.swap(m_pendingRequests);
  }
  // Done after the lock is released, so that a waiter woken here can go straight on to code that
  // takes m_pendingLock.
  for (const auto& [seq, request] : given) request->cancelBecause(kInterruptedReason);
  {
    // Taken so that the notification cannot fall between a wait's check of the flag and its wait.
    std::lock_guard lock(m_connectionLock);
  }
  m_connectionCondition.notify_all();
  ZENLOG(ZEN_LOG_INFO, "Interrupted: %zu requests refused", given.size());
}

ResultCode NetworkFilter::SetMaxPacketSize(uint16_t size) {
  std::lock_guard lock(m_settingsLock);
  setMaxPacketSize(size);
  return S_OK;
}

ResultCode NetworkFilter::GetMaxPacketSize(uint16_t* size) {
  std::lock_guard lock(m_settingsLock);
  if (size) *size = getMaxPacketSize();
  return S_OK;
}

ResultCode NetworkFilter::SetVideoLossTolerance(uint16_t tolerance) {
  std::lock_guard lock(m_settingsLock);
  m_videoLossTolerance = tolerance;
  return S_OK;
}

ResultCode NetworkFilter::GetVideoLossTolerance(uint16_t* tolerance) {
  std::lock_guard lock(m_settingsLock);
  if (tolerance) *tolerance = m_videoLossTolerance;
  return S_OK;
}

// This path is also the switch for DTLS: while it is empty createSocket opens a plain socket, even
// outside server mode, where the files of SetCertificate are loaded instead of this one. Null
// empties it.
ResultCode NetworkFilter::SetRootCertificate(const char* path) {
  std::lock_guard lock(m_settingsLock);
  m_rootCertificatePath = path ? path : "";
  return S_OK;
}

// Used by createSocket only outside server mode. The files are not opened here, so a wrong path
// shows up no earlier than StartListening.
ResultCode NetworkFilter::SetCertificate(const char* certificatePath, const char* keyPath) {
  std::lock_guard lock(m_settingsLock);
  m_certificatePath = certificatePath ? certificatePath : "";
  m_keyPath = keyPath ? keyPath : "";
  return S_OK;
}

// Calling it again while a socket is open keeps that socket and answers S_OK. Changed ports,
// certificates or DTLS settings need a StopListening in between.
ResultCode NetworkFilter::StartListening() {
  ZENLOG(ZEN_LOG_DEBUG, "Starting listening...");
  try {
    createSocket();
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while creating socket: %s", exception.what());
    return E_FAIL;
  }
  { auto socketLock = lockSocketExclusively(); }
  // createSocket raised m_socketMade under the exclusive socket lock. The receive thread is thus
  // either waiting already and gets this wake-up, or sees the flag before it waits.
  m_socketCondition.notify_all();
  ZENLOG(ZEN_LOG_DEBUG, "Listening...");
  return S_OK;
}

// The receive thread goes on without a socket: its passes then only wait briefly and run the
// housekeeping, so pending requests still come to an end.
ResultCode NetworkFilter::StopListening() {
  closeSocket();
  return S_OK;
}

ResultCode NetworkFilter::GetStatusFlag(int32_t* flag) {
  if (flag) *flag = 1;
  return S_OK;
}

ResultCode NetworkFilter::GetVersion(char* buffer, size_t capacity) {
  copyText(kVersion, buffer, capacity);
  return S_OK;
}

// Like the plain UDP fall-back below, this is read when createSocket makes a socket and does not
// alter one that is open.
ResultCode NetworkFilter::UseDTLS(bool enabled) {
  m_useDTLS = enabled;
  ZENLOG(ZEN_LOG_INFO, "Use DTLS: %s", yesNo(enabled));
  return S_OK;
}

ResultCode NetworkFilter::SetPlainUdpFallback(bool allowed) {
  m_plainUdpFallback = allowed;
  ZENLOG(ZEN_LOG_INFO, "Plain UDP fall-back for media servers without DTLS: %s", yesNo(allowed));
  return S_OK;
}

// Holds a text only when the last Connect failed and the DTLS socket had refused the peer; after a
// success or a failure of another kind it is empty.
std::string NetworkFilter::connectionError() {
  std::lock_guard lock(m_settingsLock);
  return m_connectionError;
}

// ZenLog::setDebug is a static switch, so this reaches beyond the one filter it is called on.
ResultCode NetworkFilter::UseVerbose(bool enabled) {
  ZenLog::setDebug(enabled);
  ZENLOG(ZEN_LOG_INFO, "Verbose mode: %s", yesNo(enabled));
  return S_OK;
}

// Decides which handshake Connect runs and also which certificate files createSocket loads, so it
// has to be set before StartListening and not just before Connect.
ResultCode NetworkFilter::UseMCU(bool serverMode) {
  std::lock_guard lock(m_settingsLock);
  m_serverMode = serverMode;
  return S_OK;
}

ResultCode NetworkFilter::GetUseMCU(uint8_t* serverMode) {
  std::lock_guard lock(m_settingsLock);
  if (serverMode) *serverMode = m_serverMode ? 1 : 0;
  return S_OK;
}

ResultCode NetworkFilter::SetSessionId(uint32_t sessionId) {
  std::lock_guard lock(m_settingsLock);
  m_sessionId = sessionId;
  return S_OK;
}

ResultCode NetworkFilter::GetSessionId(uint32_t* sessionId) {
  std::lock_guard lock(m_settingsLock);
  if (sessionId) *sessionId = m_sessionId;
  return S_OK;
}

ResultCode NetworkFilter::SetLogin(const char* login) {
  std::lock_guard lock(m_settingsLock);
  m_login = login ? login : "";
  return S_OK;
}

ResultCode NetworkFilter::SetPassword(const char* password) {
  std::lock_guard lock(m_settingsLock);
  m_password = password ? password : "";
  return S_OK;
}

ResultCode NetworkFilter::GetLogin(char* buffer, size_t capacity) {
  std::lock_guard lock(m_settingsLock);
  copyText(m_login, buffer, capacity);
  return S_OK;
}

ResultCode NetworkFilter::GetPassword(char* buffer, size_t capacity) {
  std::lock_guard lock(m_settingsLock);
  copyText(m_password, buffer, capacity);
  return S_OK;
}

ResultCode NetworkFilter::SetPushToTalkKey(int32_t key) {
  m_pushToTalkKey = key;
  return S_OK;
}

ResultCode NetworkFilter::GetPushToTalkKey(int32_t* key) {
  if (key) *key = m_pushToTalkKey;
  return S_OK;
}

ResultCode NetworkFilter::SetPushToTalkMute(bool muted) {
  m_pushToTalkMute = muted;
  return S_OK;
}

ResultCode NetworkFilter::GetPushToTalkMute(uint8_t* muted) {
  if (muted) *muted = m_pushToTalkMute ? 1 : 0;
  return S_OK;
}

// Index 0 is the audio input and 1 the video input; then comes the audio output, if there is one,
// and after it the video outputs. With an audio output, index 3 gives 3 - 2 - 1 = 0, the first
// video output; without one, index 2 does. Any other index gives null. An output pin's pointer
// holds only until a declaration, SetNumVideo or the destructor replaces or removes that pin.
CBasePin* NetworkFilter::GetPin(int32_t index) {
  if (index == 0) return m_audioInputPin.get();
  if (index == 1) return m_videoInputPin.get();
  std::lock_guard lock(m_pinsLock);
  int32_t videoIndex = index - 2;
  if (m_audioOutputPin) {
    if (index == 2) return m_audioOutputPin.get();
    --videoIndex;
  }
  if (videoIndex < 0 || static_cast<size_t>(videoIndex) >= m_videoOutputPins.size()) return nullptr;
  return m_videoOutputPins[videoIndex].get();
}

// Has to agree with the numbering of GetPin: three video outputs and an audio output give 3 + 1 +
// 2 = 6, so the valid indexes are 0 to 5.
int32_t NetworkFilter::GetPinCount() {
  std::lock_guard lock(m_pinsLock);
  return static_cast<int32_t>(m_videoOutputPins.size()) + (m_audioOutputPin ? 1 : 0) + 2;
}

ResultCode NetworkFilter::GetNumVideo(uint8_t* count) {
  std::lock_guard lock(m_pinsLock);
  if (count) *count = static_cast<uint8_t>(m_numVideos);
  return S_OK;
}

// Asks the server first and then fits the video output pins to the number it grants. Outside
// server mode, or before a connection, nothing is asked or changed and the answer is S_OK. It
// blocks for the answer without holding m_pinsLock, which the receive thread needs to hand on
// media.
ResultCode NetworkFilter::SetNumVideo(uint16_t count) {
  bool serverMode = false;
  {
    std::lock_guard lock(m_settingsLock);
    serverMode = m_serverMode;
  }
  if (!serverMode || !isConnected()) return S_OK;
  // Outside the try: a cancellation's exception lives in its request, which the receive thread may otherwise
  // free while the handler reads it.
  const auto request = std::make_shared<MCUSetNumVideos>(count);
  try {
    sendRequest(request);
    const std::shared_ptr<MCUSetNumVideosAck> answer = request->getAck();
    // The client has no place for more videos than it asked for, nor for more than kMaxVideos.
    const uint16_t granted = std::min({answer->getNumVideos(), count, kMaxVideos});
    std::lock_guard lock(m_pinsLock);
    // Surplus pins are stopped before resize destroys them: with 4 pins and 2 granted, ports 2 and
    // 3 go. When more are granted than exist, this loop does nothing and resize adds null entries.
    // The lock is kept until the loop below has filled those, because wakeOutputPins and others
    // use the entries without a test.
    for (size_t port = granted; port < m_videoOutputPins.size(); ++port) m_videoOutputPins[port]->Deactivate();
    m_videoOutputPins.resize(granted);
    // Without a remembered format the new pins hold no media type until a declaration rebuilds them.
    for (size_t port = 0; port < m_videoOutputPins.size(); ++port) {
      if (m_videoOutputPins[port]) continue;
      m_videoOutputPins[port] =
          std::make_unique<VideoOutputPin>(this, static_cast<uint32_t>(port), m_videoFormat.getMediaType());
      m_videoOutputPins[port]->Activate();
    }
    m_numVideos = granted;
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while setting videos number: %s", exception.what());
    return E_FAIL;
  }
  return S_OK;
}

// Asks the server to show a participant on a port and, when it agrees, brings the pin and the
// table in line. A refusal by the server leaves both unchanged and still answers S_OK; E_FAIL
// means a port without a pin, or a request that failed or was given up.
ResultCode NetworkFilter::SetVideo(uint32_t port, const char* name) {
  const size_t pins = videoOutputPinCount();
  if (port >= pins) {
    ZENLOG(ZEN_LOG_ERROR, "NetworkFilter::SetVideo error %d >= %d", static_cast<int>(port), static_cast<int>(pins));
    return E_FAIL;
  }
  const std::string participant = name ? name : "";
  const auto request = std::make_shared<MCUSetVideo>(static_cast<uint8_t>(port), participant);
  try {
    sendRequest(request);
    if (request->getAck()->getResult()) {
      bool sameStream = false;
      {
        std::lock_guard lock(m_participantsLock);
        m_videoParticipantName = participant;
        // operator[] makes an empty entry for a port that had none, so the first participant on it
        // counts as a new stream. The comparison has to come before the assignment, which would
        // make the two equal.
        std::string& shown = m_portParticipants[port];
        sameStream = shown == participant;
        shown = participant;
      }
      // A resync there would refuse the frames after a key frame already handed on, until the next one.
      if (!sameStream) resyncVideoPin(port);
      assignVideoPort(static_cast<uint8_t>(port), participant);
    }
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while setting video: %s", exception.what());
    return E_FAIL;
  }
  return S_OK;
}

ResultCode NetworkFilter::SelectVideo(uint32_t port, const char* name) { return SetVideo(port, name); }

ResultCode NetworkFilter::UnsetVideo(uint32_t port) {
  if (port >= videoOutputPinCount()) {
    ZENLOG(ZEN_LOG_ERROR, "Video port greater than video output pins");
    return E_FAIL;
  }
  const auto request = std::make_shared<MCUUnsetVideo>(static_cast<uint8_t>(port));
  try {
    sendRequest(request);
    if (request->getAck()->getResult()) {
      {
        std::lock_guard lock(m_participantsLock);
        // With the entry gone, asking for the same participant again counts as a new stream in
        // SetVideo, and the pin is resynced.
        m_portParticipants.erase(port);
      }
      resyncVideoPin(port);
      assignVideoPort(static_cast<uint8_t>(port), std::string());
    }
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while unsetting video: %s", exception.what());
    return E_FAIL;
  }
  return S_OK;
}

void NetworkFilter::resyncVideoPin(uint32_t port) {
  std::lock_guard lock(m_pinsLock);
  // The pins may have changed since the request left.
  if (port < m_videoOutputPins.size()) m_videoOutputPins[port]->resync();
}

size_t NetworkFilter::videoOutputPinCount() {
  std::lock_guard lock(m_pinsLock);
  return m_videoOutputPins.size();
}

// The participants are searched for the one that holds the port. Those without video all carry
// kNoVideoPort, so that value is turned away first; it would otherwise match an arbitrary one of
// them. S_FALSE leaves the buffer untouched.
ResultCode NetworkFilter::GetParticipantName(uint8_t port, char* buffer, size_t capacity) {
  if (port == Participant::kNoVideoPort) return S_FALSE;
  std::lock_guard lock(m_participantsLock);
  for (const auto& [name, participant] : m_participants) {
    if (participant.videoPort != port) continue;
    copyText(name, buffer, capacity);
    return S_OK;
  }
  return S_FALSE;
}

// The entries are copied under the lock in the map's name order, so later changes to the table do
// not disturb a walk. The object made here passes to the caller.
ResultCode NetworkFilter::EnumParticipants(IEnumParticipants** participants) {
  if (participants == nullptr) return E_FAIL;
  std::vector<CEnumParticipants::Entry> entries;
  {
    std::lock_guard lock(m_participantsLock);
    for (const auto& [name, participant] : m_participants) {
      // One state is reported for several flags, in this order: absent, muted, talking, present. A
      // participant with both the muted and the talking flag therefore shows as muted.
      int32_t state = CEnumParticipants::kAbsent;
      if (participant.present) {
        state = participant.muted     ? CEnumParticipants::kMuted
                : participant.talking ? CEnumParticipants::kTalking
                                      : CEnumParticipants::kPresent;
      }
      entries.emplace_back(name, state);
    }
  }
  *participants = new CEnumParticipants(std::move(entries));
  return S_OK;
}

// The lock is held while the pins deliver, so that no declaration or SetNumVideo can destroy one
// of them meanwhile. deliverEndToOutputPins does the same.
ResultCode NetworkFilter::deliverBeginToOutputPins() {
  std::lock_guard lock(m_pinsLock);
  if (m_audioOutputPin) m_audioOutputPin->DeliverBegin();
  for (const std::unique_ptr<VideoOutputPin>& pin : m_videoOutputPins) pin->DeliverBegin();
  return S_OK;
}

ResultCode NetworkFilter::deliverEndToOutputPins() {
  std::lock_guard lock(m_pinsLock);
  if (m_audioOutputPin) m_audioOutputPin->DeliverEnd();
  for (const std::unique_ptr<VideoOutputPin>& pin : m_videoOutputPins) pin->DeliverEnd();
  return S_OK;
}

// Only the audio send path tells the server, so that no change of the mute state goes untold.
ResultCode NetworkFilter::Mute(bool muted) {
  m_mute = muted;
  return S_OK;
}

// Tells only what Mute set. The push-to-talk flag is kept apart, although sendAudio falls silent
// for either of them.
ResultCode NetworkFilter::GetMute(uint8_t* muted) {
  if (muted) *muted = m_mute ? 1 : 0;
  return S_OK;
}

// Takes over the caller's reference: the sample is released whether it was sent, failed or found
// no socket, and the caller must not use it afterwards. A failed send is logged and does not reach
// the caller. ReceiveVideo keeps the same contract.
ResultCode NetworkFilter::ReceiveAudio(IMediaSample* sample) {
  try {
    if (hasSocket()) sendAudio(*sample);
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to send audio sample: %s", exception.what());
  }
  sample->Release();
  return S_OK;
}

ResultCode NetworkFilter::ReceiveVideo(IMediaSample* sample) {
  try {
    if (hasSocket()) sendVideo(*sample);
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to send video sample: %s", exception.what());
  }
  sample->Release();
  return S_OK;
}

ZenPeerAddress NetworkFilter::peerAddress() {
  std::lock_guard lock(m_settingsLock);
  return m_peerAddress;
}

// Sends one sample to the current peer. When the server's version is not 0, the two mute flags are
// joined and the server is told of each change once. A muted sample returns before a number is
// spent, so the numbering goes on without a gap when the sound comes back.
void NetworkFilter::sendAudio(IMediaSample& sample) {
  if (m_serverVersion != 0) {
    const bool muted = m_mute || m_pushToTalkMute;
    if (muted != m_lastReportedMute) {
      // Remembered before the request leaves, so the next samples do not report the same state
      // again. Nobody waits for the answer here; the pending map takes care of resending, and the
      // media path does not block.
      m_lastReportedMute = muted;
      sendRequest(std::make_shared<MCUMute>(muted));
    }
    if (muted) return;
  }
  uint8_t* data = nullptr;
  sample.GetPointer(&data);
  const uint32_t length = sample.GetLength();
  std::shared_ptr<AudioDatagramPacket> packet = createAudioPacket(1, length + kAudioHeaderRoom);
  packet->setNumber(m_audioNumber);
  m_audioNumber = (m_audioNumber + 1) % kNumberWrap;
  packet->initBitmap(0);
  // For audio the sync flag means speech, so the receiver learns from bit 0 whether this sample
  // holds any. Only an exact S_OK counts as set.
  packet->setTalking(0, sample.IsSync() == S_OK);
  // An empty sample may leave data null, and memcpy must not be given a null pointer even for 0
  // bytes.
  if (length != 0) std::memcpy(packet->getPayload(), data, length);
  // The packet was created with kAudioHeaderRoom on top of the payload. The length is now set from
  // the actual header, so spare room is not sent.
  packet->setLength(packet->headerLength() + length);
  send(packet, peerAddress());
}

// Unlike audio, a video sample is checked against what can be split into fragments before a packet
// is made for it. The sample's three flags travel along, so the receiving pin can tell key frames
// from the frames that depend on them.
void NetworkFilter::sendVideo(IMediaSample& sample) {
  uint8_t* data = nullptr;
  sample.GetPointer(&data);
  const uint32_t length = sample.GetLength();
  // The most that the allowed number of fragments can carry at the present packet size;
  // SetMaxPacketSize therefore also moves the largest frame that gets through.
  const uint32_t limit = static_cast<uint32_t>(getMaxPacketSize()) * PacketManager::kMaxFragments;
  if (length > limit) {
    // The number is spent all the same: receivers see a gap and wait for the next key frame.
    m_videoNumber = (m_videoNumber + 1) % kNumberWrap;
    ZENLOG(ZEN_LOG_ERROR, "Sample %u (%u bytes) larger than maximum packet size (%u bytes), skipt", m_videoNumber,
           length, limit);
    return;
  }
  std::shared_ptr<VideoDatagramPacket> packet = createVideoPacket(1, length + kVideoHeaderRoom);
  packet->setPort(0);
  // Bit 0 is the key frame, bit 1 is flag 1 and bit 2 is flag 2: a key frame with flag 2 set gives
  // 1 | 4 = 5.
  packet->setFlags(static_cast<uint8_t>((sample.IsSync() == S_OK ? 1 : 0) | (sample.IsFlag1() == S_OK ? 2 : 0) |
                                        (sample.IsFlag2() == S_OK ? 4 : 0)));
  packet->setNumber(m_videoNumber);
  m_videoNumber = (m_videoNumber + 1) % kNumberWrap;
  if (length != 0) std::memcpy(packet->getPayload(), data, length);
  packet->setLength(packet->headerLength() + length);
  send(packet, peerAddress());
}

// S_OK means only that the request was sent. m_muteControl changes when the server's
// MCUMuteEnableControlAck arrives, so MuteUser and MuteAll may still refuse for a while after this
// returns.
ResultCode NetworkFilter::EnableMuteControl(bool enabled) {
  if (m_serverVersion == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Mute control not supported with protocole version 0");
    return E_FAIL;
  }
  sendRequest(std::make_shared<MCUMuteEnableControl>(enabled));
  return S_OK;
}

// Needs the control the server has granted through EnableMuteControl. The server's answer is not
// waited for, so S_OK does not say that the participant is muted. MuteAll works the same way.
ResultCode NetworkFilter::MuteUser(const char* name, bool muted) {
  if (!m_muteControl) {
    ZENLOG(ZEN_LOG_ERROR, "Mute control not enabled");
    return E_FAIL;
  }
  sendRequest(std::make_shared<MCUMuteUser>(name ? name : "", muted));
  return S_OK;
}

ResultCode NetworkFilter::MuteAll(bool muted) {
  if (!m_muteControl) {
    ZENLOG(ZEN_LOG_ERROR, "Mute control not enabled");
    return E_FAIL;
  }
  sendRequest(std::make_shared<MCUMuteAll>(muted));
  return S_OK;
}

ResultCode NetworkFilter::GetMuteControl(uint8_t* enabled) {
  if (enabled) *enabled = m_muteControl ? 1 : 0;
  return S_OK;
}

// The exclusive lock waits for calls in progress, which hold it shared. Once setListener(nullptr)
// has returned, the old listener is no longer called and may be destroyed. For the same reason a
// listener must not call this from inside a callback: it would wait for itself.
void NetworkFilter::setListener(NetworkFilterListener* listener) {
  std::unique_lock lock(m_listenersLock);
  m_listener = listener;
}

// Tells whether there was a listener. The shared hold lasts for the whole call, which keeps the
// listener in place while it runs.
bool NetworkFilter::callListener(const std::function<void(NetworkFilterListener&)>& call) {
  std::shared_lock lock(m_listenersLock);
  if (!m_listener) return false;
  call(*m_listener);
  return true;
}

ResultCode NetworkFilter::AddEventHandler(IEventHandler* handler) {
  std::unique_lock lock(m_listenersLock);
  m_eventHandlers.push_back(handler);
  return S_OK;
}

// As with setListener, no call to the handler is running or follows once this has returned. Every
// entry of the handler is erased, so one that was added twice, and was called twice, is gone after
// a single removal.
ResultCode NetworkFilter::RemoveEventHandler(IEventHandler* handler) {
  std::unique_lock lock(m_listenersLock);
  std::erase(m_eventHandlers, handler);
  return S_OK;
}

// Several callers hold m_participantsLock here, which fixes the lock order: participants first,
// listeners second. Code that holds m_listenersLock must not go on to take the participants lock.
void NetworkFilter::notifyParticipantsChanged() {
  std::shared_lock lock(m_listenersLock);
  for (IEventHandler* handler : m_eventHandlers) handler->onParticipantsChanged();
}

std::map<std::string, NetworkFilter::Participant> NetworkFilter::participants() {
  std::lock_guard lock(m_participantsLock);
  return m_participants;
}

std::string NetworkFilter::videoParticipantName() {
  std::lock_guard lock(m_participantsLock);
  return m_videoParticipantName;
}

bool NetworkFilter::isStreamDeclared() {
  std::lock_guard lock(m_connectionLock);
  return m_streamDeclared;
}

// The answer may be out of date as soon as it is given; it spares work without a socket, and
// sendPacket tests again under its own hold.
bool NetworkFilter::hasSocket() {
  std::shared_lock socketLock(m_socketLock);
  return m_socket != nullptr;
}

// Read from the socket and not from m_localPort: when that is 0, the system has chosen the port
// and only the socket knows it. 0 means there is no socket.
uint16_t NetworkFilter::listeningPort() {
  std::shared_lock socketLock(m_socketLock);
  if (!m_socket) return 0;
  ZenInet address;
  uint16_t port = 0;
  ZenSocketBase::readLocalAddress(m_socket->getDescriptor(), address, port);
  return port;
}

// The cast gives null both without a socket and for a plain UDP one, and neither has a refusal to
// tell. processPendingRequests calls this with m_pendingLock held, so no code may take that lock
// while it holds the socket lock.
std::optional<std::string> NetworkFilter::socketRefusal(const ZenPeerAddress& peer) {
  std::shared_lock socketLock(m_socketLock);
  auto* dtls = dynamic_cast<ZenSSLDatagramSocket*>(m_socket.get());
  if (!dtls) return std::nullopt;
  const std::optional<std::string> reason = dtls->refusalOf(peer);
  return reason ? std::optional<std::string>("DTLS refused: " + *reason) : std::nullopt;
}

// Tries DTLS when it is enabled and a root certificate path is set, and otherwise, or when that
// attempt fails, opens a plain UDP socket. The one failure that is not followed by plain UDP is
// thrown, and StartListening then answers E_FAIL. The settings lock is taken before the socket
// lock, and both are held to the end so that the settings cannot change halfway.
void NetworkFilter::createSocket() {
  std::lock_guard settingsLock(m_settingsLock);
  auto socketLock = lockSocketExclusively();
  if (m_socket) {
    ZENLOG(ZEN_LOG_WARNING, "Socket already created");
    return;
  }
  // One address without an IPv6 form is enough to leave this false, since the one socket has to
  // reach both.
  const bool ipv6 = ZenInet(m_privateAddress).hasIPv6() && ZenInet(m_publicAddress).hasIPv6();
  const uint16_t localPort = m_localPort;
  if (!m_rootCertificatePath.empty() && m_useDTLS) {
    // The context of an earlier StartListening. No socket refers to it any more, as m_socket was
    // found empty above.
    if (m_sslContext) m_sslContext->release();
    m_sslContext = ZenSSLContext::create();
    m_sslContext->setProtocol(kAnyDTLSVersion);
    m_sslContext->setCiphers(kDefaultCiphers);
    try {
      // In server mode this side checks the server against the root file; otherwise it loads a
      // certificate and key of its own.
      if (m_serverMode) {
        m_sslContext->loadCAFile(m_rootCertificatePath);
      } else {
        m_sslContext->useCertificateFiles(m_certificatePath, m_keyPath);
      }
      if (m_plainUdpFallback) {
        ZENLOG(ZEN_LOG_WARNING,
               "Plain UDP fall-back allowed by the settings: a media server that does not speak DTLS gets the "
               "credentials and the media without protection");
      }
      m_socket = std::make_unique<ZenSSLDatagramSocket>(localPort, *m_sslContext, ipv6, m_plainUdpFallback.load());
      ZENLOG(ZEN_LOG_INFO, "DTLS socket created on port %hu", localPort);
    } catch (const std::exception& exception) {
      ZENLOG(ZEN_LOG_ERROR, "Exception: %s", exception.what());
      // A root certificate file that is there but cannot be loaded is a configuration error, never a reason for
      // plain UDP: the credentials would leave with only their masks where a protected path was meant.
      const bool unloadableRoot =
          m_serverMode && fileExists(m_rootCertificatePath) && !m_sslContext->verifiesPeer();
      // The test above has to be made while the context still exists. The socket then goes before
      // the context it refers to.
      m_socket.reset();
      m_sslContext->release();
      m_sslContext = nullptr;
      // False outside server mode and for a root file that does not exist; the code then goes on
      // to the plain socket below.
      if (unloadableRoot) {
        throw ZenException(formatString("Unable to load certificate %s: the file is not a readable certificate",
                                        m_rootCertificatePath.c_str()));
      }
      ZENLOG(ZEN_LOG_ERROR, "Unable to load certificate %s, disabling DTLS...", m_rootCertificatePath.c_str());
    }
  }
  if (!m_socket) {
    m_socket = std::make_unique<ZenDatagramSocket>(localPort, ipv6);
    ZENLOG(ZEN_LOG_INFO, "UDP socket created on port %hu", localPort);
  }
  // closeSocket does not lower this again, so the receive thread's first wait is over for good
  // once a socket has existed.
  m_socketMade = true;
  m_socket->setReceiveBufferSize(kSocketBufferBytes);
  m_socket->setSendBufferSize(kSocketBufferBytes);
  m_socket->setTimeout(kSocketTimeoutMilliseconds);
}

// Closes under the exclusive hold: the socket takes no lock of its own, so closing it while a receive pass or a
// send uses it would race with them.
void NetworkFilter::closeSocket() {
  auto socketLock = lockSocketExclusively();
  if (!m_socket) return;
  try {
    m_socket->close();
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while closing socket: %s", exception.what());
  }
  m_socket.reset();
}

// The counter goes up before the lock is asked for, so that a receive pass sees someone waiting
// and steps aside, and down once the lock is held. Exclusive holds by threads other than the
// receive thread have to come through here; a plain lock would not be announced.
std::unique_lock<std::shared_mutex> NetworkFilter::lockSocketExclusively() {
  ++m_exclusiveWaiters;
  std::unique_lock socketLock(m_socketLock);
  --m_exclusiveWaiters;
  return socketLock;
}

bool NetworkFilter::isStopping() {
  std::lock_guard lock(m_stopLock);
  return m_stop;
}

// The body of the receive thread: it sleeps until a socket has been made, then alternates one
// receive pass with one round of housekeeping until the destructor raises the stop flag. The visit
// overloads, the queueing of media, the resends and the keep-alive all run on it, so whatever
// blocks here stops all of them.
void NetworkFilter::run() {
  SetThreadName("NetworkFilter Thread");
  ZENLOG(ZEN_LOG_DEBUG, "Starting thread");
  // Room for as many datagrams a pass as keeps a pass's chunks to an eighth of the receive ring.
  const size_t chunkCapacity = getReceiveRing().getChunkSize() + 1;
  // For example, a ring of 1048576 bytes and chunks of 1499 give 1048576 / (8 * 1500) = 87
  // datagrams, cut to kMaxDatagramsPerPass if that is less. A ring smaller than eight chunks still
  // gets 1, as a pass of 0 would read nothing.
  const size_t perPass =
      std::clamp<size_t>(getReceiveRing().getSize() / (8 * chunkCapacity), 1, kMaxDatagramsPerPass);
  std::vector<MultiplexDatagramPacket> datagrams(perPass, MultiplexDatagramPacket(nullptr, 0));
  ZENLOG(ZEN_LOG_DEBUG, "Before socket creation");
  {
    std::unique_lock socketLock(m_socketLock);
    // The flag is read under the socket lock, which the destructor takes before it wakes the thread: a stop
    // that came before the first wait is not missed. Once a socket was made the thread goes on even if it is
    // gone again by the time the thread wakes: its passes run the housekeeping.
    bool stopping = isStopping();
    while (!m_socketMade && !stopping) {
      ZENLOG(ZEN_LOG_DEBUG, "Before wait");
      // The wait lets go of the exclusive hold, without which createSocket could not make the
      // socket waited for. The loop tests both flags again after each wake-up, so a spurious one
      // does no harm.
      m_socketCondition.wait(socketLock);
      ZENLOG(ZEN_LOG_DEBUG, "After wait");
      stopping = isStopping();
      if (stopping) ZENLOG(ZEN_LOG_DEBUG, "Shutting down");
    }
    if (!stopping) ZENLOG(ZEN_LOG_DEBUG, "After socket creation");
  }
  while (!isStopping()) {
    try {
      receiveOnce(datagrams);
    } catch (const std::exception& exception) {
      // The socket's own failures, counted like drops. What it refuses for a datagram (a handshake that fails among
      // them) it counts itself and does not raise: that datagram is counted once.
      countReceiveDrop(kDropFailed, exception.what());
    } catch (...) {
      countReceiveDrop(kDropFailed, "unknown exception");
    }
    reportReceiveDrops();
    // After every pass, whatever it read: datagrams that deliver nothing, arriving faster than the readiness wait,
    // must not hold back the resends, the give-ups and the keep-alive.
    // The thread outlives any one failure of the housekeeping: it is the only reader of the socket.
    try {
      processPendingRequests();
    } catch (const std::exception& exception) {
      ZENLOG(ZEN_LOG_ERROR, "Exception while processing pending requests: %s", exception.what());
    } catch (...) {
      ZENLOG(ZEN_LOG_ERROR, "Unknown exception while processing pending requests");
    }
  }
  ZENLOG(ZEN_LOG_DEBUG, "Stopping thread");
}

// One pass: wait a limited time for data, read several datagrams into the ring under a shared hold
// of the socket, and handle them after the hold has ended. The handling may send answers, which
// take the socket lock again in sendPacket, and a thread must not take a shared mutex it already
// holds.
void NetworkFilter::receiveOnce(std::vector<MultiplexDatagramPacket>& datagrams) {
  CircularBuffer& ring = getReceiveRing();
  // One byte more than a chunk, so that a longer datagram shows rather than arriving cut short.
  const uint32_t capacity = ring.getChunkSize() + 1;
  std::array<ZenDatagramPacket*, kMaxDatagramsPerPass> buffers;
  size_t count = 0;
  {
    std::shared_lock socketLock(m_socketLock);
    // A pass lets go of its hold while someone waits for the exclusive one: the shared mutex prefers readers,
    // and a thread that took the shared hold again at once, pass after pass, could keep the writer out.
    if (!m_socket || m_exclusiveWaiters > 0) {
      // Waiting gives up the shared hold, so the exclusive waiter gets its turn. A notification or
      // the time limit ends the wait, and the pass returns so that run gets to its housekeeping
      // even without a socket.
      m_socketCondition.wait_for(socketLock, kNoSocketWait);
      return;
    }
    if (!m_socket->isAvailable(kReceiveWaitMilliseconds)) return;
    // Each datagram in a chunk of its own, the chunks of a pass side by side; those left empty go back.
    uint8_t* room = ring.allocate(datagrams.size() * capacity);
    for (size_t index = 0; index < datagrams.size(); ++index) {
      // With a capacity of 1500 the datagram at index 2 starts at offset 3000.
      datagrams[index].setBuffer(room + index * capacity, capacity, false);
      buffers[index] = &datagrams[index];
    }
    try {
      count = m_socket->receiveSeveral(std::span(buffers.data(), datagrams.size()));
    } catch (...) {
      // Nothing was received, so the whole reservation goes back to the ring.
      ring.trimLast(room);
      throw;
    }
    // With room for 10 datagrams of 1500 bytes and 3 read, the ring keeps 4500 bytes and takes
    // back 15000 - 4500 = 10500.
    ring.trimLast(room + count * capacity);
  }
  // While this is set the pins queue frames without waking their threads; wakeOutputPins then
  // wakes them once for the whole pass and not for each datagram. receiveOne catches what the
  // handling of a datagram throws, so the flag is lowered again below.
  m_holdPinWakeUps = true;
  for (size_t index = 0; index < count; ++index) {
    MultiplexDatagramPacket& datagram = datagrams[index];
    // Nothing delivered: the DTLS socket's own traffic, or what it dropped.
    if (datagram.getLength() == 0) continue;
    // Only possible because of the extra byte of capacity: with chunks of 1499, a length of 1500
    // means that the datagram did not fit and its end may be lost.
    if (datagram.getLength() > ring.getChunkSize()) {
      countReceiveDrop(kDropOverChunk, sourceOf(datagram.getPeer()));
      continue;
    }
    receiveOne(datagram);
  }
  m_holdPinWakeUps = false;
  wakeOutputPins();
}

// The sender is checked before any of the content is parsed. A failure is counted against this
// datagram's sender and ends here, so the others of the same pass are still handled.
void NetworkFilter::receiveOne(MultiplexDatagramPacket& datagram) {
  try {
    if (isAccepted(datagram.getPeer())) {
      receive(datagram, datagram.getPeer());
    } else {
      countReceiveDrop(kDropOtherSender, sourceOf(datagram.getPeer()));
    }
  } catch (const std::exception& exception) {
    countReceiveDrop(kDropFailed, sourceOf(datagram.getPeer()) + ": " + exception.what());
  } catch (...) {
    countReceiveDrop(kDropFailed, sourceOf(datagram.getPeer()) + ": unknown exception");
  }
}

void NetworkFilter::wakeOutputPins() {
  std::lock_guard lock(m_pinsLock);
  if (m_audioOutputPin) m_audioOutputPin->wakeIfQueued();
  for (const std::unique_ptr<VideoOutputPin>& pin : m_videoOutputPins) pin->wakeIfQueued();
}

// Before the connection either configured address may speak, as it is not yet known which one will
// answer; afterwards only the chosen peer may. The two flags keep an address that was never set
// from matching a sender by its default value.
bool NetworkFilter::isAccepted(const ZenPeerAddress& sender) {
  std::lock_guard lock(m_settingsLock);
  if (m_connected) return sender == m_peerAddress;
  return (m_hasPublicAddress && sender == m_publicAddress) || (m_hasPrivateAddress && sender == m_privateAddress);
}

// Gives the request its number, deadline and destination, registers it and only then sends it, so
// that an answer arriving at once finds its entry. Without a destination it goes to the current
// peer. processPendingRequests calls this while it holds m_pendingLock, so that lock has to be one
// that its holder can take again.
void NetworkFilter::sendRequest(const std::shared_ptr<MCUMsgTimed>& request,
                                const std::optional<ZenPeerAddress>& destination) {
  {
    std::lock_guard lock(m_pendingLock);
    // Numbered under the lock, so that requests from several threads cannot draw the same number.
    request->setSeq(m_sequence++);
  }
  // The shared "now" moves only when refreshed: a deadline set from a stale one would fire early.
  MCUMsgTimed::updateNow();
  request->armDeadline(kResendSeconds);
  if (destination) {
    request->setSource(*destination);
  } else {
    std::lock_guard lock(m_settingsLock);
    request->setSource(m_peerAddress);
  }
  bool refused = false;
  {
    std::lock_guard lock(m_pendingLock);
    refused = m_interrupted;
    if (!refused) m_pendingRequests[request->getSeq()] = request;
  }
  // An interrupted filter still sends the request once before cancelling it: a Disconnect after
  // Interrupt reaches the server although nobody waits for its answer.
  sendControlMessage(*request, CtrlDatagramPacket::kRequestVersion, request->getSource());
  if (refused) request->cancelBecause(kInterruptedReason);
}

// The sequence number stays the same, so an answer to any of the copies sent completes the
// request.
void NetworkFilter::resendRequest(const std::shared_ptr<MCUMsgTimed>& request) {
  request->armDeadline(kResendSeconds);
  sendControlMessage(*request, CtrlDatagramPacket::kRequestVersion, request->getSource());
}

// Takes back a request whose answer is no longer wanted. No entry means that it was already
// answered or given up, and it must not be completed a second time. The pointer is compared as
// well, as the same number could by then belong to another request.
void NetworkFilter::withdrawRequest(const std::shared_ptr<MCUMsgTimed>& request) {
  {
    std::lock_guard lock(m_pendingLock);
    const auto entry = m_pendingRequests.find(request->getSeq());
    if (entry == m_pendingRequests.end() || entry->second != request) return;
    m_pendingRequests.erase(entry);
  }
  request->cancel();
}

// The answer repeats the request's number, by which the other side finds its pending entry, and
// goes back to the address the request came from and not to m_peerAddress, which may differ before
// a connection.
void NetworkFilter::sendAnswer(MCUMsg& answer, const MCUMsg& request) {
  answer.setSeq(request.getSeq());
  sendControlMessage(answer, CtrlDatagramPacket::answerVersion(request), request.getSource());
}

// The size is worked out first because the packet is created with exactly that room and the
// message is then written into it.
void NetworkFilter::sendControlMessage(MCUMsg& message, uint8_t version, const ZenPeerAddress& destination) {
  const auto size = static_cast<uint32_t>(computeCtrlPacketSize(message));
  std::shared_ptr<CtrlDatagramPacket> packet = createCtrlPacket(version, size);
  packet->setPeer(destination);
  packet->writeControlMessage(message);
  send(packet, destination);
}

// The housekeeping after each receive pass. A request is failed when its peer was refused,
// cancelled when it is exhausted, resent when its deadline has passed, and otherwise left alone.
// Afterwards a ping goes out if the line has been quiet too long. The ping is sent after the loop,
// so the map gains no entry while it is walked.
void NetworkFilter::processPendingRequests() {
  std::lock_guard lock(m_pendingLock);
  MCUMsgTimed::updateNow();
  bool pingPending = false;
  for (auto entry = m_pendingRequests.begin(); entry != m_pendingRequests.end();) {
    // The copy of the pointer keeps the request alive after its entry is erased, as it is still
    // cancelled then.
    const std::shared_ptr<MCUMsgTimed> request = entry->second;
    // A refused peer gets nothing more: its requests fail at once with the reason instead of being resent.
    if (const std::optional<std::string> refusal = socketRefusal(request->getSource())) {
      entry = m_pendingRequests.erase(entry);
      request->cancelBecause(*refusal);
      continue;
    }
    // Tested before the deadline, or a request about to be given up would be resent once more.
    if (request->isExhausted()) {
      entry = m_pendingRequests.erase(entry);
      request->cancel();
      continue;
    }
    if (request->isExpired()) resendRequest(request);
    pingPending = pingPending || dynamic_cast<const MCUPing*>(request.get()) != nullptr;
    ++entry;
  }
  // A send without a socket leaves the last-send time as it was: pinging then would register a new ping at
  // every pass. One ping at a time keeps an unanswered one from piling up behind it.
  if (pingPending || !isKeepAliveDue() || !hasSocket()) return;
  sendRequest(std::make_shared<MCUPing>());
}

// Every datagram handed to the socket moves the last-send time, so no ping is due while media
// flows. A connection that has sent nothing yet has no time to count from and is not due either.
bool NetworkFilter::isKeepAliveDue() const {
  // Read once into a local, so that both tests below judge the same value even if a sender changes
  // it meanwhile.
  const MCUMsgTimed::TimePoint lastSend = m_lastSendTime;
  return m_connected && lastSend != kNeverSent && lastSend + kKeepAlive < MCUMsgTimed::now();
}

size_t NetworkFilter::pendingRequestCount() {
  std::lock_guard lock(m_pendingLock);
  return m_pendingRequests.size();
}

// m_sendLock lets one datagram out at a time, while the shared hold of the socket lets a receive
// pass run beside it and keeps closeSocket away. Without a socket the packet is dropped silently.
// Failures are only logged, so a request that did not get out depends on its resend.
void NetworkFilter::sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer) {
  std::lock_guard sendLock(m_sendLock);
  std::shared_lock socketLock(m_socketLock);
  if (!m_socket) return;
  MCUMsgTimed::updateNow();
  // Set before the send, so a failed attempt also counts as activity and puts off the next ping.
  m_lastSendTime = MCUMsgTimed::now();
  try {
    packet->setPeer(peer);
    m_socket->send(*packet);
  } catch (const std::exception& exception) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to send packet with exception: %s", exception.what());
  } catch (...) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to send packet with unknown exception");
  }
}

// The message carries the datagram's sender and version, which its answer goes back with.
void NetworkFilter::controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>& packet,
                                          const ZenPeerAddress& /*sender*/) {
  // accept leads to the visit overload for the message's own type. A null message is dropped
  // without an answer.
  if (std::shared_ptr<MCUMsg> message = packet->parseControlMessage()) message->accept(*this);
}

void NetworkFilter::videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) {
  std::lock_guard lock(m_pinsLock);
  // The pins cover ports 0 to the number of videos minus 1; video of any other port has nowhere to go.
  if (packet->getPort() >= m_videoOutputPins.size()) return;
  // Within a receive pass the pin is not woken here; wakeOutputPins does that when the pass is
  // over.
  m_videoOutputPins[packet->getPort()]->queuePacket(MediaFrame::of(*packet), !m_holdPinWakeUps);
}

// The pins lock is dropped while updateTalking takes the participants lock and calls the handlers,
// so the two locks are never nested here. The pin may be gone by the time the lock is taken again,
// hence the second test. Without an audio output the talking bits are not read either.
void NetworkFilter::audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) {
  {
    std::lock_guard lock(m_pinsLock);
    if (!m_audioOutputPin) return;
  }
  updateTalking(*packet);
  std::lock_guard lock(m_pinsLock);
  if (m_audioOutputPin) m_audioOutputPin->queuePacket(MediaFrame::of(*packet), !m_holdPinWakeUps);
}

// Participants the bitmap holds no bit for are not talking.
void NetworkFilter::updateTalking(const AudioDatagramPacket& packet) {
  std::lock_guard lock(m_participantsLock);
  // Bits are counted over the present participants in name order, and an absent one takes none.
  // With a present, b absent and c present, a has bit 0 and c has bit 1. Both sides have to agree
  // on who is present, or the bits shift to the wrong names.
  uint32_t index = 0;
  for (auto& [name, participant] : m_participants) {
    if (!participant.present) continue;
    participant.talking = packet.isTalking(index++);
  }
  notifyParticipantsChanged();
}

// Records who came or left and tells the listener and the handlers while the participants lock is
// held. The name it returns is one newly taken for the first video; the caller sends the
// MCUSetVideo for it after the lock has been released.
std::optional<std::string> NetworkFilter::updatePresence(const MCUNameList& names, bool present) {
  std::lock_guard lock(m_participantsLock);
  std::optional<std::string> taken;
  for (const std::string& name : names) {
    callListener([&](NetworkFilterListener& listener) { listener.onUserStatus(name, present); });
    // Adds an unknown name. One who leaves is kept and marked absent, so EnumParticipants still
    // lists it.
    Participant& participant = m_participants[name];
    participant.present = present;
    participant.talking = false;
    // A participant who leaves ends its stream: asked for again, it is a new one.
    if (!present) std::erase_if(m_portParticipants, [&](const auto& entry) { return entry.second == name; });
    if (m_videoParticipantName.empty()) {
      m_videoParticipantName = name;
      m_portParticipants[0] = name;
      taken = name;
    }
  }
  notifyParticipantsChanged();
  return taken;
}

// The flags of a participant who is not present stay as they are. Muting and unmuting both clear
// the talking flag until the next audio packet sets it anew.
void NetworkFilter::setParticipantMute(const std::string& name, bool muted) {
  std::lock_guard lock(m_participantsLock);
  Participant& participant = m_participants[name];
  if (participant.present) {
    participant.talking = false;
    participant.muted = muted;
  }
  notifyParticipantsChanged();
}

// A port shows one participant, so the previous holder loses it first; an empty name does only
// that. Each participant has a single videoPort, so one shown on a second port is found under that
// one alone by GetParticipantName.
void NetworkFilter::assignVideoPort(uint8_t port, const std::string& name) {
  std::lock_guard lock(m_participantsLock);
  for (auto& [participantName, participant] : m_participants) {
    if (participant.videoPort == port) participant.videoPort = Participant::kNoVideoPort;
  }
  if (!name.empty()) m_participants[name].videoPort = port;
  notifyParticipantsChanged();
}

// The caller holds m_pinsLock. A format equal to the remembered one keeps the running pin, so a
// declaration that is resent does not interrupt the sound. A format that fails the check is logged
// and leaves the previous format and pin in use.
void NetworkFilter::declareAudio(const uint8_t* format, uint32_t length) {
  if (length == 0 || sameBytes(m_audioFormat, format, length)) return;
  std::string rejection;
  if (!isReadableFormat(format, length, true, rejection)) {
    ZENLOG(ZEN_LOG_ERROR, "Declared audio format ignored: %s", rejection.c_str());
    return;
  }
  m_audioFormat.setBuffer(format, length);
  if (m_audioOutputPin) {
    m_audioOutputPin->Deactivate();
    m_audioOutputPin.reset();
  }
  m_audioOutputPin = std::make_unique<AudioOutputPin>(this, m_audioFormat.getMediaType());
  m_audioOutputPin->Activate();
}

// Works as declareAudio does, under the same lock, but a new format replaces the pins of all
// ports, since they share it.
void NetworkFilter::declareVideo(const uint8_t* format, uint32_t length) {
  if (length == 0 || sameBytes(m_videoFormat, format, length)) return;
  std::string rejection;
  if (!isReadableFormat(format, length, false, rejection)) {
    ZENLOG(ZEN_LOG_ERROR, "Declared video format ignored: %s", rejection.c_str());
    return;
  }
  m_videoFormat.setBuffer(format, length);
  for (std::unique_ptr<VideoOutputPin>& pin : m_videoOutputPins) {
    if (!pin) continue;
    pin->Deactivate();
    pin.reset();
  }
  // Without a number granted earlier, one pin is made, so that the declared video has at least
  // port 0 to arrive at.
  if (m_numVideos == 0) m_numVideos = 1;
  m_videoOutputPins.resize(static_cast<size_t>(m_numVideos));
  for (size_t port = 0; port < m_videoOutputPins.size(); ++port) {
    m_videoOutputPins[port] =
        std::make_unique<VideoOutputPin>(this, static_cast<uint32_t>(port), m_videoFormat.getMediaType());
    m_videoOutputPins[port]->Activate();
  }
}

void NetworkFilter::destroyOutputPins() {
  std::lock_guard lock(m_pinsLock);
  for (std::unique_ptr<VideoOutputPin>& pin : m_videoOutputPins) {
    if (pin) pin->Deactivate();
  }
  m_videoOutputPins.clear();
  if (m_audioOutputPin) m_audioOutputPin->Deactivate();
  m_audioOutputPin.reset();
}

void NetworkFilter::visit(std::shared_ptr<MCUPing> message) {
  MCUPingAck answer;
  sendAnswer(answer, *message);
}
void NetworkFilter::visit(std::shared_ptr<MCUPingAck> message) { completePendingRequest<MCUPing>(message); }
// The credentials of the other side are not examined.
void NetworkFilter::visit(std::shared_ptr<MCUAuthentify> message) {
  MCUAuthentifyAck answer(0);
  sendAnswer(answer, *message);
}
void NetworkFilter::visit(std::shared_ptr<MCUAuthentifyAck> message) { completePendingRequest<MCUAuthentify>(message); }
// The pins are built before the answer leaves, so media that follows it finds them. The flag that
// WaitConnection waits for is raised last, so the pins are there when it returns. The answer is
// positive even when a format was ignored.
void NetworkFilter::visit(std::shared_ptr<MCUDeclareStream> message) {
  {
    std::lock_guard lock(m_pinsLock);
    declareAudio(message->getAudioFormat(), message->getAudioFormatLength());
    declareVideo(message->getVideoFormat(), message->getVideoFormatLength());
  }
  MCUDeclareStreamAck answer(true);
  sendAnswer(answer, *message);
  {
    std::lock_guard lock(m_connectionLock);
    m_streamDeclared = true;
  }
  m_connectionCondition.notify_all();
}
// The flag is raised before setAck wakes the waiting call, which then sets it from the answer's
// result. The other way round this thread could overwrite that decision. An answer without a
// pending request changes nothing.
void NetworkFilter::visit(std::shared_ptr<MCUDeclareStreamAck> message) {
  if (std::shared_ptr<MCUDeclareStream> request = takePendingRequest<MCUDeclareStream>(*message)) {
    setConnected(true);
    request->setAck(message);
  }
}
// Requests this side does not serve get no answer.
void NetworkFilter::visit(std::shared_ptr<MCUSetVideo> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUSetVideoAck> message) { completePendingRequest<MCUSetVideo>(message); }
void NetworkFilter::visit(std::shared_ptr<MCUUnsetVideo> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUUnsetVideoAck> message) { completePendingRequest<MCUUnsetVideo>(message); }
void NetworkFilter::visit(std::shared_ptr<MCUPresent> message) {
  if (m_serverVersion != 0) {
    MCUPresentAck answer;
    sendAnswer(answer, *message);
  } else {
    // A peer of version 0 gets an MCUPingAck that carries the number of its MCUPresent.
    MCUPingAck answer;
    sendAnswer(answer, *message);
  }
  // Nobody waits for the answer: the map keeps the request until it comes or the request is given up.
  if (std::optional<std::string> taken = updatePresence(message->getUsers(), message->getPresent()))
    sendRequest(std::make_shared<MCUSetVideo>(0, *taken));
}
void NetworkFilter::visit(std::shared_ptr<MCUPresentAck> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUDisconnect> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUDisconnectAck> message) {
  completePendingRequest<MCUDisconnect>(message);
  // Cleared so that the next WaitConnection waits for a new declaration and does not succeed on
  // the old one.
  std::lock_guard lock(m_connectionLock);
  m_streamDeclared = false;
}
void NetworkFilter::visit(std::shared_ptr<MCUVersion> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUVersionAck> message) { completePendingRequest<MCUVersion>(message); }
// Our own mute and sending stay as they are: the listeners decide what an imposed mute means.
void NetworkFilter::visit(std::shared_ptr<MCUMute> message) {
  MCUMuteAck answer(true);
  sendAnswer(answer, *message);
  std::shared_lock lock(m_listenersLock);
  for (IEventHandler* handler : m_eventHandlers) handler->onMuteImposed(message->getMute());
}
void NetworkFilter::visit(std::shared_ptr<MCUMuteAck> message) { completePendingRequest<MCUMute>(message); }
void NetworkFilter::visit(std::shared_ptr<MCUMuteEnableControl> /*message*/) {}
// The flag and the table change before the request is completed, so that its waiter finds them changed.
void NetworkFilter::visit(std::shared_ptr<MCUMuteEnableControlAck> message) {
  std::shared_ptr<MCUMuteEnableControl> request = takePendingRequest<MCUMuteEnableControl>(*message);
  if (!request) return;
  if (message->getResult()) {
    // The answer tells only whether the change was granted; whether it was to enable or to disable
    // stands in the request. The users listed with it are then marked as muted.
    m_muteControl = request->getEnable();
    for (const std::string& name : message->getUsers()) setParticipantMute(name, true);
  }
  request->setAck(message);
}
void NetworkFilter::visit(std::shared_ptr<MCUMuteUser> message) {
  MCUMuteUserAck answer(true);
  sendAnswer(answer, *message);
  setParticipantMute(message->getUser(), message->getMute());
}
void NetworkFilter::visit(std::shared_ptr<MCUMuteUserAck> message) { completePendingRequest<MCUMuteUser>(message); }
void NetworkFilter::visit(std::shared_ptr<MCUMuteAll> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUMuteAllAck> message) { completePendingRequest<MCUMuteAll>(message); }
void NetworkFilter::visit(std::shared_ptr<MCUGetNumVideos> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUGetNumVideosAck> message) {
  completePendingRequest<MCUGetNumVideos>(message);
}
void NetworkFilter::visit(std::shared_ptr<MCUSetNumVideos> /*message*/) {}
void NetworkFilter::visit(std::shared_ptr<MCUSetNumVideosAck> message) {
  completePendingRequest<MCUSetNumVideos>(message);
}
// Accepted without looking at the fields.
void NetworkFilter::visit(std::shared_ptr<MCUConnect> message) {
  MCUConnectAck answer(0);
  sendAnswer(answer, *message);
}
void NetworkFilter::visit(std::shared_ptr<MCUConnectAck> message) { completePendingRequest<MCUConnect>(message); }
void NetworkFilter::visit(std::shared_ptr<MCUDigestConnect> message) {
  MCUDigestConnectAck answer(0);
  sendAnswer(answer, *message);
}
void NetworkFilter::visit(std::shared_ptr<MCUDigestConnectAck> message) {
  completePendingRequest<MCUDigestConnect>(message);
}
