// Received media in the client core: any bytes, cut into frames and packets for any position, go through the
// core's receive callbacks and its decode steps for an XviD or an H.264 session, with a raw or a compressed video
// output. What the application then reads is one whole decoded frame, or a received frame with its flag byte.
//
// Each setting has a core of its own, set up once: setting up four decoders and queues of ten frames for every
// input took fresh pages each time, which held the target to a few inputs a second. A core is reset instead: after
// an input everything it queued is decoded and read; before the next, every position that received frames receives
// our encoder's key frame with its VOL headers twice, so that each decoder's pictures, each position's key-frame
// state and the queues are the same whatever came before, and an input replays alone. The audio decoder, cheap to
// make, is set up afresh for each input.
#include "FuzzSupport.h"
#include "INetworkFilterWrapper.h"
#include "SpeexCodec.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "XVidCodec.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using fuzz_support::Bytes;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kRate = 16000;
// Record header: the kind and flag byte, then a 16-bit little-endian length.
constexpr uint8_t kAudioRecord = 0x80;
constexpr uint8_t kFlag = 0x08;
constexpr uint8_t kPositionMask = 0x07;
constexpr int kMaxUnits = 64;

// A filter that is never connected: the core only receives here.
class SilentFilter : public INetworkFilterWrapper {
 public:
  ResultCode SetLogin(const std::string&) override { return S_OK; }
  ResultCode SetPassword(const std::string&) override { return S_OK; }
  ResultCode SetSessionId(uint32_t) override { return S_OK; }
  void SetAddress(const ZenInet&, uint16_t, bool) override {}
  ResultCode SetRootCertificate(const std::string&) override { return S_OK; }
  ResultCode SetCertificate(const std::string&, const std::string&) override { return S_OK; }
  ResultCode UseDTLS(bool) override { return S_OK; }
  ResultCode SetPlainUdpFallback(bool) override { return S_OK; }
  std::string GetConnectionError() override { return {}; }
  bool SetLocalPort(uint16_t) override { return true; }
  CMediaType* GetAudioInputMediaType() override { return &audioType; }
  CMediaType* GetVideoInputMediaType() override { return &videoType; }
  bool Connect() override { return false; }
  bool WaitConnection() override { return false; }
  bool SetNumVideo(uint32_t) override { return false; }
  bool SetVideo(uint32_t, const std::string&) override { return false; }
  bool UnsetVideo(uint32_t) override { return false; }
  void SendAudio(const uint8_t*, uint32_t, bool) override {}
  void SendVideo(const uint8_t*, uint32_t, bool) override {}
  bool Disconnect() override { return false; }
  void Interrupt() override {}
  bool StartListening() override { return false; }
  bool StopListening() override { return false; }
  bool IsConnected() override { return false; }
  ResultCode UseMCU(bool) override { return S_OK; }
  bool GetUseMCU() override { return true; }
  ResultCode Mute(bool) override { return S_OK; }
  ResultCode EnableMuteControl(bool) override { return S_OK; }
  void SetListener(NetworkFilterListener*) override {}

 private:
  CMediaType audioType;
  CMediaType videoType;
};

struct Setting {
  uint32_t sessionFormat;
  uint32_t videoOutput;
};
// XviD decoded to each raw format xvidcore writes, or kept compressed; H.264, which is never decoded.
constexpr Setting kSettings[] = {
    {visio_format::kXviD, visio_format::kRGB24},  {visio_format::kXviD, visio_format::kYV12},
    {visio_format::kXviD, visio_format::kXviD},   {visio_format::kAVC1, visio_format::kAVC1},
    {visio_format::kAVC1, visio_format::kRGB24},  {visio_format::kXviD, visio_format::kI420},
    {visio_format::kXviD, visio_format::kYUY2},   {visio_format::kXviD, visio_format::kYVYU},
    {visio_format::kXviD, visio_format::kUYVY},   {visio_format::kXviD, visio_format::kRGB555},
    {visio_format::kXviD, visio_format::kRGB565}, {visio_format::kXviD, visio_format::kBGR24},
    {visio_format::kXviD, visio_format::kRGBA},   {visio_format::kXviD, visio_format::kBGRA},
    {visio_format::kXviD, visio_format::kABGR},   {visio_format::kXviD, visio_format::kARGB}};

