// Every frame of a received Speex packet is walked before the library sees it. Valid packets of every mode, made by
// the library's encoder at test time, decode exactly as the library alone decodes them; packets whose frames do not
// add up are refused under their cause, and the library never writes to standard error for them.
#include "SpeexDecoder.h"

#include "LogCapture.h"
#include "VisioFormat.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using speex_frames::Band;

constexpr uint32_t kRates[] = {8000, 16000, 32000};
// Room for the bits of any packet made here: the library notes on standard error each time its own buffer grows.
constexpr size_t kBitStorage = 16384;

uint32_t rateOf(int modeId) { return kRates[modeId]; }
Band bandOf(int modeId) {
  return modeId == SPEEX_MODEID_NB ? Band::Narrow : modeId == SPEEX_MODEID_WB ? Band::Wide : Band::UltraWide;
}

// A packet: the frame count, then what the writer packs, closed with the terminator.
Bytes packetOf(uint8_t frames, const std::function<void(SpeexBits&)>& write) {
  std::vector<char> storage(kBitStorage);
  SpeexBits bits;
  speex_bits_init_buffer(&bits, storage.data(), static_cast<int>(storage.size()));
  write(bits);
  speex_bits_insert_terminator(&bits);
  Bytes packet(static_cast<size_t>(speex_bits_nbytes(&bits)) + 1);
  packet[0] = frames;
  speex_bits_write(&bits, reinterpret_cast<char*>(packet.data() + 1), static_cast<int>(packet.size() - 1));
  speex_bits_destroy(&bits);
  return packet;
}

// A Speex in-band request (narrowband mode 14) of the code, with the bits it carries, all ones.
void packSpeexInBand(SpeexBits& bits, int code, int carried) {
  speex_bits_pack(&bits, 14, 5);
  speex_bits_pack(&bits, code, 4);
  for (int bit = 0; bit < carried; ++bit) speex_bits_pack(&bits, 1, 1);
}

// A user's in-band message (narrowband mode 13) of the bytes given.
void packUserInBand(SpeexBits& bits, int bytes) {
  speex_bits_pack(&bits, 13, 5);
  speex_bits_pack(&bits, bytes, 4);
  for (int bit = 0; bit < 5 + 8 * bytes; ++bit) speex_bits_pack(&bits, bit % 2, 1);
}

// Packets of a library encoder of the mode, as its settings configure it: frames of a tone with pauses (silent
// frames are what voice detection codes in mode 0), each frame after what the in-band writer packs, if any.
struct EncodedRow {
  const char* name;
  int modeId;
  std::vector<std::pair<int, int>> settings;  // encoder controls and their values
  uint8_t framesPerPacket;
  std::function<void(SpeexBits&, int frame)> inBand;
};

std::vector<Bytes> encode(const EncodedRow& row, int packets) {
  void* state = speex_encoder_init(speex_lib_get_mode(row.modeId));
  for (auto [request, value] : row.settings) speex_encoder_ctl(state, request, &value);
  int frameSize = 0;
  speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
  const uint32_t rate = rateOf(row.modeId);
  std::vector<Bytes> made;
  int frame = 0;
  for (int packet = 0; packet < packets; ++packet) {
    made.push_back(packetOf(row.framesPerPacket, [&](SpeexBits& bits) {
      for (int inPacket = 0; inPacket < row.framesPerPacket; ++inPacket, ++frame) {
        if (row.inBand) row.inBand(bits, frame);
        std::vector<int16_t> samples(static_cast<size_t>(frameSize));
        const bool pause = frame % 8 >= 5;
        for (int i = 0; i < frameSize; ++i) {
          const double t = static_cast<double>(frame * frameSize + i) / rate;
          samples[i] = pause ? 0 : static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * 700 * t));
        }
        speex_encode_int(state, samples.data(), &bits);
      }
    }));
  }
  speex_encoder_destroy(state);
  return made;
}

// The library's own decoder of the mode, as the wrapper sets it up, and its samples for a packet.
class LibraryDecoder {
 public:
  explicit LibraryDecoder(int modeId) : state(speex_decoder_init(speex_lib_get_mode(modeId))) {
    spx_int32_t rate = static_cast<spx_int32_t>(rateOf(modeId));
    speex_decoder_ctl(state, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
    speex_bits_init_buffer(&bits, storage.data(), static_cast<int>(storage.size()));
  }
  ~LibraryDecoder() {
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
  }
  LibraryDecoder(const LibraryDecoder&) = delete;
  LibraryDecoder& operator=(const LibraryDecoder&) = delete;

  Bytes decode(const Bytes& packet) {
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(packet.data() + 1), static_cast<int>(packet.size() - 1));
    std::vector<int16_t> samples(static_cast<size_t>(packet[0]) * frameSize);
    for (int frame = 0; frame < packet[0]; ++frame)
      if (speex_decode_int(state, &bits, samples.data() + frame * frameSize) != 0) return {};
    Bytes bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
  }

