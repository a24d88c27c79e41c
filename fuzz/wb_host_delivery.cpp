// Frames a hosted peer sends, as the host receives and hands them on. The bytes reach the peer's real socket in
// pieces and the peer reads them at each readiness event, as the socket event manager would have it do. Input: the
// first byte gives the number k of piece sizes (k mod 16), the next k bytes the sizes (1 to 256), used in turn; the
// rest is the stream (written as the socket takes it when k is 0).
//
// Each complete frame that decodes must reach the peer's owner as the host goes on with it: a host message to be
// acted on, never relayed; any other message's frame relayed as it came, byte for byte, then the message to the
// handler of its family. A frame that does not decode reaches nobody. A length of 4 or less or above the cap has
// the peer reported gone, after which nothing more is handed over. The owner records what it gets; each message is
// compared, written out, with the message the same frame decodes to.
#include "CMessage.h"
#include "CMsgPing.h"
#include "CMsgSendDiaporama.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgWbAttach.h"
#include "CParticipantMessage.h"
#include "CServeurMessage.h"
#include "CWhiteBoardMessage.h"
#include "FuzzSupport.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardRegistry.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteBoardSocketPearOwner.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"
#include "ZenServerSocket.h"

#include <boost/endian/conversion.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

using fuzz_support::Bytes;
using whiteboard::WhiteBoardSocketPear;

constexpr uint32_t kMaxFrameLength = 64 * 1024;

