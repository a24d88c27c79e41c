// The codecs of the media path on the consultation's synthetic media, each wrapper of the client beside the bare
// library calls it makes, with the same settings, on the same frames or packets: VideoEncode (YV12 frames of
// 320 x 240 at 15 fps, 256 kbit/s, a key frame every 30, by x264 and by XviD), VideoDecode (those XviD packets to
// 24-bit RGB, the render side's format 12), AudioEncode (beeps captured at 44100 Hz, in packets of 60 ms, coded by
// Speex at 16000 Hz and 24 kbit/s) and AudioDecode (those packets back to 44100 Hz). Before it measures, each bare
// row checks that it makes the wrapper's bytes, so a figure never compares two different pieces of work. Items are
// frames or packets. The CPU column counts the whole process's processor time, XviD's worker threads included.
// CaptureToDecoded times counted frames through one consultation on loopback, beside its floor: the same work with
// no thread, queue or wait between the steps.
#include "Consultation.h"
#include "ConsultationDoubles.h"
#include "DecodedFrame.h"
#include "PacketManager.h"
#include "SpeexCodec.h"
#include "SyntheticAudio.h"
#include "SyntheticVideo.h"
#include "VisioFormat.h"
#include "X264Codec.h"
#include "XVidCodec.h"

#include <benchmark/benchmark.h>
#include <speex/speex.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>
#include <xvid.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using consultation::SyntheticAudio;
using consultation::SyntheticVideo;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFramesPerSecond = 15;
constexpr uint32_t kVideoBitRate = 256;
constexpr uint32_t kKeyFrameInterval = 30;
constexpr uint32_t kSourceFrames = 90;
constexpr uint32_t kSpeexRate = 16000;
constexpr uint32_t kAudioBitRate = 24000;
// Frames or packets coded by both a wrapper and its bare calls before a bare row measures.
constexpr size_t kComparedUnits = 30;

const std::vector<Bytes>& sourceFrames() {
  static const std::vector<Bytes> frames = [] {
    std::vector<Bytes> rendered;
    for (uint32_t counter = 0; counter < kSourceFrames; ++counter) rendered.push_back(SyntheticVideo::frame(counter));
    return rendered;
  }();
  return frames;
}

// Six seconds of beeps in the capture's packets of 60 ms, 16-bit samples.
const std::vector<std::vector<int16_t>>& capturedPackets() {
  static const std::vector<std::vector<int16_t>> packets = [] {
    constexpr size_t kChunksPerPacket = 6;
    std::vector<std::vector<int16_t>> cut;
    for (uint64_t first = 0; first < 600; first += kChunksPerPacket) {
      std::vector<int16_t> samples(kChunksPerPacket * SyntheticAudio::kChunkSamples);
      for (size_t chunk = 0; chunk < kChunksPerPacket; ++chunk) {
        SyntheticAudio::draw(
            first + chunk, std::span<int16_t, SyntheticAudio::kChunkSamples>(
                               samples.data() + chunk * SyntheticAudio::kChunkSamples, SyntheticAudio::kChunkSamples));
      }
      cut.push_back(std::move(samples));
    }
    return cut;
  }();
  return packets;
}

std::span<const uint8_t> bytesOf(const std::vector<int16_t>& samples) {
  return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2};
}

void configureVideo(VideoCodec& codec) {
  codec.setFramesPerSecond(kFramesPerSecond);
  codec.setKeyFrameInterval(kKeyFrameInterval);
  codec.setBitRate(kVideoBitRate);
  codec.setWidth(SyntheticVideo::kWidth);
  codec.setHeight(SyntheticVideo::kHeight);
}

bool beginVideoEncoder(VideoCodec& codec) {
  configureVideo(codec);
  codec.setInputFormat(visio_format::kYV12);
  return codec.compressBegin();
}

bool beginSpeexEncoder(SpeexCodec& codec) {
  codec.setInputFormat(visio_format::kPcm);
  codec.setInputRate(SyntheticAudio::kSampleRate);
  codec.setOutputRate(kSpeexRate);
  codec.setBitsPerSample(16);
  codec.setBitRate(kAudioBitRate);
  return codec.compressBegin();
}

bool beginSpeexDecoder(SpeexCodec& codec) {
  codec.setOutputFormat(visio_format::kPcm);
  codec.setInputRate(kSpeexRate);
  codec.setOutputRate(SyntheticAudio::kSampleRate);
  codec.setBitsPerSample(16);
  codec.setBitRate(kAudioBitRate);
  return codec.decompressBegin();
}

