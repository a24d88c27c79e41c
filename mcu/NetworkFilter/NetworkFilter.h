#pragma once

#include "CBaseFilter.h"
#include "IUnknown.h"
#include "MCUMsgTimed.h"
#include "MsgVisitor.h"
#include "NetworkInputPin.h"
#include "PacketManager.h"
#include "ZenDatagramSocket.h"
#include "ZenInet.h"
#include "ZenPeerAddress.h"
#include "ZenThread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

class ZenSSLContext;

// The media transport of a call: one UDP or DTLS socket to the media server (or the other client), the
// "NetworkFilter Thread" that is its only reader, the requests it numbers, resends and keeps alive, and the send
// path every datagram takes. Between calls the object stays and only its socket comes and goes.
//
// Lock order: pending lock, then send lock, then socket lock (shared).
class NetworkFilter : public IUnknown, public CBaseFilter, public ZenThread, public MsgVisitor, public PacketManager {
 public:
  static constexpr size_t kDefaultRingSize = 0x8000000;
  static constexpr const char* kVersion = "1.8.1328";
  // Seconds between sendings of an unanswered request, and without output before a keep-alive ping.
  static constexpr uint32_t kResendSeconds = 5;
  static constexpr std::chrono::seconds kKeepAlive{5};
  static constexpr int kReceiveWaitMilliseconds = 300;
  static constexpr auto kNoSocketWait = std::chrono::milliseconds(50);

  // Starts the core library once more (counted, with OpenSSL) and the thread, which waits for a socket.
  explicit NetworkFilter(size_t receiveRingSize = kDefaultRingSize, size_t sendRingSize = kDefaultRingSize);
  ~NetworkFilter() override;

  ResultCode QueryInterface(const Guid& interfaceId, void** object) override;
  int32_t AddRef() override;
  int32_t Release() override;

  ResultCode SetLocalPort(uint16_t port);
  ResultCode GetLocalPort(uint16_t* port);
  // An IPv4 address (0xFFFFFFFF: none, which changes nothing) as the public or the private address.
  ResultCode SetAddress(uint32_t ipv4, uint16_t port, bool isPublic);
  ResultCode GetAddress(uint32_t* ipv4, uint16_t* port, bool isPublic);
  // Host names or literal addresses; the first gives the IPv4 addresses, the second the IPv6 ones.
  ResultCode SetAddressText(const char* ipv4Text, const char* ipv6Text, uint16_t port, bool isPublic);
  // Each text is cut to its buffer's capacity and always NUL-terminated; a null buffer is skipped.
  ResultCode GetAddressText(char* ipv4Text, size_t ipv4Capacity, char* ipv6Text, size_t ipv6Capacity, uint16_t* port,
                            bool isPublic);
  // The address rule: an address holding nothing changes nothing; otherwise it becomes the chosen address and
  // the peer address.
  void setAddress(const ZenInet& address, uint16_t port, bool isPublic);
  ResultCode SetMaxPacketSize(uint16_t size);
  ResultCode GetMaxPacketSize(uint16_t* size);
  ResultCode SetVideoLossTolerance(uint16_t tolerance);
  ResultCode GetVideoLossTolerance(uint16_t* tolerance);
  ResultCode SetRootCertificate(const char* path);
  ResultCode SetCertificate(const char* certificatePath, const char* keyPath);
  // Makes the socket and wakes the thread; E_FAIL when no socket can be made.
  ResultCode StartListening();
  ResultCode StopListening();
  ResultCode GetStatusFlag(int32_t* flag);
  // Writes kVersion and its NUL, cut to the capacity.
  ResultCode GetVersion(char* buffer, size_t capacity);
  ResultCode UseDTLS(bool enabled);
  // Turns the debug level of the whole process's log on or off.
  ResultCode UseVerbose(bool enabled);
  ResultCode UseMCU(bool serverMode);
  ResultCode GetUseMCU(uint8_t* serverMode);
  ResultCode SetSessionId(uint32_t sessionId);
  ResultCode GetSessionId(uint32_t* sessionId);
  ResultCode SetLogin(const char* login);
  ResultCode SetPassword(const char* password);
  // Cut to the capacity and always NUL-terminated.
  ResultCode GetLogin(char* buffer, size_t capacity);
  ResultCode GetPassword(char* buffer, size_t capacity);

  CBasePin* GetPin(int32_t index) override;
  int32_t GetPinCount() override;

  bool isConnected() const { return m_connected.load(); }
  void setConnected(bool connected) { m_connected.store(connected); }
  bool hasSocket();

  // Numbers, registers and sends a request to the destination (the peer address by default); it is resent
  // every kResendSeconds and cancelled after its fourth sending unless answered. The caller keeps its pointer
  // to wait for the answer.
  void sendRequest(const std::shared_ptr<MCUMsgTimed>& request,
                   const std::optional<ZenPeerAddress>& destination = std::nullopt);
  void resendRequest(const std::shared_ptr<MCUMsgTimed>& request);
  // The housekeeping after every receive pass: resends, cancellations and the keep-alive ping.
  void processPendingRequests();
  size_t pendingRequestCount();

