/*
 * Checks what a NetworkFilter sends for the samples given to it, using a fake server on loopback
 * that records the datagrams and rejoins the media. SendSample lends one reusable sample with an
 * extra reference per call, and the fixture's audio() and video() push it into a listening filter.
 * A test waits for the expected number of media or sends a ping as an end marker, then compares
 * numbers, flags and payloads. Tests that need another protocol version, another peer or no socket
 * build their own filter.
 */
#include "CMediaSample.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "LogCapture.h"
#include "MCUMute.h"
#include "MCUPing.h"
#include "NetworkFilter.h"
#include "RawUdpPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace {

using testing_support::FakeMediaServer;
using testing_support::LogCapture;
using testing_support::payloadBytes;
using Bytes = std::vector<uint8_t>;

using testing_support::kRingSize;

// A sample over the caller's bytes, as the conference client hands its frames over: one reference is the
// caller's, the filter takes over the one added for the call.
class SendSample {
 public:
  SendSample() : sample(new CMediaSample("send", nullptr, 0)) {}
  ~SendSample() { sample->Release(); }
  SendSample(const SendSample&) = delete;
  SendSample& operator=(const SendSample&) = delete;

  // The sample points at the caller's bytes, so the vector must outlive the call that reads them.
  // The three marks are set anew each time because one sample object serves many calls.
  IMediaSample* fill(Bytes& bytes, bool sync, bool flag1 = false, bool flag2 = false) {
    sample->setPointer(bytes.data(), 0);
    sample->SetLength(static_cast<uint32_t>(bytes.size()));
    sample->SetSync(sync ? 1 : 0);
    sample->SetFlag1(flag1 ? 1 : 0);
    sample->SetFlag2(flag2 ? 1 : 0);
    sample->AddRef();
    return sample;
  }
  // Release returns the references left, so this pair reads the count without changing it.
  int32_t count() {
    sample->AddRef();
    return sample->Release();
  }

  CMediaSample* sample;
};

// A filter listening on loopback whose peer is the fake server's public socket.
class NetworkFilterSendTest : public testing::Test {
 protected:
  void SetUp() override {
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    ASSERT_EQ(filter.StartListening(), S_OK);
  }

  void audio(bool speech = true, size_t size = 20) {
    // The size is also the second argument, so a check can rebuild the expected payload from the
    // size alone.
    Bytes bytes = payloadBytes(size, static_cast<uint8_t>(size));
    filter.ReceiveAudio(audioSample.fill(bytes, speech));
  }
  void video(Bytes bytes, bool keyFrame = true, bool flag1 = false, bool flag2 = false) {
    filter.ReceiveVideo(videoSample.fill(bytes, keyFrame, flag1, flag2));
  }

  // Every datagram the filter sent before a ping of ours reached the server.
  void drain() {
    auto ping = std::make_shared<MCUPing>();
    filter.sendRequest(ping);
    ASSERT_EQ(ping->getFuture().wait_for(testing_support::patience()), std::future_status::ready);
  }

  FakeMediaServer server;
  NetworkFilter filter{kRingSize, kRingSize};
  SendSample audioSample;
  SendSample videoSample;
};