Bytes frameOf(CMessage& message) {
  const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(message);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

enum class Handed { kRelay, kServeur, kWhiteBoard, kParticipant, kGone };

struct Event {
  Handed kind;
  // The relayed frame, or the message written out as a frame.
  Bytes bytes;
  bool operator==(const Event&) const = default;
};

class RecordingOwner : public whiteboard::WhiteBoardSocketPearOwner {
 public:
  RecordingOwner(whiteboard::WhiteBoardManager& manager, const WhiteBoardSocketPear& peer)
      : WhiteBoardSocketPearOwner(manager), peer(peer) {}

  void relay(const uint8_t* frame, uint32_t length, const std::shared_ptr<WhiteBoardSocketPear>& from) override {
    FUZZ_REQUIRE(from.get() == &peer);
    events.push_back({Handed::kRelay, Bytes(frame, frame + length)});
  }
  void onWhiteBoardMessage(CWhiteBoardMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override {
    record(Handed::kWhiteBoard, message, from);
  }
  void onServeurMessage(CServeurMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override {
    record(Handed::kServeur, message, from);
  }
  void onParticipantMessage(CParticipantMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override {
    record(Handed::kParticipant, message, from);
  }
  void removePear(const std::shared_ptr<WhiteBoardSocketPear>& gone) override {
    FUZZ_REQUIRE(gone.get() == &peer);
    events.push_back({Handed::kGone, {}});
    gone->clearOwner(this);
  }

  std::vector<Event> events;

 private:
  void record(Handed kind, CMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) {
    FUZZ_REQUIRE(from.get() == &peer);
    events.push_back({kind, frameOf(message)});
  }

  const WhiteBoardSocketPear& peer;
};

// What the owner must be handed for the stream, read here frame by frame without the peer's reader.
std::vector<Event> expectedEvents(const uint8_t* stream, size_t size) {
  std::vector<Event> expected;
  for (size_t offset = 0; offset + 4 <= size;) {
    const uint32_t length = boost::endian::load_little_u32(stream + offset);
    if (length <= 4 || length > kMaxFrameLength) {
      expected.push_back({Handed::kGone, {}});
      break;
    }
    if (length > size - offset) break;
    const Bytes frame(stream + offset, stream + offset + length);
    offset += length;
    MessageMemoryArchive archive = MessageMemoryArchive::forReading({frame.data(), frame.size()});
    archive.skip(4);
    std::unique_ptr<Serializable> instance;
    readById(archive, instance);
    auto* message = dynamic_cast<CMessage*>(instance.get());
    if (!message) continue;
    if (dynamic_cast<CServeurMessage*>(message)) {
      expected.push_back({Handed::kServeur, frameOf(*message)});
      continue;
    }
    expected.push_back({Handed::kRelay, frame});
    if (dynamic_cast<CWhiteBoardMessage*>(message)) {
      expected.push_back({Handed::kWhiteBoard, frameOf(*message)});
    } else if (dynamic_cast<CParticipantMessage*>(message)) {
      expected.push_back({Handed::kParticipant, frameOf(*message)});
    }
  }
  return expected;
}

whiteboard::WhiteBoardManager& manager() {
  static whiteboard::WhiteBoardManager* const made = [] {
    initWhiteboardClasses();
    whiteboard::WhiteBoardSettings settings;
    settings.port = 0;
    settings.maxFrameLength = kMaxFrameLength;
    whiteboard::WhiteBoardManager::createInstance(settings);
    return whiteboard::WhiteBoardManager::getInstance();
  }();
  return *made;
}

// Hands a descriptor over as an accepted connection, the form a hosted peer is made from. The listening socket a
// server socket starts with is closed at once: only the hand-over is used.
class HandOver : private ZenServerSocket {
 public:
  HandOver() : ZenServerSocket(0) { close(); }

  std::unique_ptr<ZenSocket> accepted(int descriptor) {
    sockaddr_storage peer{};
    auto& address = reinterpret_cast<sockaddr_in&>(peer);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto socket = std::make_unique<ZenSocket>();
    attachAccepted(*socket, descriptor, peer, StateConnected);
    return socket;
  }
};

// A local socket pair: the host's end as an accepted connection, the peer's end written without blocking.
struct ConnectedPair {
  ConnectedPair() {
    static HandOver handOver;
    int descriptors[2];
    FUZZ_REQUIRE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) == 0);
    hostSide = handOver.accepted(descriptors[0]);
    peerSide = descriptors[1];
    FUZZ_REQUIRE(fcntl(peerSide, F_SETFL, O_NONBLOCK) == 0);
  }
  ~ConnectedPair() { ::close(peerSide); }
  ConnectedPair(const ConnectedPair&) = delete;
  ConnectedPair& operator=(const ConnectedPair&) = delete;

  std::unique_ptr<ZenSocket> hostSide;
  int peerSide = -1;
};

Bytes withPieces(std::initializer_list<uint8_t> pieces, std::initializer_list<Bytes> frames) {
  Bytes bytes{static_cast<uint8_t>(pieces.size())};
  bytes.insert(bytes.end(), pieces.begin(), pieces.end());
  for (const Bytes& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  initWhiteboardClasses();
  CMsgPing ping;
  CMsgWbAttach attach(77, "Board");
  CMsgServeurEnterSession enter(77);
  CMsgSendDiaporama slides(77, 5, {1, 2, 3}, std::vector<uint8_t>(3000, 0xAB));
  CMessage bare;
  const Bytes pingFrame = frameOf(ping);
  const Bytes attachFrame = frameOf(attach);
  const Bytes enterFrame = frameOf(enter);
  const Bytes slidesFrame = frameOf(slides);
  const Bytes unknownFrame = {12, 0, 0, 0, 0x0F, 0x27, 0, 0, 1, 2, 3, 4};
  return {
      {"enter_then_messages", withPieces({}, {enterFrame, attachFrame, slidesFrame, pingFrame})},
      {"byte_pieces", withPieces({1}, {enterFrame, pingFrame})},
      {"mixed_pieces", withPieces({3, 1, 7, 200}, {slidesFrame, frameOf(bare), attachFrame})},
      {"unknown_id", withPieces({}, {unknownFrame, pingFrame})},
      {"length_of_4", withPieces({2}, {pingFrame, {4, 0, 0, 0, 5, 0, 0, 0}})},
      {"length_above_cap", withPieces({}, {attachFrame, {1, 0, 1, 0}, pingFrame})},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceCount = data[0] % 16;
  if (size < 1 + pieceCount) return 0;
  std::vector<size_t> pieces;
  for (size_t index = 0; index < pieceCount; ++index) pieces.push_back(size_t{data[1 + index]} + 1);
  if (pieces.empty()) pieces.push_back(SIZE_MAX);
  const uint8_t* stream = data + 1 + pieceCount;
  const size_t streamSize = size - 1 - pieceCount;

  ConnectedPair pair;
  const auto peer = std::make_shared<WhiteBoardSocketPear>(manager(), std::move(pair.hostSide));
  RecordingOwner owner(manager(), *peer);
  peer->setOwner(&owner);
  size_t offset = 0;
  for (size_t turn = 0; offset < streamSize && peer->hasOwner(); ++turn) {
    const size_t piece = std::min(pieces[turn % pieces.size()], streamSize - offset);
    const ssize_t written = ::write(pair.peerSide, stream + offset, piece);
    FUZZ_REQUIRE(written > 0 || errno == EAGAIN);
    if (written > 0) offset += static_cast<size_t>(written);
    peer->OnSocketEvent(ZenSocketListener::EventRead);
  }
  if (peer->hasOwner()) peer->OnSocketEvent(ZenSocketListener::EventRead);
  FUZZ_REQUIRE(owner.events == expectedEvents(stream, streamSize));
  peer->clearOwner(&owner);
  return 0;
}