  void visit(std::shared_ptr<MCUPing> message) override;
  void visit(std::shared_ptr<MCUPingAck> message) override;
  void visit(std::shared_ptr<MCUAuthentify> message) override;
  void visit(std::shared_ptr<MCUAuthentifyAck> message) override;
  void visit(std::shared_ptr<MCUDeclareStream> message) override;
  void visit(std::shared_ptr<MCUDeclareStreamAck> message) override;
  void visit(std::shared_ptr<MCUSetVideo> message) override;
  void visit(std::shared_ptr<MCUSetVideoAck> message) override;
  void visit(std::shared_ptr<MCUUnsetVideo> message) override;
  void visit(std::shared_ptr<MCUUnsetVideoAck> message) override;
  void visit(std::shared_ptr<MCUPresent> message) override;
  void visit(std::shared_ptr<MCUPresentAck> message) override;
  void visit(std::shared_ptr<MCUDisconnect> message) override;
  void visit(std::shared_ptr<MCUDisconnectAck> message) override;
  void visit(std::shared_ptr<MCUVersion> message) override;
  void visit(std::shared_ptr<MCUVersionAck> message) override;
  void visit(std::shared_ptr<MCUMute> message) override;
  void visit(std::shared_ptr<MCUMuteAck> message) override;
  void visit(std::shared_ptr<MCUMuteEnableControl> message) override;
  void visit(std::shared_ptr<MCUMuteEnableControlAck> message) override;
  void visit(std::shared_ptr<MCUMuteUser> message) override;
  void visit(std::shared_ptr<MCUMuteUserAck> message) override;
  void visit(std::shared_ptr<MCUMuteAll> message) override;
  void visit(std::shared_ptr<MCUMuteAllAck> message) override;
  void visit(std::shared_ptr<MCUGetNumVideos> message) override;
  void visit(std::shared_ptr<MCUGetNumVideosAck> message) override;
  void visit(std::shared_ptr<MCUSetNumVideos> message) override;
  void visit(std::shared_ptr<MCUSetNumVideosAck> message) override;
  void visit(std::shared_ptr<MCUConnect> message) override;
  void visit(std::shared_ptr<MCUConnectAck> message) override;
  void visit(std::shared_ptr<MCUDigestConnect> message) override;
  void visit(std::shared_ptr<MCUDigestConnectAck> message) override;

 protected:
  void run() override;

  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>& packet, const ZenPeerAddress& sender) override;
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) override;
  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) override;
  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer) override;

  // Takes the pending request the answer's number names out of the map: that request when it is of class
  // Request, else none, and a request of another class is cancelled.
  template <class Request>
  std::shared_ptr<Request> takePendingRequest(const MCUMsg& answer);
  template <class Request, class Answer>
  void completePendingRequest(const std::shared_ptr<Answer>& answer);

 private:
  void createSocket();
  void closeSocket();
  std::unique_lock<std::shared_mutex> lockSocketExclusively();
  bool isStopping();
  // One pass of the receive loop; false when it ended without a datagram that calls for housekeeping.
  bool receiveOnce(MultiplexDatagramPacket& datagram);
  bool isAccepted(const ZenPeerAddress& sender);
  void sendControlMessage(MCUMsgTimed& request, const ZenPeerAddress& destination);

  std::mutex m_filterLock;
  std::recursive_mutex m_settingsLock;
  std::atomic<uint16_t> m_localPort{0};
  ZenPeerAddress m_publicAddress;
  ZenPeerAddress m_privateAddress;
  ZenPeerAddress m_peerAddress;
  bool m_hasPublicAddress = false;
  bool m_hasPrivateAddress = false;
  bool m_serverMode = false;
  uint32_t m_sessionId = 0;
  std::string m_login;
  std::string m_password;
  std::string m_rootCertificatePath;
  std::string m_certificatePath;
  std::string m_keyPath;
  std::atomic<bool> m_useDTLS{true};
  uint16_t m_videoLossTolerance = 5;

  std::shared_mutex m_socketLock;
  std::condition_variable_any m_socketCondition;
  std::unique_ptr<ZenDatagramSocket> m_socket;
  // Threads waiting for the exclusive hold of the socket lock.
  std::atomic<int> m_exclusiveWaiters{0};
  ZenSSLContext* m_sslContext = nullptr;
  std::mutex m_stopLock;
  bool m_stop = false;

  std::unique_ptr<NetworkInputPin> m_videoInputPin;
  std::unique_ptr<NetworkInputPin> m_audioInputPin;

  std::atomic<bool> m_connected{false};
  std::recursive_mutex m_pendingLock;
  std::map<uint32_t, std::shared_ptr<MCUMsgTimed>> m_pendingRequests;
  uint32_t m_sequence = 0;
  std::mutex m_sendLock;
  // The monotonic whole second of the last datagram handed to the socket; kNeverSent before the first.
  static constexpr MCUMsgTimed::TimePoint kNeverSent = MCUMsgTimed::TimePoint::min();
  std::atomic<MCUMsgTimed::TimePoint> m_lastSendTime{kNeverSent};
};

template <class Request>
std::shared_ptr<Request> NetworkFilter::takePendingRequest(const MCUMsg& answer) {
  std::shared_ptr<MCUMsgTimed> pending;
  {
    std::lock_guard lock(m_pendingLock);
    const auto entry = m_pendingRequests.find(answer.getSeq());
    if (entry == m_pendingRequests.end()) return nullptr;
    pending = std::move(entry->second);
    m_pendingRequests.erase(entry);
  }
  std::shared_ptr<Request> request = std::dynamic_pointer_cast<Request>(pending);
  // An answer of another class still ends the request it names: its waiter must not wait for ever.
  if (!request) pending->cancel();
  return request;
}

template <class Request, class Answer>
void NetworkFilter::completePendingRequest(const std::shared_ptr<Answer>& answer) {
  if (std::shared_ptr<Request> request = takePendingRequest<Request>(*answer)) request->setAck(answer);
}