// What reached the server, in order: 'a' an audio packet, 'm' an MCUMute with true, 'u' one with false.
TEST(NetworkFilterMuteTest, MuteStopsAudioAndEveryChangeOfTheCombinedStateIsToldOnce) {
  // Both switches are set before the samples are offered; a step with 0 samples changes the state
  // without giving the filter any audio.
  struct Step {
    bool mute;
    bool pushToTalk;
    int samples;
  };
  struct Case {
    const char* name;
    uint16_t serverVersion;
    std::vector<Step> steps;
    std::string expected;
  };
  // First row, traced: the open sample goes out (a), three muted ones give a single report (m),
  // and the last brings the unmute report before its own packet (u, a). In the fourth row two
  // steps unmute, yet one u is expected. At version 0 muting neither stops audio nor sends a
  // report.
  const Case cases[] = {
      {"mute flag", 2, {{false, false, 1}, {true, false, 3}, {false, false, 1}}, "amua"},
      {"push-to-talk flag alone", 1, {{false, true, 2}, {false, false, 1}}, "mua"},
      {"both flags, one cleared", 2, {{true, true, 1}, {false, true, 2}, {false, false, 1}}, "mua"},
      {"two unmutes between two samples after a reported mute",
       2,
       {{true, false, 1}, {false, false, 0}, {false, false, 1}},
       "mua"},
      {"protocol version 0", 0, {{true, false, 2}, {false, true, 1}}, "aaa"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeMediaServer caseServer;
    NetworkFilter caseFilter(kRingSize, kRingSize);
    SendSample audioSample;
    caseFilter.SetAddress(0x7F000001, caseServer.port(FakeMediaServer::Public), true);
    ASSERT_EQ(caseFilter.StartListening(), S_OK);
    caseFilter.setServerVersion(test.serverVersion);
    for (const Step& step : test.steps) {
      caseFilter.Mute(step.mute);
      caseFilter.SetPushToTalkMute(step.pushToTalk);
      for (int sample = 0; sample < step.samples; ++sample) {
        Bytes bytes = payloadBytes(10, 1);
        caseFilter.ReceiveAudio(audioSample.fill(bytes, true));
      }
    }
    // Waiting for an answered ping instead of a number of datagrams lets a surplus report show up
    // too.
    auto ping = std::make_shared<MCUPing>();
    caseFilter.sendRequest(ping);
    ASSERT_EQ(ping->getFuture().wait_for(testing_support::patience()), std::future_status::ready);
    std::string seen;
    for (const auto& datagram : caseServer.received()) {
      if (datagram.message && datagram.message->getId() == MCUMute::kTypeId) {
        seen += std::static_pointer_cast<MCUMute>(datagram.message)->getMute() ? 'm' : 'u';
      } else if (!datagram.bytes.empty() && (datagram.bytes[0] & 0x03) == 2) {
        // Audio is told by the low two bits of the first byte being 2; other datagrams, such as
        // the closing ping, add no letter.
        seen += 'a';
      }
    }
    EXPECT_EQ(seen, test.expected);
    // 9 is neither answer, so a getter that writes nothing is noticed. GetMute tells the mute flag
    // alone: the last row ends with push-to-talk on and mute off, and 0 is expected.
    uint8_t muted = 9;
    caseFilter.GetMute(&muted);
    EXPECT_EQ(muted, test.steps.back().mute ? 1 : 0);
  }
}

TEST_F(NetworkFilterSendTest, MediaIsNumberedPerMediumAndRejoinedByteForByte) {
  audio(true);
  audio(false);
  video(payloadBytes(100, 1), true);
  audio(true);
  video(payloadBytes(5000, 2), false, true, true);  // fragments

  ASSERT_TRUE(server.waitForMedia(5));
  const auto media = server.receivedMedia();
  struct Expected {
    bool audio;
    uint32_t number;
    bool talking;
    uint8_t flags;
    size_t size;
  };
  const Expected expected[] = {
      {true, 0, true, 0, 20}, {true, 1, false, 0, 20},    {false, 0, false, 1, 100},
      {true, 2, true, 0, 20}, {false, 1, false, 2, 5000},  // version 1 carries no flag 2
  };
  ASSERT_EQ(media.size(), std::size(expected));
  for (size_t index = 0; index < media.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(media[index].audio, expected[index].audio);
    EXPECT_EQ(media[index].number, expected[index].number);
    EXPECT_EQ(media[index].port, 0);
    if (expected[index].audio) {
      EXPECT_EQ(media[index].talking, expected[index].talking);
      EXPECT_EQ(media[index].payload, payloadBytes(expected[index].size, static_cast<uint8_t>(expected[index].size)));
    } else {
      // Only the length is compared here, since the video payloads are not built from their size;
      // the fragmented one is compared byte for byte after the loop.
      EXPECT_EQ(media[index].flags, expected[index].flags);
      EXPECT_EQ(media[index].payload.size(), expected[index].size);
    }
  }
  EXPECT_EQ(media[4].payload, payloadBytes(5000, 2));
}

TEST(NetworkFilterNumberingTest, AudioNumbersWrapAfter65535) {
  // A peer that never reads takes the first numbers.
  testing_support::RawUdpPeer sink;
  FakeMediaServer server;
  NetworkFilter filter(kRingSize, kRingSize);
  filter.SetAddress(0x7F000001, sink.port(), true);
  ASSERT_EQ(filter.StartListening(), S_OK);
  SendSample sample;
  Bytes bytes = payloadBytes(1, 1);
  // These take the numbers 0 to 65534, so the three samples after the change of address carry
  // 65535, 0 and 1. A new address does not restart the count.
  for (uint32_t number = 0; number < 65535; ++number) filter.ReceiveAudio(sample.fill(bytes, false));
  filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
  for (int index = 0; index < 3; ++index) filter.ReceiveAudio(sample.fill(bytes, false));

  ASSERT_TRUE(server.waitForMedia(3));
  const auto media = server.receivedMedia();
  ASSERT_EQ(media.size(), 3u);
  EXPECT_EQ(media[0].number, 65535u);
  EXPECT_EQ(media[1].number, 0u);
  EXPECT_EQ(media[2].number, 1u);
}

TEST_F(NetworkFilterSendTest, VideoLongerThan256PacketsIsDroppedAndItsNumberSpent) {
  LogCapture log;
  video(payloadBytes(10, 1));
  video(payloadBytes(307200, 2));  // within the limit; the packet manager refuses it
  video(payloadBytes(307201, 3));
  video(payloadBytes(10, 4));

  ASSERT_TRUE(server.waitForMedia(2));
  // The two expected samples are already here; draining lets a wrongly sent packet of the refused
  // ones arrive before the list is read.
  drain();
  const auto media = server.receivedMedia();
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media[0].number, 0u);
  EXPECT_EQ(media[1].number, 3u);
  EXPECT_TRUE(log.contains("Sample 3 (307201 bytes) larger than maximum packet size (307200 bytes), skipt"));
}