// The XviD packets of the source frames, as the wrapper sends them.
const std::vector<Bytes>& xvidPackets() {
  static const std::vector<Bytes> packets = [] {
    std::vector<Bytes> encoded;
    XVidCodec encoder;
    if (!beginVideoEncoder(encoder)) return encoded;
    for (const Bytes& frame : sourceFrames()) {
      if (encoder.setInput(frame) && encoder.compress() && !encoder.output().empty()) {
        encoded.emplace_back(encoder.output().begin(), encoder.output().end());
      }
    }
    encoder.compressEnd();
    return encoded;
  }();
  return packets;
}

const std::vector<Bytes>& speexPackets() {
  static const std::vector<Bytes> packets = [] {
    std::vector<Bytes> encoded;
    SpeexCodec encoder;
    if (!beginSpeexEncoder(encoder)) return encoded;
    for (const std::vector<int16_t>& samples : capturedPackets()) {
      if (encoder.setInput(bytesOf(samples)) && encoder.compress()) {
        encoded.emplace_back(encoder.output().begin(), encoder.output().end());
      }
    }
    return encoded;
  }();
  return packets;
}

// x264 opened with the wrapper's own parameters; a frame is copied into the allocated picture, and the frame's NAL
// units, which x264 writes one after another, are read where they lie.
class BareX264 {
 public:
  explicit BareX264(x264_param_t parameters) {
    m_encoder = x264_encoder_open(&parameters);
    m_pictureAllocated = x264_picture_alloc(&m_picture, parameters.i_csp, parameters.i_width, parameters.i_height) == 0;
  }
  ~BareX264() {
    if (m_pictureAllocated) x264_picture_clean(&m_picture);
    if (m_encoder != nullptr) x264_encoder_close(m_encoder);
  }
  BareX264(const BareX264&) = delete;
  BareX264& operator=(const BareX264&) = delete;

  bool isOpen() const { return m_encoder != nullptr && m_pictureAllocated; }

  std::span<const uint8_t> encode(std::span<const uint8_t> frame) {
    std::memcpy(m_picture.img.plane[0], frame.data(), frame.size());
    m_picture.i_type = X264_TYPE_AUTO;
    m_picture.i_pts = ++m_pts;
    x264_nal_t* units = nullptr;
    int unitCount = 0;
    x264_picture_t encoded;
    const int size = x264_encoder_encode(m_encoder, &units, &unitCount, &m_picture, &encoded);
    if (size <= 0) return {};
    return {units[0].p_payload, static_cast<size_t>(size)};
  }

 private:
  x264_t* m_encoder = nullptr;
  x264_picture_t m_picture{};
  bool m_pictureAllocated = false;
  int64_t m_pts = 0;
};

// Asks xvidcore to start and answers the number of threads it advises, as the wrapper does.
int startXvid() {
  xvid_gbl_init_t init{};
  init.version = XVID_VERSION;
  xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  xvid_gbl_info_t info{};
  info.version = XVID_VERSION;
  xvid_global(nullptr, XVID_GBL_INFO, &info, nullptr);
  return info.num_threads;
}

// xvidcore's encoder with the wrapper's settings, coding straight from the caller's frame into its own bitstream
// buffer.
class BareXvidEncoder {
 public:
  BareXvidEncoder() : m_bitstream(visio_format::frameSize(visio_format::kXviD, kWidth, kHeight)) {
    const int threads = startXvid();
    xvid_plugin_single_t rateControl{};
    rateControl.version = XVID_VERSION;
    rateControl.bitrate = kVideoBitRate * 1000;
    rateControl.reaction_delay_factor = 16;
    rateControl.averaging_period = 100;
    rateControl.buffer = 100;
    xvid_enc_plugin_t plugin{xvid_plugin_single, &rateControl};
    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.profile = 0xF5;
    create.width = kWidth;
    create.height = kHeight;
    create.num_plugins = 1;
    create.plugins = &plugin;
    create.num_threads = threads;
    create.max_bframes = 5;
    create.global = XVID_GLOBAL_PACKED;
    create.fincr = 1;
    create.fbase = kFramesPerSecond;
    create.max_key_interval = kKeyFrameInterval;
    create.bquant_ratio = 150;
    create.bquant_offset = 100;
    std::fill(std::begin(create.min_quant), std::end(create.min_quant), 1);
    std::fill(std::begin(create.max_quant), std::end(create.max_quant), 31);
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) >= 0) m_encoder = create.handle;
  }
  ~BareXvidEncoder() {
    if (m_encoder != nullptr) xvid_encore(m_encoder, XVID_ENC_DESTROY, nullptr, nullptr);
  }
  BareXvidEncoder(const BareXvidEncoder&) = delete;
  BareXvidEncoder& operator=(const BareXvidEncoder&) = delete;

  bool isOpen() const { return m_encoder != nullptr; }

  std::span<const uint8_t> encode(std::span<const uint8_t> frame) {
    xvid_enc_frame_t parameters{};
    parameters.version = XVID_VERSION;
    parameters.type = XVID_TYPE_AUTO;
    parameters.par = XVID_PAR_11_VGA;
    parameters.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_HQACPRED | XVID_VOP_MODEDECISION_RD;
    parameters.bframe_threshold = 5;
    parameters.input.csp = XVID_CSP_YV12;
    parameters.input.plane[0] = const_cast<uint8_t*>(frame.data());
    parameters.input.stride[0] = kWidth;
    parameters.input.stride[1] = parameters.input.stride[2] = kWidth / 2;
    parameters.bitstream = m_bitstream.data();
    parameters.length = static_cast<int>(m_bitstream.size());
    const int length = xvid_encore(m_encoder, XVID_ENC_ENCODE, &parameters, nullptr);
    return {m_bitstream.data(), static_cast<size_t>(std::max(length, 0))};
  }

 private:
  static constexpr int kWidth = SyntheticVideo::kWidth;
  static constexpr int kHeight = SyntheticVideo::kHeight;
  void* m_encoder = nullptr;
  Bytes m_bitstream;
};

