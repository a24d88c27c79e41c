// The network filter's receive path over loopback, beside its floor. A sender thread sends what a call carries:
// 30 kB video frames in fragments (a key frame every tenth) and three ~60-byte version-1 audio datagrams after each.
// FilterReceive takes them through a listening filter, whose public address is the sender and whose pins a stream
// declaration built, to a counting listener; SocketReceive through a bare loop on a datagram socket (readiness
// wait, receive into 1500 bytes), and SocketReceiveBatched through one that reads every datagram waiting after a
// readiness wait in one call. Rates count datagrams per second of the receiving threads' CPU time (the
// filter's receive thread and its pins' threads; the bare loop's thread), read from their own CPU clocks. The
// sender keeps at most a window of datagrams ahead of what the receiver has handed on, so none is lost.
#include "MCUDeclareStream.h"
#include "MCUPing.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "NetworkFilterListener.h"
#include "PacketManager.h"
#include "ZenDatagramSocket.h"

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kVideoFrameLength = 30000;
constexpr uint32_t kAudioFrameLength = 48;
constexpr int kAudioPerVideo = 3;
constexpr uint32_t kKeyFrameInterval = 10;
constexpr int kCyclesPerIteration = 40;
// Datagrams sent and not yet handed on by the receiver: well inside a loopback socket's default receive buffer.
constexpr uint64_t kWindow = 64;
// Room for a media header before the payload.
constexpr uint32_t kHeaderRoom = 32;
// The filter's rings: small enough that a run wraps them many times, which the default size only delays.
constexpr size_t kRingSize = 8 << 20;
constexpr auto kWait = std::chrono::seconds(10);
constexpr uint32_t kLoopback = 0x7F000001;

// The CPU clocks of the threads that receive, each added once from the thread itself.
class ReceiverClocks {
 public:
  void addCallingThread() {
    const pthread_t self = pthread_self();
    std::lock_guard lock(m_lock);
    for (const Clock& clock : m_clocks) {
      if (pthread_equal(clock.thread, self)) return;
    }
    clockid_t id;
    if (pthread_getcpuclockid(self, &id) == 0) m_clocks.push_back({self, id});
  }

  size_t count() {
    std::lock_guard lock(m_lock);
    return m_clocks.size();
  }

  double seconds() {
    std::lock_guard lock(m_lock);
    double total = 0;
    for (const Clock& clock : m_clocks) {
      timespec time{};
      clock_gettime(clock.id, &time);
      total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    }
    return total;
  }

 private:
  struct Clock {
    pthread_t thread;
    clockid_t id;
  };
  std::mutex m_lock;
  std::vector<Clock> m_clocks;
};

// How far the receiver has handed on the sent datagrams, per medium: the count of datagrams sent once its last
// handed-on frame was out. A bare socket hands on both media at once. The receiver takes the lock and wakes the
// sender only when the sender waits for what it reached, so that the pacing costs the receiving threads little.
class Progress {
 public:
  enum Medium { Video = 0, Audio = 1 };

  void reach(Medium medium, uint64_t mark) {
    m_reached[medium] = mark;
    if (!m_waiting || mark < m_wanted[medium]) return;
    std::lock_guard lock(m_lock);
    m_changed.notify_all();
  }
  void reachBoth(uint64_t mark) {
    m_reached[Video] = mark;
    reach(Audio, mark);
  }

