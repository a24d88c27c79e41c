#pragma once

#include "CBaseFilter.h"
#include "CMediaTypeBufferred.h"
#include "IEventHandler.h"
#include "IMCUParameters.h"
#include "IMediaSample.h"
#include "INetworkSettings.h"
#include "IPushToTalkInterface.h"
#include "ISpecifyPropertyPages.h"
#include "MCUMsgTimed.h"
#include "MCUNameList.h"
#include "MsgVisitor.h"
#include "NetworkFilterListener.h"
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

class AudioOutputPin;
class VideoOutputPin;
class ZenSSLContext;

// The media transport of a call: one UDP or DTLS socket to the media server (or the other client), the
// "NetworkFilter Thread" that is its only reader, the requests it numbers, resends and keeps alive, and the send
// path every datagram takes. Between calls the object stays and only its socket comes and goes.
//
// It also serves the other side's requests, keeps the participant table, and delivers the received streams
// through output pins built from the formats the other side declares.
//
// Lock order: pending lock, then send lock, then socket lock (shared); pins lock, then participants lock, then
// listeners lock. No lock an output pin's thread takes (its queue lock, the listeners lock held shared) is ever
// held while that thread is joined.
class NetworkFilter : public ISpecifyPropertyPages,
                      public INetworkSettings,
                      public IMCUParameters,
                      public IPushToTalkInterface,
                      public CBaseFilter,
                      public ZenThread,
                      public MsgVisitor,
                      public PacketManager {
 public:
  static constexpr size_t kDefaultRingSize = 0x8000000;
  static constexpr const char* kVersion = "1.8.1328";
  // Seconds between sendings of an unanswered request, and without output before a keep-alive ping.
  static constexpr uint32_t kResendSeconds = 5;
  static constexpr std::chrono::seconds kKeepAlive{5};
  static constexpr int kReceiveWaitMilliseconds = 300;
  static constexpr auto kNoSocketWait = std::chrono::milliseconds(50);
  // The most datagrams one receive pass reads after a readiness wait.
  static constexpr size_t kMaxDatagramsPerPass = 32;
  // Causes under which the receive path counts the datagrams it drops (PacketManager::countReceiveDrop).
  static constexpr const char* kDropOverChunk = "datagram longer than a receive chunk";
  static constexpr const char* kDropFailed = "Exception while waiting for packets";
  static constexpr const char* kDropOtherSender = "datagram from an address other than the media server's";
  // How long WaitConnection waits for the other side's declaration, and Disconnect for its answer.
  static constexpr std::chrono::milliseconds kConnectionWait{10000};
  static constexpr std::chrono::milliseconds kDisconnectionWait{5000};
  // The protocol version this side speaks.
  static constexpr uint16_t kProtocolVersion = 2;

  // Starts the core library once more (counted, with OpenSSL) and the thread, which waits for a socket.
  explicit NetworkFilter(size_t receiveRingSize = kDefaultRingSize, size_t sendRingSize = kDefaultRingSize);
  ~NetworkFilter() override;

  // Fills nothing: the system shows no settings pages.
  ResultCode GetPropertyPages(void* pages) override;
  ResultCode QueryInterface(const Guid& interfaceId, void** object) override;
  int32_t AddRef() override;
  int32_t Release() override;

  ResultCode SetLocalPort(uint16_t port) override;
  ResultCode GetLocalPort(uint16_t* port) override;
  // An IPv4 address (0xFFFFFFFF: none, which changes nothing) as the public or the private address.
  ResultCode SetAddress(uint32_t ipv4, uint16_t port, bool isPublic) override;
  ResultCode GetAddress(uint32_t* ipv4, uint16_t* port, bool isPublic) override;
  // Server mode: authentication (to both addresses when they differ, the first answer choosing the peer), the
  // version exchange and the declaration of the input pins' media types. Peer mode: the declaration alone.
  // Every failure leaves the filter not connected.
  ResultCode Connect() override;
  // Server mode, when connected: tells the server, waits a while for its answer, and forgets the participants.
  ResultCode Disconnect() override;
  // For good, from any thread, as the client quits: every request waiting for its answer ends as refused
  // (kInterruptedReason), every later one as soon as it is sent, and WaitConnection at once, so that nothing the
  // filter does waits on the other side any more. Requests still go out: the other side hears of a disconnection.
  void Interrupt();
  static constexpr const char* kInterruptedReason = "refused: the filter is interrupted";
  ResultCode IsConnected(uint8_t* connected) override;
  // Until the other side declared its streams, or the connection wait passed.
  ResultCode WaitConnection() override;
  void setConnectionWaits(std::chrono::milliseconds connection, std::chrono::milliseconds disconnection);
  // Host names or literal addresses; the first gives the IPv4 addresses, the second the IPv6 ones.
  ResultCode SetAddressText(const char* ipv4Text, const char* ipv6Text, uint16_t port, bool isPublic) override;
  // Each text is cut to its buffer's capacity and always NUL-terminated; a null buffer is skipped.
  ResultCode GetAddressText(char* ipv4Text, size_t ipv4Capacity, char* ipv6Text, size_t ipv6Capacity, uint16_t* port,
                            bool isPublic) override;
  // The address rule: an address holding nothing changes nothing; otherwise it becomes the chosen address and
  // the peer address.
  void setAddress(const ZenInet& address, uint16_t port, bool isPublic);
  ResultCode SetMaxPacketSize(uint16_t size) override;
  ResultCode GetMaxPacketSize(uint16_t* size) override;
  ResultCode SetVideoLossTolerance(uint16_t tolerance) override;
  ResultCode GetVideoLossTolerance(uint16_t* tolerance) override;
  ResultCode SetRootCertificate(const char* path) override;
  ResultCode SetCertificate(const char* certificatePath, const char* keyPath) override;
  // Makes the socket and wakes the thread; E_FAIL when no socket can be made, or when in server mode a root
  // certificate file is there but cannot be loaded (without the file, the socket is plain UDP).
  ResultCode StartListening() override;
  ResultCode StopListening() override;
  ResultCode GetStatusFlag(int32_t* flag) override;
  // Writes kVersion and its NUL, cut to the capacity.
  ResultCode GetVersion(char* buffer, size_t capacity) override;
  ResultCode UseDTLS(bool enabled) override;
  // Lets a DTLS socket with a root certificate fall back to plain UDP for a media server that does not speak DTLS;
  // off by default, logged as a warning each time a socket is made with it and each time it is used.
  ResultCode SetPlainUdpFallback(bool allowed);
  // Why the last Connect failed when the socket refused the other side (DTLS refused, with the reason); empty
  // otherwise.
  std::string connectionError();
  // The port the socket is bound to, the one the system chose when the local port is 0; 0 while not listening.
  uint16_t listeningPort();
  // Turns the debug level of the whole process's log on or off.
  ResultCode UseVerbose(bool enabled) override;
  ResultCode UseMCU(bool serverMode) override;
  ResultCode GetUseMCU(uint8_t* serverMode) override;
  ResultCode SetSessionId(uint32_t sessionId) override;
  ResultCode GetSessionId(uint32_t* sessionId) override;
  ResultCode SetLogin(const char* login) override;
  ResultCode SetPassword(const char* password) override;
  // Cut to the capacity and always NUL-terminated.
  ResultCode GetLogin(char* buffer, size_t capacity) override;
  ResultCode GetPassword(char* buffer, size_t capacity) override;

  // The key code is kept, not interpreted.
  ResultCode SetPushToTalkKey(int32_t key) override;
  ResultCode GetPushToTalkKey(int32_t* key) override;
  ResultCode SetPushToTalkMute(bool muted) override;
  ResultCode GetPushToTalkMute(uint8_t* muted) override;

  // 0 the audio input pin, 1 the video input pin, then the audio output pin when there is one, then the video
  // output pins in port order.
  CBasePin* GetPin(int32_t index) override;
  int32_t GetPinCount() override;

  // Server mode, when connected: asks the server for that many videos and keeps as many video output pins as it
  // grants, at most the number asked and kMaxVideos. Waits for the answer until the request is given up.
  ResultCode SetNumVideo(uint16_t count) override;
  ResultCode GetNumVideo(uint8_t* count) override;
  // Asks the server to show the participant on the port, which needs a video output pin; answered true, the
  // participant becomes the video participant and the port's, and the pin waits for a key frame unless the port
  // was already asked for that participant (the stream it receives goes on). S_OK whatever the answer; E_FAIL for
  // a port without a pin or a request given up.
  ResultCode SetVideo(uint32_t port, const char* name) override;
  ResultCode SelectVideo(uint32_t port, const char* name) override;
  // Asks the server to show nobody on the port; answered true, the port is nobody's and its pin resynchronises.
  ResultCode UnsetVideo(uint32_t port) override;
  // The name of the participant shown on the port, cut to the capacity and always NUL-terminated; S_FALSE, the
  // buffer untouched, when nobody is.
  ResultCode GetParticipantName(uint8_t port, char* buffer, size_t capacity) override;
  // A snapshot of the participant table for the caller, holding one reference.
  ResultCode EnumParticipants(IEnumParticipants** participants) override;
  // The positions of videos the conference client has.
  static constexpr uint16_t kMaxVideos = 4;
  // DeliverBegin, or DeliverEnd, on the audio output pin, then on the video output pins in port order.
  ResultCode deliverBeginToOutputPins();
  ResultCode deliverEndToOutputPins();

  // The local microphone. With a server of protocol version 1 or later, no audio is sent while it or the
  // push-to-talk flag mutes it, and each change of the two together is told to the server with the next sample.
  ResultCode Mute(bool muted) override;
  // The mute flag alone.
  ResultCode GetMute(uint8_t* muted) override;
  // Send one compressed frame to the peer address, numbered per medium; each takes over one reference of the
  // sample and releases it. Nothing is sent without a socket.
  ResultCode ReceiveAudio(IMediaSample* sample);
  ResultCode ReceiveVideo(IMediaSample* sample);
  // Asks the server to give this client control of the others' mutes, or to take it back; returns without
  // waiting, the flag changing with the answer. E_FAIL with a server of protocol version 0.
  ResultCode EnableMuteControl(bool enabled) override;
  ResultCode GetMuteControl(uint8_t* enabled) override;
  // Ask the server to mute one participant, or everybody; without waiting. E_FAIL without mute control.
  ResultCode MuteUser(const char* name, bool muted) override;
  ResultCode MuteAll(bool muted) override;

  // At most one listener, not owned; none removes it. Returns once no call on the listener before runs.
  void setListener(NetworkFilterListener* listener);
  // Calls the listener, when one is set, and says whether one was.
  bool callListener(const std::function<void(NetworkFilterListener&)>& call);
  // A handler may be added more than once; each entry gets every call. Removing takes every entry of it and
  // returns once no call on the handlers before runs.
  ResultCode AddEventHandler(IEventHandler* handler) override;
  ResultCode RemoveEventHandler(IEventHandler* handler) override;

  // A participant of the conference, as the other side reported it.
  struct Participant {
    static constexpr uint8_t kNoVideoPort = 255;
    bool present = false;
    bool talking = false;
    bool muted = false;
    uint8_t videoPort = kNoVideoPort;
  };
  std::map<std::string, Participant> participants();
  std::string videoParticipantName();

  uint16_t getServerVersion() const { return m_serverVersion.load(); }
  void setServerVersion(uint16_t version) { m_serverVersion.store(version); }
  // Whether the other side declared its streams since its last answer to a disconnection.
  bool isStreamDeclared();

  bool isConnected() const { return m_connected.load(); }
  void setConnected(bool connected) { m_connected.store(connected); }
  bool hasSocket();
  // "DTLS refused: <reason>" when the DTLS socket refused the peer.
  std::optional<std::string> socketRefusal(const ZenPeerAddress& peer);

  // Numbers, registers and sends a request to the destination (the peer address by default); it is resent
  // every kResendSeconds and cancelled after its fourth sending unless answered. The caller keeps its pointer
  // to wait for the answer.
  void sendRequest(const std::shared_ptr<MCUMsgTimed>& request,
                   const std::optional<ZenPeerAddress>& destination = std::nullopt);
  void resendRequest(const std::shared_ptr<MCUMsgTimed>& request);
  // Neither resent nor answered any more: the request to the address the peer was not chosen from, whose answer
  // would be dropped as coming from another address while its copies went on reaching the server.
  void withdrawRequest(const std::shared_ptr<MCUMsgTimed>& request);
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
  // Sends the answer to the request's sender with its number, in the version of the datagram that brought it.
  void sendAnswer(MCUMsg& answer, const MCUMsg& request);
  // Marks the named participants present or absent; the name taken as the video participant's, if any, is then
  // the one port 0 is asked for.
  std::optional<std::string> updatePresence(const MCUNameList& names, bool present);
  void setParticipantMute(const std::string& name, bool muted);
  // Takes the port from whoever had it and gives it to the named participant, when a name is given.
  void assignVideoPort(uint8_t port, const std::string& name);
  // The talking flags of the present participants, in name order, from the packet's talking bitmap.
  void updateTalking(const AudioDatagramPacket& packet);
  void notifyParticipantsChanged();

 private:
  void createSocket();
  void closeSocket();
  std::unique_lock<std::shared_mutex> lockSocketExclusively();
  bool isStopping();
  // One pass of the receive loop: the datagrams waiting after one readiness wait, read at once into the
  // receive ring and handed on one by one, the pins' threads woken once at the end.
  void receiveOnce(std::vector<MultiplexDatagramPacket>& datagrams);
  // One received datagram, whatever it throws counted as a drop: the rest of its pass goes on.
  void receiveOne(MultiplexDatagramPacket& datagram);
  // Wakes the threads of the pins that were given frames while wake-ups were held back.
  void wakeOutputPins();
  bool isAccepted(const ZenPeerAddress& sender);
  void sendControlMessage(MCUMsg& message, uint8_t version, const ZenPeerAddress& destination);
  // A declared format replaces the remembered one and that medium's output pins when it differs from it and
  // passes the checks; under the pins lock.
  void declareAudio(const uint8_t* format, uint32_t length);
  void declareVideo(const uint8_t* format, uint32_t length);
  void destroyOutputPins();
  // Forgets the last number and the key-frame sync of the port's video output pin, when there is one.
  void resyncVideoPin(uint32_t port);
  size_t videoOutputPinCount();
  // Connected, and nothing handed to the socket for more than kKeepAlive since the first datagram.
  bool isKeepAliveDue() const;
  struct Addresses {
    bool two;  // a public and a private address that differ
    ZenPeerAddress publicAddress;
    ZenPeerAddress privateAddress;
  };
  ResultCode connectToServer(const Addresses& addresses);
  ResultCode connectToPeer(const Addresses& addresses);
  // A declaration of the input pins' media types, video first.
  std::shared_ptr<MCUDeclareStream> declaration();
  void setPeerAddress(const ZenPeerAddress& address);
  ZenPeerAddress peerAddress();
  void sendAudio(IMediaSample& sample);
  void sendVideo(IMediaSample& sample);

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
  std::atomic<bool> m_plainUdpFallback{false};
  // Under the settings lock.
  std::string m_connectionError;
  uint16_t m_videoLossTolerance = 5;
  std::atomic<int32_t> m_pushToTalkKey{119};
  // Written by the caller's thread, read by the audio send thread.
  std::atomic<bool> m_pushToTalkMute{false};
  std::atomic<bool> m_mute{false};
  // The audio send thread's own: the mute state last told to the server, and the next packet numbers.
  bool m_lastReportedMute = false;
  uint32_t m_audioNumber = 0;
  // The video send thread's own.
  uint32_t m_videoNumber = 0;

  std::shared_mutex m_socketLock;
  std::condition_variable_any m_socketCondition;
  std::unique_ptr<ZenDatagramSocket> m_socket;
  // A socket was made once; under the socket lock.
  bool m_socketMade = false;
  // Threads waiting for the exclusive hold of the socket lock.
  std::atomic<int> m_exclusiveWaiters{0};
  ZenSSLContext* m_sslContext = nullptr;
  std::mutex m_stopLock;
  bool m_stop = false;

  std::unique_ptr<VideoInputPin> m_videoInputPin;
  std::unique_ptr<AudioInputPin> m_audioInputPin;

  std::atomic<bool> m_connected{false};
  std::recursive_mutex m_pendingLock;
  // Set under the pending lock, never cleared.
  std::atomic<bool> m_interrupted{false};
  std::map<uint32_t, std::shared_ptr<MCUMsgTimed>> m_pendingRequests;
  uint32_t m_sequence = 0;
  std::mutex m_sendLock;
  // The monotonic whole second of the last datagram handed to the socket; kNeverSent before the first.
  static constexpr MCUMsgTimed::TimePoint kNeverSent = MCUMsgTimed::TimePoint::min();
  std::atomic<MCUMsgTimed::TimePoint> m_lastSendTime{kNeverSent};
  std::atomic<uint16_t> m_serverVersion{0};

  std::recursive_mutex m_participantsLock;
  std::map<std::string, Participant> m_participants;
  std::string m_videoParticipantName;
  // The participant each video port was last asked for and granted, or asked for by a presence: asking again for
  // the same one changes nothing the pin receives.
  std::map<uint32_t, std::string> m_portParticipants;
  std::atomic<bool> m_muteControl{false};

  std::shared_mutex m_listenersLock;
  NetworkFilterListener* m_listener = nullptr;
  std::vector<IEventHandler*> m_eventHandlers;

  std::mutex m_connectionLock;
  std::condition_variable_any m_connectionCondition;
  std::atomic<std::chrono::milliseconds> m_connectionWait{kConnectionWait};
  std::atomic<std::chrono::milliseconds> m_disconnectionWait{kDisconnectionWait};
  bool m_streamDeclared = false;

  std::mutex m_pinsLock;
  CMediaTypeBufferred m_audioFormat;
  CMediaTypeBufferred m_videoFormat;
  std::unique_ptr<AudioOutputPin> m_audioOutputPin;
  std::vector<std::unique_ptr<VideoOutputPin>> m_videoOutputPins;
  int32_t m_numVideos = 0;
  // Set by the receive thread while it hands on the datagrams of one pass: frames are queued on the pins
  // without waking their threads, which wakeOutputPins does once the pass is through.
  bool m_holdPinWakeUps = false;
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