// xvidcore's decoder writing 24-bit RGB straight into its picture; a VOL header before a picture is decoded first,
// as the wrapper does, and like the wrapper it decodes in B G R order and swaps red and blue (xvidcore has no
// converter of interlaced pictures to R G B order).
class BareXvidDecoder {
 public:
  BareXvidDecoder() : m_picture(visio_format::frameSize(visio_format::kRGB24, kWidth, kHeight)) {
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    create.width = kWidth;
    create.height = kHeight;
    create.fourcc = static_cast<int>(visio_format::fourcc(visio_format::kXviD));
    create.num_threads = startXvid();
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) >= 0) m_decoder = create.handle;
  }
  ~BareXvidDecoder() {
    if (m_decoder != nullptr) xvid_decore(m_decoder, XVID_DEC_DESTROY, nullptr, nullptr);
  }
  BareXvidDecoder(const BareXvidDecoder&) = delete;
  BareXvidDecoder& operator=(const BareXvidDecoder&) = delete;

  bool isOpen() const { return m_decoder != nullptr; }

  // The picture the packet completed, or nothing.
  std::span<const uint8_t> decode(std::span<const uint8_t> packet) {
    bool written = false;
    size_t position = 0;
    while (position < packet.size()) {
      xvid_dec_frame_t frame{};
      frame.version = XVID_VERSION;
      frame.general = XVID_LOWDELAY;
      frame.bitstream = const_cast<uint8_t*>(packet.data() + position);
      frame.length = static_cast<int>(packet.size() - position);
      frame.output.csp = XVID_CSP_BGR;
      frame.output.plane[0] = m_picture.data();
      frame.output.stride[0] = kWidth * 3;
      xvid_dec_stats_t stats{};
      stats.version = XVID_VERSION;
      const int used = xvid_decore(m_decoder, XVID_DEC_DECODE, &frame, &stats);
      written = used >= 0 && stats.type > 0 && stats.type != XVID_TYPE_VOL;
      if (written) {
        for (size_t pixel = 0; pixel + 2 < m_picture.size(); pixel += 3)
          std::swap(m_picture[pixel], m_picture[pixel + 2]);
      }
      if (used <= 0 || stats.type != XVID_TYPE_VOL) break;
      position += static_cast<size_t>(used);
    }
    if (!written) return {};
    return m_picture;
  }

 private:
  static constexpr int kWidth = SyntheticVideo::kWidth;
  static constexpr int kHeight = SyntheticVideo::kHeight;
  void* m_decoder = nullptr;
  Bytes m_picture;
};