  bool waitFor(uint64_t video, uint64_t audio) {
    const auto reached = [&] { return m_reached[Video] >= video && m_reached[Audio] >= audio; };
    if (reached()) return true;
    std::unique_lock lock(m_lock);
    m_wanted[Video] = video;
    m_wanted[Audio] = audio;
    m_waiting = true;
    const bool done = m_changed.wait_for(lock, kWait, reached);
    m_waiting = false;
    return done;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  // Each written by one receiving thread at a time, and only upwards.
  std::atomic<uint64_t> m_reached[2] = {0, 0};
  std::atomic<uint64_t> m_wanted[2] = {0, 0};
  std::atomic<bool> m_waiting{false};
};

uint16_t portOf(const ZenDatagramSocket& socket) {
  ZenInet address;
  uint16_t port = 0;
  ZenSocketBase::readLocalAddress(socket.getDescriptor(), address, port);
  return port;
}

// Builds the media and control datagrams as a peer's send path does and writes each to the socket. Every frame's
// payload begins with the count of datagrams sent once it is out, so that a receiver can report progress.
class Sender : public PacketManager {
 public:
  Sender() : PacketManager(1 << 22, 1 << 22, false, false), m_socket(0, false), m_video(kVideoFrameLength) {
    std::mt19937 random(5);
    for (uint8_t& byte : m_video) byte = static_cast<uint8_t>(random());
    m_audio.assign(m_video.begin(), m_video.begin() + kAudioFrameLength);
    // The datagrams of one video frame, counted without writing them.
    std::shared_ptr<VideoDatagramPacket> video = createVideoPacket(1, kVideoFrameLength + kHeaderRoom);
    fill(*video, 0, m_video, 0);
    m_counting = true;
    send(video, m_destination);
    m_counting = false;
    m_videoFragments = datagrams;
    datagrams = 0;
  }

  uint16_t port() const { return portOf(m_socket); }
  ZenDatagramSocket& socket() { return m_socket; }
  void setDestination(const ZenPeerAddress& destination) { m_destination = destination; }

  void sendControl(MCUMsg& message) {
    std::shared_ptr<CtrlDatagramPacket> packet =
        createCtrlPacket(CtrlDatagramPacket::kRequestVersion, static_cast<uint32_t>(computeCtrlPacketSize(message)));
    packet->writeControlMessage(message);
    send(packet, m_destination);
  }

  // One video frame and its audio, each frame sent once the receiver is within the window of it.
  bool sendCycle(Progress& progress) {
    const bool key = m_videoNumber % kKeyFrameInterval == 0;
    std::shared_ptr<VideoDatagramPacket> video = createVideoPacket(1, kVideoFrameLength + kHeaderRoom);
    video->setPort(0);
    video->setFlags(key ? 1 : 0);
    if (!sendFrame(Progress::Video, video, m_videoNumber++, m_videoFragments, progress)) return false;
    ++videoFrames;
    for (int index = 0; index < kAudioPerVideo; ++index) {
      std::shared_ptr<AudioDatagramPacket> audio = createAudioPacket(1, kAudioFrameLength + kHeaderRoom);
      audio->initBitmap(0);
      if (!sendFrame(Progress::Audio, audio, m_audioNumber++, 1, progress)) return false;
      ++audioFrames;
    }
    return true;
  }

  // Until the receiver handed on the last frame of each medium.
  bool waitForAll(Progress& progress) {
    return progress.waitFor(m_lastMark[Progress::Video], m_lastMark[Progress::Audio]);
  }

  uint64_t datagrams = 0;
  uint64_t videoFrames = 0;
  uint64_t audioFrames = 0;

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>&, const ZenPeerAddress&) override {}
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>&) override {}
  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>&) override {}
  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress& peer) override {
    ++datagrams;
    if (m_counting) return;
    packet->setPeer(peer);
    m_socket.send(*packet);
  }

 private:
  static void fill(MultiplexDatagramPacket& packet, uint32_t number, std::vector<uint8_t>& payload, uint64_t mark) {
    boost::endian::store_little_u64(payload.data(), mark);
    packet.setNumber(number);
    std::memcpy(packet.getPayload(), payload.data(), payload.size());
    packet.setLength(packet.headerLength() + static_cast<uint32_t>(payload.size()));
  }

  // Once both media's pins are within the window of the frame's last datagram: neither the socket nor a pin's
  // queue overflows while the receiver keeps up at all.
  bool sendFrame(Progress::Medium medium, const std::shared_ptr<MultiplexDatagramPacket>& packet, uint32_t number,
                 uint64_t count, Progress& progress) {
    const uint64_t after = datagrams + count;
    if (after > kWindow) {
      const uint64_t floor = after - kWindow;
      if (!progress.waitFor(std::min(floor, m_lastMark[Progress::Video]), std::min(floor, m_lastMark[Progress::Audio])))
        return false;
    }
    fill(*packet, number, medium == Progress::Video ? m_video : m_audio, after);
    send(packet, m_destination);
    m_lastMark[medium] = after;
    return true;
  }

  ZenDatagramSocket m_socket;
  ZenPeerAddress m_destination;
  std::vector<uint8_t> m_video;
  std::vector<uint8_t> m_audio;
  bool m_counting = false;
  uint64_t m_videoFragments = 0;
  uint64_t m_lastMark[2] = {0, 0};
  uint32_t m_videoNumber = 0;
  uint32_t m_audioNumber = 0;
};