void configure(VisioClientPrivate& client, const Setting& setting) {
  VisioVideoProperties video;
  video.width = kWidth;
  video.height = kHeight;
  video.frameRate = 15;
  video.codecName = setting.sessionFormat == visio_format::kXviD ? "XviD" : "x264";
  VisioAudioProperties audio;
  audio.samplingRate = kRate;
  audio.bitsPerSample = 16;
  audio.bitRateKbps = 24000;
  audio.codecName = "Speex";
  client.setSessionProperties(video, audio, setting.sessionFormat, visio_format::kSpeex);
  client.setVideoOutputFormat(static_cast<int32_t>(setting.videoOutput));
}

// Reads one frame of the position as the application would, checking its shape; false when there is none.
bool readVideo(VisioClientPrivate& client, const Setting& setting, int32_t position) {
  const LockableBufferData frame = client.lockOutputVideo(position);
  if (!frame.data) return false;
  if (setting.videoOutput < visio_format::kXviD) {
    FUZZ_REQUIRE(frame.length == visio_format::frameSize(setting.videoOutput, kWidth, kHeight));
  } else {
    FUZZ_REQUIRE(frame.length >= 1 && frame.data[frame.length - 1] <= 1);
  }
  // Read whole, for AddressSanitizer, into storage kept: a frame-sized allocation for each read costs fresh pages.
  static Bytes copy;
  copy.assign(frame.data, frame.data + frame.length);
  client.unlockOutputVideo(position, frame);
  return true;
}

// Reads what the application would read.
void readOutputs(VisioClientPrivate& client, const Setting& setting) {
  for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
    for (int read = 0; read < kMaxUnits && readVideo(client, setting, position); ++read) {
    }
  }
  const LockableBufferData samples = client.lockOutputAudio(0);
  if (samples.data) {
    FUZZ_REQUIRE(samples.length % 2 == 0);
    Bytes copy(samples.data, samples.data + samples.length);
    client.unlockOutputAudio(samples);
  }
}

// Decodes and reads every frame queued at the position, at most the number received there: each decode takes one,
// whether it succeeds or not.
void drainVideo(VisioClientPrivate& client, const Setting& setting, int32_t position, size_t received) {
  while (readVideo(client, setting, position)) {
  }
  for (size_t frame = 0; frame < received; ++frame) {
    client.uncompressVideoBuffer(position);
    while (readVideo(client, setting, position)) {
    }
  }
}