// Speex's resampler, preprocessor and wideband encoder set as the wrapper sets them, in the same order.
class BareSpeexEncoder {
 public:
  BareSpeexEncoder() : m_resampled(2 * kSpeexRate), m_packet(2 * kSpeexRate) {
    m_state = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    spx_int32_t rate = kSpeexRate;
    speex_encoder_ctl(m_state, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(m_state, SPEEX_GET_FRAME_SIZE, &m_frameSize);
    int error = 0;
    m_resampler = speex_resampler_init(1, SyntheticAudio::kSampleRate, kSpeexRate, 3, &error);
    m_preprocessor = speex_preprocess_state_init(m_frameSize, kSpeexRate);
    spx_int32_t on = 1;
    spx_int32_t off = 0;
    speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_SET_VAD, &on);
    spx_int32_t bitRate = kAudioBitRate;
    spx_int32_t complexity = 3;
    spx_int32_t quality = 10;
    speex_encoder_ctl(m_state, SPEEX_SET_BITRATE, &bitRate);
    speex_encoder_ctl(m_state, SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(m_state, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(m_state, SPEEX_SET_VAD, &off);
    speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_bits_init(&m_bits);
  }
  ~BareSpeexEncoder() {
    speex_bits_destroy(&m_bits);
    speex_preprocess_state_destroy(m_preprocessor);
    speex_resampler_destroy(m_resampler);
    speex_encoder_destroy(m_state);
  }
  BareSpeexEncoder(const BareSpeexEncoder&) = delete;
  BareSpeexEncoder& operator=(const BareSpeexEncoder&) = delete;

  // The packet: its frame count, then the bits of its frames; `speech` tells whether the last frame held speech.
  std::span<const uint8_t> encode(const std::vector<int16_t>& samples, bool& speech) {
    speex_bits_reset(&m_bits);
    spx_uint32_t consumed = static_cast<spx_uint32_t>(samples.size());
    spx_uint32_t produced = static_cast<spx_uint32_t>(m_resampled.size());
    speex_resampler_process_int(m_resampler, 0, samples.data(), &consumed, m_resampled.data(), &produced);
    const size_t frames = produced / static_cast<size_t>(m_frameSize);
    m_packet[0] = static_cast<uint8_t>(frames);
    for (size_t frame = 0; frame < frames; ++frame) {
      int16_t* frameSamples = m_resampled.data() + frame * m_frameSize;
      speex_preprocess_run(m_preprocessor, frameSamples);
      spx_int32_t probability = 0;
      speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_GET_PROB, &probability);
      speech = probability > 97;
      speex_encode_int(m_state, frameSamples, &m_bits);
    }
    speex_bits_insert_terminator(&m_bits);
    const int written =
        speex_bits_write(&m_bits, reinterpret_cast<char*>(m_packet.data() + 1), static_cast<int>(m_packet.size() - 1));
    return {m_packet.data(), static_cast<size_t>(written) + 1};
  }

 private:
  void* m_state = nullptr;
  SpeexResamplerState* m_resampler = nullptr;
  SpeexPreprocessState* m_preprocessor = nullptr;
  SpeexBits m_bits{};
  int m_frameSize = 0;
  std::vector<int16_t> m_resampled;
  Bytes m_packet;
};

// Speex's wideband decoder with perceptual enhancement, then its resampler to 44100 Hz.
class BareSpeexDecoder {
 public:
  BareSpeexDecoder() : m_played(SyntheticAudio::kSampleRate) {
    m_state = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    spx_int32_t rate = kSpeexRate;
    speex_decoder_ctl(m_state, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_decoder_ctl(m_state, SPEEX_GET_FRAME_SIZE, &m_frameSize);
    m_samples.resize(size_t{SpeexDecoder::kMaxFramesPerPacket} * m_frameSize);
    int error = 0;
    m_resampler = speex_resampler_init(1, kSpeexRate, SyntheticAudio::kSampleRate, 3, &error);
    spx_int32_t on = 1;
    speex_decoder_ctl(m_state, SPEEX_SET_ENH, &on);
    speex_bits_init(&m_bits);
  }
  ~BareSpeexDecoder() {
    speex_bits_destroy(&m_bits);
    speex_resampler_destroy(m_resampler);
    speex_decoder_destroy(m_state);
  }
  BareSpeexDecoder(const BareSpeexDecoder&) = delete;
  BareSpeexDecoder& operator=(const BareSpeexDecoder&) = delete;

  std::span<const uint8_t> decode(std::span<const uint8_t> packet) {
    const size_t frames = std::min<size_t>(packet[0], SpeexDecoder::kMaxFramesPerPacket);
    speex_bits_read_from(&m_bits, reinterpret_cast<const char*>(packet.data() + 1),
                         static_cast<int>(packet.size() - 1));
    for (size_t frame = 0; frame < frames; ++frame) {
      if (speex_decode_int(m_state, &m_bits, m_samples.data() + frame * m_frameSize) != 0) return {};
    }
    spx_uint32_t consumed = static_cast<spx_uint32_t>(frames * m_frameSize);
    spx_uint32_t produced = static_cast<spx_uint32_t>(m_played.size());
    speex_resampler_process_int(m_resampler, 0, m_samples.data(), &consumed, m_played.data(), &produced);
    return {reinterpret_cast<const uint8_t*>(m_played.data()), size_t{produced} * 2};
  }

 private:
  void* m_state = nullptr;
  SpeexResamplerState* m_resampler = nullptr;
  SpeexBits m_bits{};
  int m_frameSize = 0;
  std::vector<int16_t> m_samples;
  std::vector<int16_t> m_played;
};

using Coder = std::function<std::span<const uint8_t>(size_t)>;

// Whether two coders fed the same units from the start give the same bytes.
bool sameBytes(const Coder& wrapper, const Coder& bare) {
  for (size_t unit = 0; unit < kComparedUnits; ++unit) {
    const std::span<const uint8_t> expected = wrapper(unit);
    const std::span<const uint8_t> actual = bare(unit);
    if (!std::equal(expected.begin(), expected.end(), actual.begin(), actual.end())) return false;
  }
  return true;
}

// Each iteration codes every unit of the source once, in order, so that a wrapper and its bare calls do the same
// work; coders keep their state from one round to the next, as for a camera that loops. Reports units per second
// and the output bytes per unit.
void measure(benchmark::State& state, size_t unitCount, const Coder& coder) {
  size_t outputBytes = 0;
  for (auto _ : state) {
    for (size_t unit = 0; unit < unitCount; ++unit) {
      const std::span<const uint8_t> output = coder(unit);
      benchmark::DoNotOptimize(output.data());
      outputBytes += output.size();
    }
  }
  const int64_t units = state.iterations() * static_cast<int64_t>(unitCount);
  state.SetItemsProcessed(units);
  state.counters["output_bytes_per_item"] =
      benchmark::Counter(static_cast<double>(outputBytes) / static_cast<double>(std::max<int64_t>(units, 1)));
}

// A wrapper coding one unit as the client core does: the unit copied in, coded, the output read where it lies.
template <class Codec>
std::span<const uint8_t> compressWith(Codec& codec, std::span<const uint8_t> input) {
  if (!codec.setInput(input) || !codec.compress()) return {};
  return codec.output();
}

template <class Codec>
std::span<const uint8_t> decompressWith(Codec& codec, std::span<const uint8_t> input) {
  if (!codec.setInput(input) || !codec.decompress()) return {};
  return codec.output();
}

void VideoEncodeX264Wrapper(benchmark::State& state) {
  // Rendered before the first measurement.
  const std::vector<Bytes>& frames = sourceFrames();
  X264Codec encoder;
  if (!beginVideoEncoder(encoder)) return state.SkipWithError("the x264 wrapper did not begin");
  measure(state, kSourceFrames, [&](size_t frame) { return compressWith(encoder, frames[frame]); });
}
BENCHMARK(VideoEncodeX264Wrapper)->Name("VideoEncode/X264Wrapper")->MeasureProcessCPUTime();

void VideoEncodeX264Bare(benchmark::State& state) {
  const std::vector<Bytes>& frames = sourceFrames();
  X264Codec reference;
  x264_param_t parameters;
  if (!beginVideoEncoder(reference) || !reference.buildParameters(parameters)) {
    return state.SkipWithError("no x264 parameters");
  }
  BareX264 compared(parameters);
  if (!compared.isOpen() || !sameBytes([&](size_t frame) { return compressWith(reference, frames[frame]); },
                                       [&](size_t frame) { return compared.encode(frames[frame]); })) {
    return state.SkipWithError("bare x264 calls do not make the wrapper's bytes");
  }
  BareX264 encoder(parameters);
  measure(state, kSourceFrames, [&](size_t frame) { return encoder.encode(frames[frame]); });
}
BENCHMARK(VideoEncodeX264Bare)->Name("VideoEncode/X264Bare")->MeasureProcessCPUTime();

void VideoEncodeXvidWrapper(benchmark::State& state) {
  const std::vector<Bytes>& frames = sourceFrames();
  XVidCodec encoder;
  if (!beginVideoEncoder(encoder)) return state.SkipWithError("the XviD wrapper did not begin");
  measure(state, kSourceFrames, [&](size_t frame) { return compressWith(encoder, frames[frame]); });
}
BENCHMARK(VideoEncodeXvidWrapper)->Name("VideoEncode/XvidWrapper")->MeasureProcessCPUTime();

void VideoEncodeXvidBare(benchmark::State& state) {
  const std::vector<Bytes>& frames = sourceFrames();
  XVidCodec reference;
  BareXvidEncoder compared;
  if (!beginVideoEncoder(reference) || !compared.isOpen() ||
      !sameBytes([&](size_t frame) { return compressWith(reference, frames[frame]); },
                 [&](size_t frame) { return compared.encode(frames[frame]); })) {
    return state.SkipWithError("bare xvidcore calls do not make the wrapper's bytes");
  }
  BareXvidEncoder encoder;
  measure(state, kSourceFrames, [&](size_t frame) { return encoder.encode(frames[frame]); });
}
BENCHMARK(VideoEncodeXvidBare)->Name("VideoEncode/XvidBare")->MeasureProcessCPUTime();

bool beginXvidDecoder(XVidCodec& decoder) {
  configureVideo(decoder);
  decoder.setOutputFormat(visio_format::kRGB24);
  return decoder.decompressBegin();
}

void VideoDecodeXvidWrapper(benchmark::State& state) {
  const std::vector<Bytes>& packets = xvidPackets();
  XVidCodec decoder;
  if (packets.empty() || !beginXvidDecoder(decoder)) return state.SkipWithError("the XviD wrapper did not begin");
  measure(state, packets.size(), [&](size_t packet) { return decompressWith(decoder, packets[packet]); });
}
BENCHMARK(VideoDecodeXvidWrapper)->Name("VideoDecode/XvidWrapper")->MeasureProcessCPUTime();

void VideoDecodeXvidBare(benchmark::State& state) {
  const std::vector<Bytes>& packets = xvidPackets();
  XVidCodec reference;
  BareXvidDecoder compared;
  if (packets.empty() || !beginXvidDecoder(reference) || !compared.isOpen() ||
      !sameBytes([&](size_t packet) { return decompressWith(reference, packets[packet]); },
                 [&](size_t packet) { return compared.decode(packets[packet]); })) {
    return state.SkipWithError("bare xvidcore calls do not decode the wrapper's pictures");
  }
  BareXvidDecoder decoder;
  measure(state, packets.size(), [&](size_t packet) { return decoder.decode(packets[packet]); });
}
BENCHMARK(VideoDecodeXvidBare)->Name("VideoDecode/XvidBare")->MeasureProcessCPUTime();

void AudioEncodeSpeexWrapper(benchmark::State& state) {
  const std::vector<std::vector<int16_t>>& packets = capturedPackets();
  SpeexCodec encoder;
  if (!beginSpeexEncoder(encoder)) return state.SkipWithError("the Speex wrapper did not begin");
  measure(state, packets.size(), [&](size_t packet) { return compressWith(encoder, bytesOf(packets[packet])); });
}
BENCHMARK(AudioEncodeSpeexWrapper)->Name("AudioEncode/SpeexWrapper")->MeasureProcessCPUTime();

void AudioEncodeSpeexBare(benchmark::State& state) {
  const std::vector<std::vector<int16_t>>& packets = capturedPackets();
  SpeexCodec reference;
  BareSpeexEncoder compared;
  bool speech = false;
  if (!beginSpeexEncoder(reference) ||
      !sameBytes([&](size_t packet) { return compressWith(reference, bytesOf(packets[packet])); },
                 [&](size_t packet) { return compared.encode(packets[packet], speech); })) {
    return state.SkipWithError("bare Speex calls do not make the wrapper's bytes");
  }
  BareSpeexEncoder encoder;
  measure(state, packets.size(), [&](size_t packet) { return encoder.encode(packets[packet], speech); });
}
BENCHMARK(AudioEncodeSpeexBare)->Name("AudioEncode/SpeexBare")->MeasureProcessCPUTime();

void AudioDecodeSpeexWrapper(benchmark::State& state) {
  const std::vector<Bytes>& packets = speexPackets();
  SpeexCodec decoder;
  if (packets.empty() || !beginSpeexDecoder(decoder)) return state.SkipWithError("the Speex wrapper did not begin");
  measure(state, packets.size(), [&](size_t packet) { return decompressWith(decoder, packets[packet]); });
}
BENCHMARK(AudioDecodeSpeexWrapper)->Name("AudioDecode/SpeexWrapper")->MeasureProcessCPUTime();

void AudioDecodeSpeexBare(benchmark::State& state) {
  const std::vector<Bytes>& packets = speexPackets();
  SpeexCodec reference;
  BareSpeexDecoder compared;
  if (packets.empty() || !beginSpeexDecoder(reference) ||
      !sameBytes([&](size_t packet) { return decompressWith(reference, packets[packet]); },
                 [&](size_t packet) { return compared.decode(packets[packet]); })) {
    return state.SkipWithError("bare Speex calls do not decode the wrapper's samples");
  }
  BareSpeexDecoder decoder;
  measure(state, packets.size(), [&](size_t packet) { return decoder.decode(packets[packet]); });
}
BENCHMARK(AudioDecodeSpeexBare)->Name("AudioDecode/SpeexBare")->MeasureProcessCPUTime();

// Two UDP sockets on 127.0.0.1, each connected to the other on its ephemeral port.
class LoopbackPair {
 public:
  LoopbackPair() {
    for (int& descriptor : m_sockets) {
      descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in address = loopback(0);
      // A lost datagram ends the round trip with an error instead of a hang.
      const timeval timeout{1, 0};
      if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return;
      }
    }
    m_open = connectTo(m_sockets[0], m_sockets[1]) && connectTo(m_sockets[1], m_sockets[0]);
  }
  ~LoopbackPair() {
    for (int descriptor : m_sockets) {
      if (descriptor >= 0) ::close(descriptor);
    }
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  bool isOpen() const { return m_open; }

  // Sends the bytes from the first socket in datagrams of the client's maximum size, echoes each from the second
  // and receives them back on the first; false when a datagram went missing.
  bool roundTrip(std::span<const uint8_t> bytes) {
    constexpr size_t kDatagram = PacketManager::kDefaultMaxPacketSize;
    size_t datagrams = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += kDatagram, ++datagrams) {
      const size_t length = std::min(kDatagram, bytes.size() - offset);
      if (::send(m_sockets[0], bytes.data() + offset, length, 0) != static_cast<ssize_t>(length)) return false;
    }
    for (size_t datagram = 0; datagram < datagrams; ++datagram) {
      const ssize_t length = ::recv(m_sockets[1], m_buffer, sizeof m_buffer, 0);
      if (length <= 0 || ::send(m_sockets[1], m_buffer, static_cast<size_t>(length), 0) != length) return false;
    }
    for (size_t datagram = 0; datagram < datagrams; ++datagram) {
      if (::recv(m_sockets[0], m_buffer, sizeof m_buffer, 0) <= 0) return false;
    }
    return true;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  static bool connectTo(int descriptor, int peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return ::getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }

  int m_sockets[2] = {-1, -1};
  bool m_open = false;
  uint8_t m_buffer[PacketManager::kDefaultMaxPacketSize];
};

using Milliseconds = std::chrono::duration<double, std::milli>;

// The value below which the share of the sorted values lies (nearest rank).
double percentile(const std::vector<double>& sorted, double share) {
  const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return percentile(values, 0.5);
}

// The floor of one frame's way: its bare encode, the round trip of its packet's bytes over loopback UDP and its
// bare decode, each the median over the source frames whose encode gave a packet.
struct FrameFloor {
  double encode = 0;
  double roundTrip = 0;
  double decode = 0;
  double work() const { return encode + roundTrip + decode; }
};

std::optional<FrameFloor> measureFloor() {
  BareXvidEncoder encoder;
  BareXvidDecoder decoder;
  LoopbackPair sockets;
  if (!encoder.isOpen() || !decoder.isOpen() || !sockets.isOpen()) return std::nullopt;
  std::vector<double> encodes;
  std::vector<double> roundTrips;
  std::vector<double> decodes;
  for (const Bytes& frame : sourceFrames()) {
    const auto start = std::chrono::steady_clock::now();
    const std::span<const uint8_t> packet = encoder.encode(frame);
    const auto encoded = std::chrono::steady_clock::now();
    if (packet.empty()) continue;
    if (!sockets.roundTrip(packet)) return std::nullopt;
    const auto returned = std::chrono::steady_clock::now();
    decoder.decode(packet);
    const auto decoded = std::chrono::steady_clock::now();
    encodes.push_back(Milliseconds(encoded - start).count());
    roundTrips.push_back(Milliseconds(returned - encoded).count());
    decodes.push_back(Milliseconds(decoded - returned).count());
  }
  if (encodes.empty()) return std::nullopt;
  return FrameFloor{median(encodes), median(roundTrips), median(decodes)};
}

// The frames XviD holds back for its B-frames in the consultation's own stream: a frame's picture comes out of the
// decoder only after later frames went into the encoder, so at the capture's pace a frame waits that many capture
// periods in the codec, whatever carries it. XviD's decisions depend on the frames it has seen, so the stream is
// coded again by a bare encoder from the frame the client's encoder started at (the first picture shown, an
// intra frame) over the frames captured after it; the median of the frames held, as a delay.
std::optional<double> measureReorder(uint16_t firstCounter, size_t frames) {
  BareXvidEncoder encoder;
  BareXvidDecoder decoder;
  if (!encoder.isOpen() || !decoder.isOpen()) return std::nullopt;
  std::vector<double> reorders;
  for (size_t input = 0; input < frames; ++input) {
    const uint32_t counter = firstCounter + static_cast<uint32_t>(input);
    const std::span<const uint8_t> packet = encoder.encode(SyntheticVideo::frame(counter));
    if (packet.empty()) continue;
    const std::optional<uint16_t> shown =
        consultation::DecodedFrame(decoder.decode(packet), consultation::DecodedFrame::Layout::kRGB24).counter();
    if (shown && static_cast<uint16_t>(counter - *shown) <= input) {
      reorders.push_back(static_cast<double>(static_cast<uint16_t>(counter - *shown)));
    }
  }
  if (reorders.empty()) return std::nullopt;
  return median(reorders) * 1000 / kFramesPerSecond;
}

// The waits the media threads schedule on a frame's way, and the render side's poll: the send thread's period at
// 15 fps (a packet waits for the next period end) and the 10 ms render poll. The compress and uncompress threads
// wake when a frame is queued, so they schedule none. The phases are the threads' own, so a frame meets each
// somewhere between none and all of it.
constexpr double kScheduledWaits = 1000 / kFramesPerSecond + 10;
// Frames timed per consultation: the iterations of one run. The media go on for a few pictures more, since a
// picture now and then has a counter too smeared to read.
constexpr size_t kMeasuredFrames = 40;
constexpr size_t kPicturesToRender = kMeasuredFrames + 8;
// About a minute of pictures for the queue's growth, and the ten seconds compared at each end.
constexpr size_t kMinutePictures = 900;
constexpr size_t kTenSecondsOfPictures = 150;

// One consultation through the harness (the client's facade, its network filter and the media server double on
// loopback, XviD decoded to 24-bit RGB) that goes on for the pictures; its record, or nothing after an error.
std::optional<consultation::ConsultationRecord> runConsultation(benchmark::State& state, size_t pictures) {
  consultation::ConsultationSetup setup;
  setup.whiteboardHost = WB_TEST_HOST;
  setup.picturesToRender = pictures;
  try {
    consultation::ConsultationDoubles doubles(setup);
    consultation::ConsultationRecord record = consultation::Consultation(doubles).run();
    if (!record.succeeded()) {
      state.SkipWithError(("the consultation failed at " + record.failedStep).c_str());
      return std::nullopt;
    }
    return record;
  } catch (const std::exception& error) {
    state.SkipWithError((std::string("the doubles did not start: ") + error.what()).c_str());
    return std::nullopt;
  }
}

// The codec's hold on the consultation's own stream, from its first picture with a readable counter.
std::optional<double> reorderOf(const consultation::ConsultationRecord& record) {
  for (const consultation::RenderedFrame& picture : record.renderedFrames) {
    if (picture.counter) return measureReorder(*picture.counter, kSourceFrames);
  }
  return std::nullopt;
}

// One consultation per run; each iteration's manual time is one counted frame's time from unlockInputVideo to the
// render side reading its decoded picture, in the order the pictures came.
void CaptureToDecoded(benchmark::State& state) {
  const std::optional<FrameFloor> floor = measureFloor();
  if (!floor) return state.SkipWithError("the floor could not be measured");
  const std::optional<consultation::ConsultationRecord> record = runConsultation(state, kPicturesToRender);
  if (!record) return;
  const std::optional<double> reorder = reorderOf(*record);
  if (!reorder) return state.SkipWithError("the codec's reorder could not be measured");
  std::vector<double> latencies = record->frameLatencies();
  if (latencies.size() < kMeasuredFrames) return state.SkipWithError("too few pictures with a readable counter");
  latencies.resize(kMeasuredFrames);

  size_t frame = 0;
  for (auto _ : state) state.SetIterationTime(latencies[frame++] / 1000);
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = percentile(latencies, 0.5);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["floor_ms"] = floor->work();
  state.counters["floor_encode_ms"] = floor->encode;
  state.counters["floor_round_trip_ms"] = floor->roundTrip;
  state.counters["floor_decode_ms"] = floor->decode;
  state.counters["reorder_ms"] = *reorder;
  state.counters["target_ms"] = floor->work() + *reorder + kScheduledWaits;
}
BENCHMARK(CaptureToDecoded)->Iterations(kMeasuredFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

// A queue that grows between capture and picture shows as a capture-to-picture time that grows through the
// consultation (a frame interval, 66 ms, for each packet more in the send queue): over about a minute, the median
// of the first ten seconds of pictures beside that of the last ten. One iteration is the whole consultation.
void CaptureToDecodedMinute(benchmark::State& state) {
  std::vector<double> latencies;
  for (auto _ : state) {
    const std::optional<consultation::ConsultationRecord> record = runConsultation(state, kMinutePictures);
    if (!record) return;
    latencies = record->frameLatencies();
  }
  if (latencies.size() < 2 * kTenSecondsOfPictures) return state.SkipWithError("too few pictures with a counter");
  const std::vector<double> first(latencies.begin(), latencies.begin() + kTenSecondsOfPictures);
  const std::vector<double> last(latencies.end() - kTenSecondsOfPictures, latencies.end());
  state.counters["pictures"] = static_cast<double>(latencies.size());
  state.counters["first_10s_median_ms"] = median(first);
  state.counters["last_10s_median_ms"] = median(last);
  state.counters["growth_ms"] = median(last) - median(first);
}
BENCHMARK(CaptureToDecodedMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