uint64_t markOf(const uint8_t* data, int32_t length) { return length >= 8 ? boost::endian::load_little_u64(data) : 0; }

// Counts the frames the pins deliver and reports each frame's mark as progress. The stream announcements come on
// the receive thread, the frames on the pins' threads: each adds its clock.
class CountingListener : public NetworkFilterListener {
 public:
  CountingListener(ReceiverClocks& clocks, Progress& progress) : m_clocks(clocks), m_progress(progress) {}

  void onEvent1() override {}
  void onEvent2() override {}
  void onEvent3() override {}
  void onMuteImposed(bool) override {}
  void onParticipantsChanged() override {}
  void onUserStatus(const std::string&, bool) override {}
  void onAudioStream(const WaveFormat&) override { announce(); }
  void onVideoStream(uint8_t, const BitmapHeader&) override { announce(); }
  void onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool) override {
    if (audioFrames++ == 0) m_clocks.addCallingThread();
    m_progress.reach(Progress::Audio, markOf(data, length));
  }
  void onReceiveVideoBuffer(uint8_t, const uint8_t* data, int32_t length, bool) override {
    if (videoFrames++ == 0) m_clocks.addCallingThread();
    m_progress.reach(Progress::Video, markOf(data, length));
  }

  bool waitForStreams() {
    std::unique_lock lock(m_lock);
    return m_announced.wait_for(lock, kWait, [&] { return m_streams == 2; });
  }

  std::atomic<uint64_t> audioFrames{0};
  std::atomic<uint64_t> videoFrames{0};

 private:
  void announce() {
    m_clocks.addCallingThread();
    {
      std::lock_guard lock(m_lock);
      ++m_streams;
    }
    m_announced.notify_all();
  }

  ReceiverClocks& m_clocks;
  Progress& m_progress;
  std::mutex m_lock;
  std::condition_variable m_announced;
  int m_streams = 0;
};

// Sends kCyclesPerIteration cycles per iteration, waits until the receiver handed on the last datagram, and times
// the iteration by the CPU time the receiving threads spent in it.
void runIterations(benchmark::State& state, Sender& sender, Progress& progress, ReceiverClocks& clocks) {
  const uint64_t datagramsBefore = sender.datagrams;
  for (auto _ : state) {
    const double start = clocks.seconds();
    for (int cycle = 0; cycle < kCyclesPerIteration; ++cycle) {
      if (!sender.sendCycle(progress)) {
        state.SkipWithError("datagrams were lost on the way");
        return;
      }
    }
    if (!sender.waitForAll(progress)) {
      state.SkipWithError("datagrams were lost on the way");
      return;
    }
    state.SetIterationTime(clocks.seconds() - start);
  }
  state.SetItemsProcessed(static_cast<int64_t>(sender.datagrams - datagramsBefore));
  state.counters["receiving_threads"] = static_cast<double>(clocks.count());
}

