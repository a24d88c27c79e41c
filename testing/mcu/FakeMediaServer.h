#pragma once

#include "MCUMsg.h"
#include "MCUNameList.h"
#include "PacketManager.h"
#include "TestSupport.h"
#include "ZenDatagramSocket.h"
#include "ZenPeerAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ZenSSLContext;

namespace testing_support {

// A double of the conference media server on loopback: a public and a private socket on ephemeral ports, plain
// UDP or DTLS, dual-stack unless asked otherwise (the loopback address has both forms, so a filter sending to it
// picks IPv6). It decodes and logs every datagram, and answers each request from the socket it came in on with the
// answer of the table (by default the request's answer class, its fields zero), echoing the request's number and
// datagram version. Fault switches drop the first copies of a request, never answer, or answer from the other
// socket. It also plays the other side's part: its requests, media of both versions (whole or fragmented, with
// any numbers and flags a test picks) and malformed datagrams. Given a conference to play, it runs the whole
// exchange of a call in order and reflects the client's media, or relays the media of a conference of two.
class FakeMediaServer {
 public:
  enum Socket { Public = 0, Private = 1, Other = 2 };
  // Where a control message's fields start in its datagram: after byte 0, the type id and the number.
  static constexpr size_t kFirstField = 9;
  // Malformed datagrams a receiver must drop without harm.
  enum class Fault {
    BadFirstByte,    // type 3, a type no datagram has
    UnknownId,       // a control datagram naming a type id no message has
    Truncated,       // a control message whose body stops inside its sequence number
    OversizedCount,  // a presence whose name count promises more names than the bytes hold
    OverChunk,       // a control datagram of 1501 bytes, one more than a receive chunk
  };

  struct Datagram {
    Socket socket;
    ZenPeerAddress sender;
    std::vector<uint8_t> bytes;
    // Empty when the bytes hold no control message.
    std::shared_ptr<MCUMsg> message;
  };
  // Makes the answer to a request, or null for none.
  using Answerer = std::function<std::shared_ptr<MCUMsg>(const MCUMsg& request)>;

  // With a DTLS context (its certificate the server's), every socket speaks DTLS as the server of the exchange:
  // the filter sends first.
  explicit FakeMediaServer(bool ipv6 = true, ZenSSLContext* dtlsContext = nullptr);
  ~FakeMediaServer();
  FakeMediaServer(const FakeMediaServer&) = delete;
  FakeMediaServer& operator=(const FakeMediaServer&) = delete;

  // The loopback address of the family the server listens on, and each socket's port.
  ZenInet address() const;
  uint16_t port(Socket socket) const;
  ZenPeerAddress peerOf(Socket socket) const { return ZenPeerAddress(address(), port(socket)); }

  std::vector<Datagram> received() const;
  // The received datagrams whose message has that type id.
  std::vector<Datagram> receivedWithId(uint32_t typeId) const;
  // The received datagrams whose message has that type id and number.
  std::vector<Datagram> receivedWithId(uint32_t typeId, uint32_t seq) const;
  // Waits until count datagrams with a message of that type id arrived.
  bool waitForId(uint32_t typeId, size_t count = 1, std::chrono::milliseconds timeout = testing_support::patience());

  // Replaces the answer to requests of that type id.
  void setAnswerer(uint32_t requestId, Answerer answerer);
  // Answers nothing while set.
  void setSilent(bool silent) { m_silent = silent; }
  // Answers nothing that comes in on that socket while set.
  void setSilentOn(Socket socket, bool silent) { m_silentOn[socket] = silent; }
  // Ignores the first copies of each request, by its number.
  void dropFirstCopies(uint32_t copies) { m_dropCopies = copies; }
  // Answers from this socket instead of the one the request came in on.
  void answerFrom(std::optional<Socket> socket);

  void sendMessage(MCUMsg& message, const ZenPeerAddress& destination, Socket from = Public, uint8_t version = 1);
  void sendRaw(const std::vector<uint8_t>& bytes, const ZenPeerAddress& destination, Socket from = Public);
  void sendFault(Fault fault, const ZenPeerAddress& destination, Socket from = Public);