Bytes record(uint8_t header, const Bytes& payload) {
  Bytes bytes{header, 0, 0};
  boost::endian::store_little_u16(bytes.data() + 1, static_cast<uint16_t>(payload.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Frames of a moving gradient, encoded by our XviD wrapper, with their key-frame flags; the first is a key frame
// with the VOL headers.
std::vector<std::pair<Bytes, bool>> encodedVideo() {
  XVidCodec encoder;
  encoder.setWidth(kWidth);
  encoder.setHeight(kHeight);
  encoder.setFramesPerSecond(15);
  encoder.setKeyFrameInterval(4);
  encoder.setBitRate(256);
  encoder.setInputFormat(visio_format::kYV12);
  FUZZ_REQUIRE(encoder.compressBegin());
  std::vector<std::pair<Bytes, bool>> frames;
  for (uint8_t index = 0; index < 3; ++index) {
    Bytes frame(visio_format::frameSize(visio_format::kYV12, kWidth, kHeight), 128);
    for (size_t pixel = 0; pixel < size_t{kWidth} * kHeight; ++pixel) {
      frame[pixel] = static_cast<uint8_t>(pixel % kWidth + index * 8);
    }
    FUZZ_REQUIRE(encoder.setInput(frame));
    FUZZ_REQUIRE(encoder.compress());
    const std::span<const uint8_t> encoded = encoder.output();
    frames.emplace_back(Bytes(encoded.begin(), encoded.end()), encoder.isKeyFrame());
  }
  encoder.compressEnd();
  FUZZ_REQUIRE(frames.front().second);
  return frames;
}

// A core and the positions that received frames since their last reset.
struct Core {
  VisioClientPrivate* client = nullptr;
  bool received[VisioClientPrivate::kVideoPositions] = {true, true, true, true};
};

Core& core(size_t settingIndex) {
  // Kept for the process: each is reset, never made again.
  static Core made[std::size(kSettings)];
  Core& held = made[settingIndex];
  if (!held.client) {
    held.client = new VisioClientPrivate(std::make_unique<SilentFilter>());
    held.client->setAudioOutputFormat(visio_format::kPcm);
    configure(*held.client, kSettings[settingIndex]);
    for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
      FUZZ_REQUIRE(held.client->setupVideoDecompressCodec(position));
    }
  }
  return held;
}

// Every position that received frames back to the state our key frame, received twice, leaves; the others are
// still in it.
void reset(Core& held, const Setting& setting) {
  static const Bytes keyFrame = encodedVideo().front().first;
  for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
    if (!held.received[position]) continue;
    for (int pass = 0; pass < 2; ++pass) {
      fuzz_support::ReceivedBytes bytes(keyFrame.data(), keyFrame.size());
      held.client->onReceiveVideoBuffer(static_cast<uint8_t>(position), bytes.data(),
                                        static_cast<int32_t>(bytes.size()), true);
      drainVideo(*held.client, setting, position, 1);
    }
    held.received[position] = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t settingIndex = data[0] % std::size(kSettings);
  const Setting& setting = kSettings[settingIndex];
  Core& held = core(settingIndex);
  reset(held, setting);
  VisioClientPrivate& client = *held.client;
  FUZZ_REQUIRE(client.setupAudioDecompressCodec());

  size_t received[VisioClientPrivate::kVideoPositions] = {};
  size_t offset = 1;
  while (offset + 3 <= size) {
    const uint8_t header = data[offset];
    const size_t length = std::min<size_t>(boost::endian::load_little_u16(data + offset + 1), size - offset - 3);
    // Each frame in a buffer of its own length, as the filter hands it over.
    fuzz_support::ReceivedBytes bytes(data + offset + 3, length);
    const bool flag = (header & kFlag) != 0;
    if (header & kAudioRecord) {
      client.onReceiveAudioBuffer(bytes.data(), static_cast<int32_t>(length), flag);
    } else {
      const uint8_t position = header & kPositionMask;
      client.onReceiveVideoBuffer(position, bytes.data(), static_cast<int32_t>(length), flag);
      if (position < VisioClientPrivate::kVideoPositions) ++received[position];
    }
    offset += 3 + length;
    for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
      for (int unit = 0; unit < kMaxUnits && client.uncompressVideoBuffer(position); ++unit) {
      }
    }
    for (int unit = 0; unit < kMaxUnits && client.uncompressAudioBuffer(); ++unit) {
    }
    readOutputs(client, setting);
  }

  for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
    drainVideo(client, setting, position, received[position]);
    held.received[position] = received[position] > 0;
  }
  client.endAudioDecompressCodec();
  while (client.popMessage()) {
  }
  return 0;
}

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  Bytes video;
  for (uint8_t index = 0; const auto& [encoded, keyFrame] : encodedVideo()) {
    const Bytes packet = record(static_cast<uint8_t>((index++ % 2) | (keyFrame ? kFlag : 0)), encoded);
    video.insert(video.end(), packet.begin(), packet.end());
  }

  // A tone, encoded by our Speex wrapper.
  SpeexCodec speex;
  speex.setBitRate(24000);
  speex.setBitsPerSample(16);
  speex.setInputRate(kRate);
  speex.setOutputRate(kRate);
  speex.setInputFormat(visio_format::kPcm);
  FUZZ_REQUIRE(speex.compressBegin());
  Bytes samples(speex.getInputFrameSize());
  for (size_t n = 0; n + 1 < samples.size(); n += 2) {
    const auto value = static_cast<int16_t>(12000 * std::sin(static_cast<double>(n) / 6.0));
    std::memcpy(&samples[n], &value, 2);
  }
  FUZZ_REQUIRE(speex.setInput(samples));
  FUZZ_REQUIRE(speex.compress());
  const std::span<const uint8_t> encoded = speex.output();
  const Bytes audio = record(kAudioRecord | kFlag, Bytes(encoded.begin(), encoded.end()));

  Bytes mixed = video;
  mixed.insert(mixed.end(), audio.begin(), audio.end());
  Bytes xvid{0};
  xvid.insert(xvid.end(), mixed.begin(), mixed.end());
  Bytes compressed{2};
  compressed.insert(compressed.end(), mixed.begin(), mixed.end());
  Bytes h264{3};
  h264.insert(h264.end(), audio.begin(), audio.end());
  return {{"xvid-to-rgb", xvid}, {"xvid-kept-compressed", compressed}, {"h264-audio", h264}};
}
