#pragma once

#include "AudioDatagramPacket.h"
#include "CircularBuffer.h"
#include "CtrlDatagramPacket.h"
#include "MultiplexDatagramPacket.h"
#include "PacketReorderHelper.h"
#include "VideoDatagramPacket.h"
#include "ZenDropCounter.h"
#include "ZenPeerAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

// The engine of the datagram layer: it owns the memory of every packet (a receive ring and a send ring), the
// maximum packet size, the dispatch of received datagrams to typed handlers, the fragmentation of long packets on
// sending, and the receive contexts that rejoin fragments and put packets back in order (one for audio, one per
// video port 0 to 15). The owner of the socket derives from it and supplies the four pure operations.
//
// Packets are views into the rings and are valid until the ring comes back to their bytes (see CircularBuffer):
// a receiver must be done with a packet, or copy what it needs, before the receive ring has handed out about its
// size in further datagrams; a sender must send a packet before the send ring comes back to it. Debug builds
// check every access. A packet and its shared-pointer control block take one allocation; fragments take none, so
// receiving allocates once per whole packet (up to three times for one longer than reassembly guessed) and
// sending once per packet plus once for the fragment buffer.
//
// The sender of a received datagram and the destination of a sent one travel beside the packet, as packets have
// no address of their own yet.
//
// Threads: receive, the receive ring and the receive contexts belong to the one receiving thread; the create
// operations and send may be called from any thread.
class PacketManager {
 public:
  static constexpr uint16_t kDefaultMaxPacketSize = 1200;
  static constexpr size_t kVideoContexts = 16;
  static constexpr uint32_t kMaxFragments = 256;

  PacketManager(size_t receiveRingSize, size_t sendRingSize, bool reorderVideo, bool reorderAudio);
  virtual ~PacketManager();

  PacketManager(const PacketManager&) = delete;
  PacketManager& operator=(const PacketManager&) = delete;

  // Waits until no send is in progress.
  void setMaxPacketSize(uint16_t size);
  uint16_t getMaxPacketSize();

  // A whole packet of that version (0 or 1) over a fresh slice of size bytes of the send ring. Throws
  // std::overflow_error when the ring is smaller than the slice, DatagramException for an unknown version or a
  // slice too small for the header.
  std::shared_ptr<AudioDatagramPacket> createAudioPacket(uint8_t version, uint32_t size);
  std::shared_ptr<VideoDatagramPacket> createVideoPacket(uint8_t version, uint32_t size);
  // With the version written into byte 0.
  std::shared_ptr<CtrlDatagramPacket> createCtrlPacket(uint8_t version, uint32_t size);
  // For reassembly, on the receiving thread: a whole packet of the version and type that a fragment's first byte
  // gives, over a slice of size bytes of the receive ring.
  std::shared_ptr<MultiplexDatagramPacket> createAssembledPacket(uint8_t fragmentFirstByte, uint32_t size);

  // The ring the receiving thread takes each datagram's chunk from (next, chunk size 1500).
  CircularBuffer& getReceiveRing() { return m_receiveRing; }

  // One received datagram, lying in a chunk of the receive ring, and its sender. Byte 0 chooses the handler; a
  // datagram of a version above 1 or of type 3 is counted as dropped. Throws DatagramException for a datagram
  // shorter than its header and std::overflow_error for a packet the receive ring cannot hold; nothing of the
  // datagram is kept then.
  void receive(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender);

  // Sends a built packet to the peer through sendPacket: whole when it fits the maximum packet size or cannot be
  // fragmented (control and version-0 datagrams), else as fragments of at most the maximum size minus 1, which
  // reuse one buffer: sendPacket must be done with a datagram's bytes when it returns. A packet that would need
  // more than 256 fragments is logged and not sent at all.
  void send(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer);