  // One media packet as our own send path builds it; version 1 packets longer than the maximum packet size go
  // out as fragments of at most that size.
  struct Media {
    uint8_t version = 1;
    uint32_t number = 0;
    std::vector<uint8_t> payload{};
    // Video: its port and flags (bit 0 key frame, bit 1 flag 1, bit 2 flag 2).
    uint8_t port = 0;
    uint8_t flags = 0;
    // Audio: the indexes of the participants talking.
    std::vector<uint32_t> talking{};
    uint16_t maxPacketSize = PacketManager::kDefaultMaxPacketSize;
  };
  void sendAudio(const Media& media, const ZenPeerAddress& destination, Socket from = Public);
  void sendVideo(const Media& media, const ZenPeerAddress& destination, Socket from = Public);

  // A media packet received whole or rejoined from its fragments, in order of arrival.
  struct ReceivedMedia {
    bool audio = false;
    uint32_t number = 0;
    // Video: the flags; audio: whether participant 0 talks.
    uint8_t flags = 0;
    bool talking = false;
    uint8_t port = 0;
    std::vector<uint8_t> payload{};
  };
  std::vector<ReceivedMedia> receivedMedia() const;
  bool waitForMedia(size_t count, std::chrono::milliseconds timeout = testing_support::patience());

  // The default answer: the answer class of the request (its type id plus 1), fields zero, number echoed.
  static std::shared_ptr<MCUMsg> defaultAnswer(const MCUMsg& request);
  // A message whose fields are a flag and a list of names (a presence, a mute-control answer), which only
  // reading builds.
  static std::shared_ptr<MCUMsg> flagAndNames(uint32_t typeId, uint32_t seq, bool flag, const MCUNameList& names);
  static std::vector<uint8_t> faultBytes(Fault fault);
  // The datagram that carries the message.
  static std::vector<uint8_t> messageBytes(MCUMsg& message, uint8_t version = 1);
  // A message of that type id and number whose fields are the bytes given, which only reading builds.
  static std::shared_ptr<MCUMsg> withFields(uint32_t typeId, uint32_t seq, const std::vector<uint8_t>& fields);
  // Answers every request with a message of that type id whose fields are the bytes given, its number echoed.
  static Answerer answerWith(uint32_t answerId, std::vector<uint8_t> fields);
  // The bytes of a u16 field.
  static std::vector<uint8_t> u16Bytes(uint16_t value);

  // What an authentication carries, unmasked.
  struct Credentials {
    std::string login;
    std::string password;
    uint32_t sessionId = 0;
  };
  // None when the datagram holds no authentication or its fields run past its end.
  static std::optional<Credentials> credentialsOf(const Datagram& datagram);

  // A conference the server plays with the client, each step answering the client's: the authentication (status
  // 0, or 3 for credentials other than those expected), the version, the client's declaration answered and
  // followed by the server's own, the mute control granted with the muted names, the number of videos granted
  // and followed by the presence of the callees, the video of a participant on a port granted, pings and the
  // disconnection. The client's audio comes back with every present participant talking when the client
  // talks; its video comes back on each granted port from that port's first key frame on, fragmented when
  // longer than the maximum packet size. An answerer set for a request replaces the conference's answer.
  struct Conference {
    // None accepts any credentials.
    std::optional<Credentials> credentials{};
    uint16_t version = 2;
    // The flat media types the server declares.
    std::vector<uint8_t> videoFormat{};
    std::vector<uint8_t> audioFormat{};
    MCUNameList muted{};
    MCUNameList callees{};
    // None grants the smaller of the number asked and 4.
    std::optional<uint16_t> grant{};
    // Given, the server relays a conference between these participants instead of reflecting (credentials and
    // callees are then unused). Each is authenticated by its own credentials and bound to the address it sent them
    // from (status 3 for credentials of none); once it asked for its number of videos it is present, and it is
    // told of the others' presence, and they of its, and of its absence when it disconnects. Each is sent the
    // others' audio, and their video on each port it asked for them, from that port's first key frame on, never
    // its own; nothing from an address bound to none is passed on.
    std::vector<Credentials> relayed{};
  };
  void playConference(Conference conference);
  // One line per step of the conference, in order: "authentify <login> <status>", "version <version>",
  // "declare", "declared", "mute control <enable>", "videos <asked> <granted>", "present <name>",
  // "set video <port> <name>", "unset video <port>", "ping", "disconnect", and for each reflected frame
  // "audio <length>" or "video <port> <length>". A relayed conference also logs "absent <name>" and for each
  // relayed frame "audio <length> to <login>" or "video <port> <length> to <login>".
  std::vector<std::string> conferenceLog() const;
  bool waitForLog(const std::string& line, std::chrono::milliseconds timeout = testing_support::patience());