 private:
  void* state;
  std::vector<char> storage = std::vector<char>(kBitStorage);
  SpeexBits bits;
  int frameSize = 0;
};

SpeexDecoder wrapperDecoder(int modeId) {
  WaveFormat description;
  description.formatTag = visio_format::kWaveTagSpeex;
  description.channels = 1;
  description.samplesPerSecond = rateOf(modeId);
  return SpeexDecoder(description);
}

// The bytes the wrapper decodes of the packet: room for 50 frames at the mode's rate.
Bytes wrapperDecode(SpeexDecoder& decoder, const Bytes& packet, uint32_t rate) {
  Bytes output(size_t{rate} * 2);
  output.resize(decoder.decode(output.data(), output.size(), packet.data(), packet.size()));
  return output;
}

TEST(SpeexFramesTest, ValidPacketsOfEveryModeDecodeExactlyAsTheLibraryDecodesThem) {
  const auto speexInBand = [](SpeexBits& bits, int frame) {
    // Each size of request in turn: 1, 4, 8, 16, 32 and 64 bits.
    static const int kCodes[][2] = {{0, 1}, {5, 4}, {8, 8}, {10, 16}, {12, 32}, {14, 64}};
    packSpeexInBand(bits, kCodes[frame % 6][0], kCodes[frame % 6][1]);
  };
  const auto userInBand = [](SpeexBits& bits, int frame) { packUserInBand(bits, frame % 16); };
  std::vector<EncodedRow> rows;
  for (int mode = 1; mode <= 8; ++mode)
    rows.push_back({"narrowband mode", SPEEX_MODEID_NB, {{SPEEX_SET_MODE, mode}}, 3, nullptr});
  for (int high = 1; high <= 4; ++high)
    rows.push_back(
        {"wideband sub-mode", SPEEX_MODEID_WB, {{SPEEX_SET_LOW_MODE, 5}, {SPEEX_SET_HIGH_MODE, high}}, 3, nullptr});
  for (int quality : {0, 4, 8, 10})
    rows.push_back({"ultra-wideband quality", SPEEX_MODEID_UWB, {{SPEEX_SET_QUALITY, quality}}, 3, nullptr});
  rows.push_back(
      {"narrowband, silence in mode 0", SPEEX_MODEID_NB, {{SPEEX_SET_VAD, 1}, {SPEEX_SET_DTX, 1}}, 4, nullptr});
  rows.push_back(
      {"wideband, silence in mode 0", SPEEX_MODEID_WB, {{SPEEX_SET_VAD, 1}, {SPEEX_SET_DTX, 1}}, 4, nullptr});
  rows.push_back({"wideband variable rate", SPEEX_MODEID_WB, {{SPEEX_SET_VBR, 1}}, 5, nullptr});
  rows.push_back({"narrowband, Speex in-band requests", SPEEX_MODEID_NB, {}, 6, speexInBand});
  rows.push_back({"wideband, user in-band messages", SPEEX_MODEID_WB, {}, 8, userInBand});
  rows.push_back({"ultra-wideband, both in-band kinds", SPEEX_MODEID_UWB, {}, 4, [&](SpeexBits& bits, int frame) {
                    speexInBand(bits, frame);
                    userInBand(bits, frame);
                  }});
  rows.push_back({"ultra-wideband, 50 frames", SPEEX_MODEID_UWB, {{SPEEX_SET_QUALITY, 10}}, 50, nullptr});
  rows.push_back({"narrowband, one frame", SPEEX_MODEID_NB, {}, 1, nullptr});

  testing_support::LogCapture log;
  for (const EncodedRow& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " +
                 (row.settings.empty() ? "" : std::to_string(row.settings.back().second)));
    SpeexDecoder wrapper = wrapperDecoder(row.modeId);
    LibraryDecoder library(row.modeId);
    for (const Bytes& packet : encode(row, 4)) {
      EXPECT_FALSE(speex_frames::check(std::span(packet).subspan(1), packet[0], bandOf(row.modeId)));
      const Bytes expected = library.decode(packet);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(wrapperDecode(wrapper, packet, rateOf(row.modeId)), expected);
    }
  }
  EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
}