void FilterReceive(benchmark::State& state) {
  ReceiverClocks clocks;
  Progress progress;
  CountingListener listener(clocks, progress);
  Sender sender;
  NetworkFilter filter(kRingSize, kRingSize);
  filter.setListener(&listener);
  filter.SetAddress(kLoopback, sender.port(), true);
  if (filter.StartListening() != S_OK) {
    state.SkipWithError("the filter does not listen");
    return;
  }
  // The filter's own port shows in a request it sends to the sender, which is left unanswered.
  filter.sendRequest(std::make_shared<MCUPing>(), ZenPeerAddress(ZenInet(kLoopback), sender.port()));
  ZenDatagramPacket ping(1500);
  if (!sender.socket().isAvailable(10000)) {
    state.SkipWithError("the filter sent nothing");
    return;
  }
  sender.socket().receive(ping);
  sender.setDestination(ping.getPeer());

  const std::vector<uint8_t> audioFormat = testing_support::flatten(testing_support::speexAudioType());
  const std::vector<uint8_t> videoFormat = testing_support::flatten(testing_support::videoType(FORMAT_VIDEOINFO));
  MCUDeclareStream declaration(videoFormat.data(), static_cast<uint32_t>(videoFormat.size()), audioFormat.data(),
                               static_cast<uint32_t>(audioFormat.size()));
  sender.sendControl(declaration);
  if (!listener.waitForStreams()) {
    state.SkipWithError("the filter built no pins");
    return;
  }
  // A first key frame and audio, untimed, bring both pins' threads to the listener.
  if (!sender.sendCycle(progress) || !sender.waitForAll(progress)) {
    state.SkipWithError("datagrams were lost on the way");
    filter.setListener(nullptr);
    return;
  }
  const uint64_t videoBefore = sender.videoFrames;
  const uint64_t audioBefore = sender.audioFrames;
  const uint64_t videoDelivered = listener.videoFrames;
  const uint64_t audioDelivered = listener.audioFrames;

  runIterations(state, sender, progress, clocks);
  filter.setListener(nullptr);
  // Frames the pins' queue rules dropped, per frame sent.
  const auto droppedShare = [](uint64_t sent, uint64_t delivered) {
    return sent == 0 ? 0.0 : static_cast<double>(sent - std::min(sent, delivered)) / static_cast<double>(sent);
  };
  state.counters["video_dropped"] =
      droppedShare(sender.videoFrames - videoBefore, listener.videoFrames - videoDelivered);
  state.counters["audio_dropped"] =
      droppedShare(sender.audioFrames - audioBefore, listener.audioFrames - audioDelivered);
}
BENCHMARK(FilterReceive)->UseManualTime()->Unit(benchmark::kMillisecond);

// A bare loop on a datagram socket: after each readiness wait, receiveWaiting reads from the socket on the loop's
// thread and answers how many datagrams it read.
template <typename ReceiveWaiting>
void receiveBare(benchmark::State& state, ReceiveWaiting receiveWaiting) {
  ReceiverClocks clocks;
  Progress progress;
  Sender sender;
  ZenDatagramSocket socket(0, false);
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    clocks.addCallingThread();
    uint64_t received = 0;
    while (!stop) {
      if (!socket.isAvailable(NetworkFilter::kReceiveWaitMilliseconds)) continue;
      received += receiveWaiting(socket);
      progress.reachBoth(received);
    }
  });
  sender.setDestination(ZenPeerAddress(ZenInet(kLoopback), portOf(socket)));
  if (sender.sendCycle(progress) && sender.waitForAll(progress)) {
    runIterations(state, sender, progress, clocks);
  } else {
    state.SkipWithError("datagrams were lost on the way");
  }
  stop = true;
  receiver.join();
}

void SocketReceive(benchmark::State& state) {
  ZenDatagramPacket datagram(1500);
  receiveBare(state, [&](ZenDatagramSocket& socket) {
    socket.receive(datagram);
    return 1;
  });
}
BENCHMARK(SocketReceive)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of a receive that reads every datagram waiting after one readiness wait, as the filter does.
void SocketReceiveBatched(benchmark::State& state) {
  std::vector<std::unique_ptr<ZenDatagramPacket>> datagrams;
  std::vector<ZenDatagramPacket*> buffers;
  for (size_t index = 0; index < NetworkFilter::kMaxDatagramsPerPass; ++index) {
    datagrams.push_back(std::make_unique<ZenDatagramPacket>(1500));
    buffers.push_back(datagrams.back().get());
  }
  receiveBare(state, [&](ZenDatagramSocket& socket) { return socket.receiveSeveral(buffers); });
}
BENCHMARK(SocketReceiveBatched)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