  // Received datagrams dropped as bad are counted by cause and logged as summaries (the first at once, then at
  // most one line per cause and interval, the rest at the end), never one line each, so that a flood of them
  // cannot flood the log. The receiving thread and the receive contexts count; any thread may read.
  static constexpr const char* kDropInvalidFirstByte =
      "Invalid packet, version (should be <= 1) or packet type (should be <= 2)";
  static constexpr const char* kDropPacketOverwritten = "packet overwritten in the receive ring";
  static constexpr const char* kDropFragmentsOverwritten = "fragments overwritten in the receive ring";
  static constexpr const char* kDropRingTooSmall = "receive ring too small to join a packet";
  void countReceiveDrop(const char* cause, const std::string& source);
  // A drop whose own line is worth logging (it names the packet), logged by the same rule: that line when the
  // cause is due, with how many more came since.
  void noteReceiveDrop(const char* cause, const std::string& line);
  // Every received datagram dropped under the cause so far.
  uint64_t receiveDropCount(const char* cause);
  // Logs the summaries that are due; the receiving thread calls it between its passes.
  void reportReceiveDrops();
  // The text of a sender, as the summaries name it.
  static std::string sourceOf(const ZenPeerAddress& sender);

 protected:
  // On the receiving thread. The control datagram comes with its sender.
  virtual void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>& packet,
                                     const ZenPeerAddress& sender) = 0;
  // Whole packets, in order when reordering is on.
  virtual void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) = 0;
  virtual void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) = 0;
  // Writes one datagram (its data and length) to the peer. Handles its own failures; may be entered by several
  // threads at once.
  virtual void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer) = 0;

 private:
  using PacketFactory = std::shared_ptr<MultiplexDatagramPacket> (*)(uint8_t* slice, uint32_t size);
  using ReceiveHandler = void (PacketManager::*)(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender);

  // Indexed by [version][type][fragment layout].
  static const PacketFactory kFactories[2][3][2];
  static const ReceiveHandler kReceiveHandlers[2][3][2];

  template <class Packet>
  static std::shared_ptr<MultiplexDatagramPacket> makePacket(uint8_t* slice, uint32_t size);
  // The typed packet over a received datagram, knowing its receive-ring slice when it lies in one.
  template <class Packet>
  std::shared_ptr<Packet> makeReceived(const MultiplexDatagramPacket& datagram);
  template <class Packet>
  void receiveControl(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender);
  template <class Packet>
  void receiveVideo(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender);
  template <class Packet>
  void receiveAudio(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender);
  // With reordering on, a fragment goes to its receive context as its header fields and a view of its bytes: no
  // packet is made for it, only for the joined packet.
  template <class Packet>
  void receiveVideoFragment(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender);
  template <class Packet>
  void receiveAudioFragment(const MultiplexDatagramPacket& datagram, const ZenPeerAddress& sender);
  // Records the receive-ring slice that a received packet's bytes lie in, if they do.
  void recordReceiveSlice(MultiplexDatagramPacket& packet) const;
  // The fragment of that layout a received datagram holds, with the receive ring its bytes may lie in.
  template <class Packet>
  DatagramFragment readFragment(const MultiplexDatagramPacket& datagram) const;

  // A packet of the factory table over a fresh slice of the send ring, under the creation mutex.
  std::shared_ptr<MultiplexDatagramPacket> createSendPacket(uint8_t version, DatagramType type, bool fragment,
                                                            uint32_t size);
  void deliverVideo(std::shared_ptr<VideoDatagramPacket> packet);
  void deliverAudio(std::shared_ptr<AudioDatagramPacket> packet);
  // Hands on what a context released.
  void releaseVideo(PacketReorderHelper& context);
  void releaseAudio();
  void sendFragments(const MultiplexDatagramPacket& packet, const ZenPeerAddress& peer, uint16_t maxPacketSize);

  std::mutex m_dropLock;
  ZenDropCounter m_receiveDrops;
  std::shared_mutex m_sizeLock;
  std::mutex m_creationMutex;
  uint16_t m_maxPacketSize = kDefaultMaxPacketSize;
  // Beside the receive ring, which every datagram reads too.
  bool m_reorderVideo;
  bool m_reorderAudio;
  CircularBuffer m_receiveRing;
  CircularBuffer m_sendRing;
  PacketReorderHelper m_audioContext;
  std::array<PacketReorderHelper, kVideoContexts> m_videoContexts;
};