 private:
  // Builds media packets and hands every datagram, whole or fragment, back to the server to send; rejoins the
  // media datagrams the server receives (on its thread) and records the packets.
  class MediaPeer : public PacketManager {
   public:
    explicit MediaPeer(FakeMediaServer& server);
    Socket from = Public;
    // The packets of the datagram, whole or rejoined, that it completed.
    std::vector<ReceivedMedia> take(const ZenDatagramPacket& datagram);

   protected:
    void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>&, const ZenPeerAddress&) override {}
    void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) override;
    void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) override;
    void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer) override;

   private:
    FakeMediaServer& m_server;
    std::vector<ReceivedMedia> m_taken;
  };

  // A message for another participant than the one that sent the request.
  struct Outgoing {
    std::shared_ptr<MCUMsg> message;
    ZenPeerAddress to;
    Socket from;
  };
  // A participant of a relayed conference.
  struct Participant {
    Credentials credentials;
    std::optional<ZenPeerAddress> address{};
    Socket socket = Public;
    bool present = false;
    uint16_t granted = 0;
    // The participant each port shows, as the participant asked, and the next number of each port started.
    std::map<uint8_t, std::string> shown{};
    std::map<uint8_t, uint32_t> videoNumbers{};
    uint32_t audioNumber = 0;
    // Rejoins and orders the participant's own media, whose numbers run apart from the others'.
    std::shared_ptr<MediaPeer> receiver{};
  };

  // The conference's answer to a request, what the server sends after it to the sender and what to the other
  // participants of a relayed conference; under the lock.
  std::shared_ptr<MCUMsg> conferenceAnswer(const Datagram& request, std::vector<std::shared_ptr<MCUMsg>>& then,
                                           std::vector<Outgoing>& elsewhere);
  // The relayed conference's steps that depend on who asks; under the lock.
  bool authenticate(const Credentials& given, const Datagram& request);
  uint16_t grantVideos(const Datagram& request, uint16_t asked, std::vector<std::shared_ptr<MCUMsg>>& then,
                       std::vector<Outgoing>& elsewhere);
  void leaveRelay(const Datagram& request, std::vector<Outgoing>& elsewhere);
  // The participant bound to the address; none when no participant is.
  Participant* participantAt(const ZenPeerAddress& address);
  void reflect(const ReceivedMedia& media, const Datagram& datagram);
  void relay(const ReceivedMedia& media, const Datagram& datagram);
  void log(std::string line);

  void serve();
  void handle(Socket socket, const ZenDatagramPacket& datagram);
  void sendMedia(const std::shared_ptr<MultiplexDatagramPacket>& packet, const Media& media,
                 const ZenPeerAddress& destination, Socket from);

  bool m_ipv6;
  std::unique_ptr<ZenDatagramSocket> m_sockets[3];
  uint16_t m_ports[3] = {};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_silent{false};
  std::atomic<bool> m_silentOn[3] = {false, false, false};
  std::atomic<uint32_t> m_dropCopies{0};
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Datagram> m_received;
  std::map<uint32_t, Answerer> m_answerers;
  std::map<uint32_t, uint32_t> m_copiesSeen;
  std::optional<Socket> m_answerSocket;
  std::optional<Conference> m_conference;
  std::vector<std::string> m_conferenceLog;
  uint32_t m_ownSeq = 0;
  uint16_t m_granted = 0;
  MCUNameList m_present;
  std::vector<Participant> m_participants;
  uint32_t m_reflectedAudio = 0;
  std::map<uint8_t, uint32_t> m_reflectedVideo;
  std::mutex m_sendLock;
  std::mutex m_mediaLock;
  std::vector<ReceivedMedia> m_media;
  MediaPeer m_mediaPeer{*this};
  std::thread m_thread;
};

}  // namespace testing_support