// A narrowband frame of mode 5 (300 bits, its header included).
void packFrame(SpeexBits& bits) {
  speex_bits_pack(&bits, 5, 5);
  for (int bit = 5; bit < 300; ++bit) speex_bits_pack(&bits, 0, 1);
}

// A packet of the frame count: a frame, then the bits the writer packs.
Bytes frameThen(uint8_t frames, const std::function<void(SpeexBits&)>& write) {
  return packetOf(frames, [&](SpeexBits& bits) {
    packFrame(bits);
    write(bits);
  });
}

// A packet of the frame count: the bits the writer packs, then a frame.
Bytes thenFrame(uint8_t frames, const std::function<void(SpeexBits&)>& write) {
  return packetOf(frames, [&](SpeexBits& bits) {
    write(bits);
    packFrame(bits);
  });
}

// A layer's header (a 1 bit and the sub-mode) and the rest of its bits.
void packLayer(SpeexBits& bits, int subMode, int size) {
  speex_bits_pack(&bits, 8 | subMode, 4);
  for (int bit = 4; bit < size; ++bit) speex_bits_pack(&bits, 0, 1);
}

// A narrowband frame of mode 1 (43 bits), then the layers.
Bytes layered(const std::vector<std::pair<int, int>>& layers) {
  return packetOf(1, [&](SpeexBits& bits) {
    speex_bits_pack(&bits, 1, 5);
    for (int bit = 5; bit < 43; ++bit) speex_bits_pack(&bits, 0, 1);
    for (auto [subMode, size] : layers) packLayer(bits, subMode, size);
  });
}

TEST(SpeexFramesTest, FramesThatDoNotAddUpAreRefusedUnderTheirCauseBeforeTheLibrarySeesThem) {
  const auto nothing = [](SpeexBits&) {};
  Bytes cutShort = frameThen(1, nothing);
  cutShort.resize(cutShort.size() - 2);
  const struct {
    const char* name;
    int modeId;
    Bytes packet;
    const char* cause;
    uint32_t frame;
  } cases[] = {
      {"four frames in 16 bits", SPEEX_MODEID_NB, {4, 0x00, 0x00}, speex_frames::kEndBeforeLastFrame, 4},
      {"narrowband mode 9", SPEEX_MODEID_NB, {1, 0x48, 0x00, 0x00}, speex_frames::kNoSuchNarrowbandMode, 1},
      {"narrowband mode 12", SPEEX_MODEID_NB, {1, 0x60, 0x00, 0x00}, speex_frames::kNoSuchNarrowbandMode, 1},
      {"the terminator first", SPEEX_MODEID_NB, {1, 0x78, 0x00, 0x00}, speex_frames::kEndBeforeLastFrame, 1},
      {"a skipped layer of sub-mode 5", SPEEX_MODEID_NB, {1, 0xD0, 0x00, 0x00}, speex_frames::kUnskippableLayer, 1},
      {"a skipped layer of sub-mode 0", SPEEX_MODEID_WB, thenFrame(1, [](SpeexBits& bits) { packLayer(bits, 0, 4); }),
       speex_frames::kUnskippableLayer, 1},
      {"mode 9 in the second frame", SPEEX_MODEID_NB,
       frameThen(2, [](SpeexBits& bits) { speex_bits_pack(&bits, 9, 5); }), speex_frames::kNoSuchNarrowbandMode, 2},
      {"the terminator as the second frame", SPEEX_MODEID_NB, frameThen(2, nothing), speex_frames::kEndBeforeLastFrame,
       2},
      {"a frame cut short", SPEEX_MODEID_NB, cutShort, speex_frames::kPastTheEnd, 1},
      {"three layers before a frame", SPEEX_MODEID_NB,
       thenFrame(1,
                 [](SpeexBits& bits) {
                   packLayer(bits, 1, 36);
                   packLayer(bits, 2, 112);
                   packLayer(bits, 1, 36);
                 }),
       speex_frames::kTooManyLayers, 1},
      {"a second layer of sub-mode 6", SPEEX_MODEID_NB,
       thenFrame(1,
                 [](SpeexBits& bits) {
                   packLayer(bits, 1, 36);
                   packLayer(bits, 6, 4);
                 }),
       speex_frames::kUnskippableLayer, 1},
      {"an in-band request past the end", SPEEX_MODEID_NB,
       packetOf(1, [](SpeexBits& bits) { packSpeexInBand(bits, 14, 20); }), speex_frames::kPastTheEnd, 1},
      {"a user message past the end", SPEEX_MODEID_NB,
       packetOf(1,
                [](SpeexBits& bits) {
                  speex_bits_pack(&bits, 13, 5);
                  speex_bits_pack(&bits, 15, 4);
                }),
       speex_frames::kPastTheEnd, 1},
      {"a wideband layer of sub-mode 5", SPEEX_MODEID_WB, layered({{5, 4}}), speex_frames::kNoSuchWidebandMode, 1},
      {"an ultra-wideband layer of sub-mode 2", SPEEX_MODEID_UWB, layered({{1, 36}, {2, 112}}),
       speex_frames::kNoSuchWidebandMode, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<speex_frames::Fault> fault =
        speex_frames::check(std::span(c.packet).subspan(1), c.packet[0], bandOf(c.modeId));
    ASSERT_TRUE(fault);
    EXPECT_STREQ(fault->cause, c.cause);
    EXPECT_EQ(fault->frame, c.frame);

    // The library alone says so on standard error for what it finds corrupted, and for nothing else.
    testing::internal::CaptureStderr();
    LibraryDecoder(c.modeId).decode(c.packet);
    const bool corrupted = c.cause == speex_frames::kNoSuchNarrowbandMode ||
                           c.cause == speex_frames::kNoSuchWidebandMode || c.cause == speex_frames::kUnskippableLayer ||
                           c.cause == speex_frames::kTooManyLayers;
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("The stream is corrupted") != std::string::npos, corrupted);

    testing_support::LogCapture log;
    testing::internal::CaptureStderr();
    {
      SpeexDecoder decoder = wrapperDecoder(c.modeId);
      EXPECT_TRUE(wrapperDecode(decoder, c.packet, rateOf(c.modeId)).empty());
    }
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported, "");
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{"Dropped 1 Speex packet(s) since the last report: " + std::string(c.cause) +
                                  " (last from frame " + std::to_string(c.frame) + " of " +
                                  std::to_string(c.packet[0]) + " in " + std::to_string(c.packet.size()) + " bytes)"}));
  }
}