TEST(NetworkFilterSendWithoutSocketTest, SamplesAreReleasedAndNothingIsSent) {
  NetworkFilter filter(kRingSize, kRingSize);
  filter.setServerVersion(2);
  // A muted sample at version 2 would call for a mute report; without a socket none may be left
  // pending.
  filter.Mute(true);
  SendSample sample;
  Bytes bytes = payloadBytes(10, 1);
  filter.ReceiveAudio(sample.fill(bytes, true));
  filter.ReceiveVideo(sample.fill(bytes, true));
  auto* pin = dynamic_cast<CBaseInputPin*>(filter.GetPin(0));
  ASSERT_NE(pin, nullptr);
  // Passed without fill, because a pin does not take over a reference as ReceiveAudio and
  // ReceiveVideo do.
  pin->Receive(sample.sample);

  EXPECT_EQ(sample.count(), 1);
  EXPECT_EQ(filter.pendingRequestCount(), 0u);
}

TEST_F(NetworkFilterSendTest, InputPinsHandTheirSamplesToTheirMedium) {
  Bytes bytes = payloadBytes(30, 30);
  auto* audioPin = dynamic_cast<CBaseInputPin*>(filter.GetPin(0));
  auto* videoPin = dynamic_cast<CBaseInputPin*>(filter.GetPin(1));
  ASSERT_NE(audioPin, nullptr);
  ASSERT_NE(videoPin, nullptr);
  audioSample.fill(bytes, true);
  EXPECT_EQ(audioPin->Receive(audioSample.sample), S_OK);
  // The pin leaves the caller's references alone, so the one added by fill is given back here.
  audioSample.sample->Release();
  videoSample.fill(bytes, true);
  EXPECT_EQ(videoPin->Receive(videoSample.sample), S_OK);
  videoSample.sample->Release();
  EXPECT_EQ(audioPin->NotifyBegin(), S_OK);
  EXPECT_EQ(audioPin->NotifyEnd(), S_OK);

  ASSERT_TRUE(server.waitForMedia(2));
  const auto media = server.receivedMedia();
  // Both samples hold the same bytes, so only the medium shows that pin 0 feeds audio and pin 1
  // video.
  EXPECT_TRUE(media[0].audio);
  EXPECT_FALSE(media[1].audio);
  EXPECT_EQ(media[0].payload, bytes);
  EXPECT_EQ(media[1].payload, bytes);
  EXPECT_EQ(audioSample.count(), 1);
  EXPECT_EQ(videoSample.count(), 1);
}

}  // namespace