// Valid multi-frame packets of every mode mangled every way (bits flipped, bytes cut, frame counts changed, packets
// spliced), at decoders of every mode: nothing reaches standard error, and every packet the walk lets through the
// library decodes whole.
TEST(SpeexFramesTest, AFloodOfMangledPacketsLeavesStandardErrorEmpty) {
  constexpr int kMangledPerPacket = 40;
  std::vector<Bytes> valid;
  for (int modeId : {SPEEX_MODEID_NB, SPEEX_MODEID_WB, SPEEX_MODEID_UWB}) {
    for (const Bytes& packet :
         encode({"", modeId, {{SPEEX_SET_VBR, 1}, {SPEEX_SET_VAD, 1}, {SPEEX_SET_DTX, 1}}, 6, nullptr}, 8))
      valid.push_back(packet);
  }
  uint64_t state = 0x243F6A8885A308D3ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  std::vector<Bytes> mangled;
  for (const Bytes& packet : valid) {
    for (int variant = 0; variant < kMangledPerPacket; ++variant) {
      Bytes bytes = packet;
      switch (variant % 4) {
        case 0:
          for (int flip = 0; flip <= variant % 5; ++flip) bytes[1 + next() % (bytes.size() - 1)] ^= 1 << (next() % 8);
          break;
        case 1:
          bytes.resize(1 + next() % (bytes.size() - 1));
          break;
        case 2:
          bytes[0] = static_cast<uint8_t>(1 + next() % 50);
          break;
        default: {
          const Bytes& other = valid[next() % valid.size()];
          const size_t cut = 1 + next() % (bytes.size() - 1);
          bytes.resize(cut);
          bytes.insert(bytes.end(), other.begin() + 1 + next() % (other.size() - 1), other.end());
          break;
        }
      }
      mangled.push_back(std::move(bytes));
    }
  }

  testing_support::LogCapture log;
  size_t decoded = 0;
  testing::internal::CaptureStderr();
  for (int modeId : {SPEEX_MODEID_NB, SPEEX_MODEID_WB, SPEEX_MODEID_UWB}) {
    SpeexDecoder decoder = wrapperDecoder(modeId);
    for (const Bytes& packet : mangled) decoded += wrapperDecode(decoder, packet, rateOf(modeId)).empty() ? 0 : 1;
  }
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reported, "");
  std::printf("%zu mangled packets at 3 decoders: %zu decoded\n", mangled.size(), decoded);
  EXPECT_GT(decoded, 0u);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("undecodable frame"), std::string::npos) << line;
}

}  // namespace
