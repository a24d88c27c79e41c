#include "XVidCodec.h"

#include "VideoHelper.h"
#include "VisioFormat.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <xvid.h>

#include <algorithm>
#include <utility>

namespace {

constexpr int kProfileAdvancedSimpleLevel5 = 0xF5;
// With no interval given, a key frame every ten seconds.
constexpr uint32_t kXvidKeyFrameSeconds = 10;
constexpr uint8_t kVopStartCode[] = {0, 0, 1, 0xB6};
// The first VOP start code of a packet is looked for in this many positions.
constexpr uint64_t kVopSearchPositions = 128;
// A VOP's coding type is the top two bits after its start code: 0 is intra.
constexpr uint8_t kFirstInterVopByte = 64;

// The xvidcore colour space of a raw format, 0 for a format it does not take. The semi-planar 4:2:0 frames of
// format 3 reach the encoder rewritten as planar Y V U.
int xvidColourSpaceOf(uint32_t format) {
  switch (format) {
    case visio_format::kI420:
      return XVID_CSP_I420;
    case visio_format::kYV12:
    case visio_format::kNV21:
      return XVID_CSP_YV12;
    case visio_format::kYUY2:
    case visio_format::kYUYV:
      return XVID_CSP_YUY2;
    case visio_format::kYVYU:
      return XVID_CSP_YVYU;
    case visio_format::kUYVY:
      return XVID_CSP_UYVY;
    case visio_format::kRGB555:
      return XVID_CSP_RGB555;
    case visio_format::kRGB565:
      return XVID_CSP_RGB565;
    case visio_format::kRGB24:
      return XVID_CSP_RGB;
    case visio_format::kBGR24:
      return XVID_CSP_BGR;
    case visio_format::kRGBA:
      return XVID_CSP_RGBA;
    case visio_format::kBGRA:
      return XVID_CSP_BGRA;
    case visio_format::kABGR:
      return XVID_CSP_ABGR;
    case visio_format::kARGB:
      return XVID_CSP_ARGB;
    default:
      return 0;
  }
}

bool isPlanar(int colourSpace) { return colourSpace == XVID_CSP_I420 || colourSpace == XVID_CSP_YV12; }

// The colour space xvidcore decodes a format into. xvidcore has no converter of interlaced pictures to R G B
// byte order and calls a null one: such frames are decoded in B G R order and their bytes swapped.
int decodingColourSpaceOf(uint32_t format) {
  return format == visio_format::kRGB24 ? XVID_CSP_BGR : xvidColourSpaceOf(format);
}

void swapRedAndBlue(uint8_t* pixels, uint64_t length) {
  for (uint64_t offset = 0; offset + 2 < length; offset += 3) std::swap(pixels[offset], pixels[offset + 2]);
}

// Bytes of one row of a picture, rounded up to a multiple of 4.
int strideOf(uint32_t format, uint32_t width) {
  const uint64_t rowBytes = uint64_t{width} * visio_format::bitsPerPixel(format) / 8;
  return static_cast<int>((rowBytes + 3) / 4 * 4);
}

// Starts xvidcore once and answers the number of threads it advises. Its start fills process-wide tables (its
// code tables and the routines chosen for this processor): run again while another encoder or decoder codes, it
// spoils that one's output, as when a call's decoder begins beside its running encoder.
int startXvid() {
  static const int advisedThreads = [] {
    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    init.cpu_flags = 0;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_gbl_info_t info{};
    info.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INFO, &info, nullptr);
    return info.num_threads;
  }();
  return advisedThreads;
}

}  // namespace

XVidCodec::~XVidCodec() {
  destroyEncoder();
  destroyDecoder();
}

bool XVidCodec::compressBegin() {
  if (!checkSize()) return false;
  m_outputFormat = visio_format::kXviD;
  if (m_inputFormat == visio_format::kXviD) {
    m_ownsInput = true;
    m_ownsOutput = false;
    allocateBuffers();
    return true;
  }
  if (xvidColourSpaceOf(m_inputFormat) == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unsupported input format for XviD: %u", m_inputFormat);
    return false;
  }
  allocateBuffers();
  destroyEncoder();
  const int threads = startXvid();

  xvid_plugin_single_t rateControl{};
  rateControl.version = XVID_VERSION;
  rateControl.bitrate = static_cast<int>(std::min<uint64_t>(uint64_t{m_bitRate} * 1000, INT32_MAX));
  rateControl.reaction_delay_factor = 16;
  rateControl.averaging_period = 100;
  rateControl.buffer = 100;
  xvid_enc_plugin_t plugin{xvid_plugin_single, &rateControl};

  const uint64_t keyFrameInterval =
      m_keyFrameInterval != 0 ? m_keyFrameInterval : uint64_t{kXvidKeyFrameSeconds} * m_framesPerSecond;
  m_maxKeyInterval = static_cast<int>(std::min<uint64_t>(keyFrameInterval, INT32_MAX));

  xvid_enc_create_t create{};
  create.version = XVID_VERSION;
  create.profile = kProfileAdvancedSimpleLevel5;
  create.width = static_cast<int>(m_width);
  create.height = static_cast<int>(m_height);
  create.num_plugins = 1;
  create.plugins = &plugin;
  create.num_threads = threads;
  create.max_bframes = kMaxBFrames;
  create.global = XVID_GLOBAL_PACKED;
  create.fincr = 1;
  create.fbase = static_cast<int>(m_framesPerSecond);
  create.max_key_interval = m_maxKeyInterval;
  create.frame_drop_ratio = 0;
  create.bquant_ratio = 150;
  create.bquant_offset = 100;
  std::fill(std::begin(create.min_quant), std::end(create.min_quant), 1);
  std::fill(std::begin(create.max_quant), std::end(create.max_quant), 31);
  const int result = xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr);
  if (result < 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to create the XviD encoder: %d", result);
    return false;
  }
  m_encoder = create.handle;
  return true;
}

bool XVidCodec::compress() {
  if (m_inputFormat == visio_format::kXviD) {
    useInputAsOutput();
    m_keyFrame = startsWithIntraVop(m_input, m_inputLength);
    return true;
  }
  const int colourSpace = xvidColourSpaceOf(m_inputFormat);
  if (m_encoder == nullptr || colourSpace == 0 || m_inputLength > m_inputCapacity) return false;
  if (m_inputFormat == visio_format::kNV21) {
    VideoHelper* helper = VideoHelper::getInstance();
    if (helper == nullptr) {
      ZENLOG(ZEN_LOG_ERROR, "No video helper to convert a frame of format %u", m_inputFormat);
      return false;
    }
    helper->interleavedVUToPlanar(m_input, m_inputLength);
  }

  xvid_enc_frame_t frame{};
  frame.version = XVID_VERSION;
  frame.type = m_keyFrameRequest ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
  m_keyFrameRequest = false;
  frame.vol_flags = 0;
  const bool squarePixels = m_aspectWidth == 0 && m_aspectHeight == 0;
  frame.par = squarePixels ? XVID_PAR_11_VGA : XVID_PAR_EXT;
  frame.par_width = m_aspectWidth;
  frame.par_height = m_aspectHeight;
  frame.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_HQACPRED | XVID_VOP_MODEDECISION_RD;
  frame.motion = 0;
  frame.bframe_threshold = 5;
  frame.quant = 0;
  frame.input.csp = colourSpace;
  frame.input.plane[0] = m_input;
  if (isPlanar(colourSpace)) {
    frame.input.stride[0] = static_cast<int>(m_width);
    frame.input.stride[1] = frame.input.stride[2] = static_cast<int>(m_width / 2);
  } else {
    frame.input.stride[0] = strideOf(m_inputFormat, m_width);
  }
  frame.bitstream = m_output;
  frame.length = static_cast<int>(std::min<uint64_t>(m_outputCapacity, INT32_MAX));

  const int result = xvid_encore(m_encoder, XVID_ENC_ENCODE, &frame, nullptr);
  if (result < 0) {
    ZENLOG(ZEN_LOG_ERROR, "Failed to compress XviD frame: %d", result);
    return false;
  }
  m_outputLength = static_cast<uint64_t>(result);
  m_keyFrame = result > 0 && (frame.out_flags & XVID_KEYFRAME) != 0;
  return true;
}

bool XVidCodec::compressEnd() {
  destroyEncoder();
  release();
  return true;
}

bool XVidCodec::decompressBegin() {
  if (!checkSize()) return false;
  m_inputFormat = visio_format::kXviD;
  if (m_outputFormat == visio_format::kXviD) {
    // The packets stay where the caller holds them: no buffer of its own.
    release();
    m_ownsInput = false;
    m_ownsOutput = false;
    return true;
  }
  if (xvidColourSpaceOf(m_outputFormat) == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unsupported output format for XviD: %u", m_outputFormat);
    return false;
  }
  allocateBuffers();
  destroyDecoder();
  xvid_dec_create_t create{};
  create.version = XVID_VERSION;
  create.width = static_cast<int>(m_width);
  create.height = static_cast<int>(m_height);
  create.fourcc = static_cast<int>(visio_format::fourcc(visio_format::kXviD));
  create.num_threads = startXvid();
  const int result = xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr);
  if (result < 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to create the XviD decoder: %d", result);
    return false;
  }
  m_decoder = create.handle;
  m_streamSize = StreamSize::kUnknown;
  m_unknownSizeLogged = false;
  m_referenceShown = false;
  m_outputLength = m_outputCapacity;
  return true;
}

bool XVidCodec::decompress() {
  if (m_outputFormat == visio_format::kXviD) {
    useInputAsOutput();
    return true;
  }
  m_outputLength = 0;
  const int colourSpace = decodingColourSpaceOf(m_outputFormat);
  if (m_decoder == nullptr || colourSpace == 0 || m_inputLength > m_inputCapacity) return false;
  bool pictureWritten = false;

  // A packet may open with a VOL header, which xvidcore reports alone before the picture that follows it.
  uint64_t position = 0;
  while (position < m_inputLength) {
    xvid_dec_frame_t frame{};
    frame.version = XVID_VERSION;
    frame.general = XVID_LOWDELAY;
    frame.bitstream = m_input + position;
    frame.length = static_cast<int>(std::min<uint64_t>(m_inputLength - position, INT32_MAX));
    if (m_renderOutput && m_streamSize == StreamSize::kSession) {
      frame.output.csp = colourSpace;
      frame.output.plane[0] = m_output;
      frame.output.stride[0] =
          isPlanar(colourSpace) ? static_cast<int>((m_width + 3) / 4 * 4) : strideOf(m_outputFormat, m_width);
    } else {
      frame.output.csp = XVID_CSP_NULL;
    }
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    const int used = xvid_decore(m_decoder, XVID_DEC_DECODE, &frame, &stats);
    if (used < 0) {
      m_receivedLines.note("undecodable frame", ZEN_LOG_ERROR,
                           formatString("Failed to decompress XviD frame: %d", used));
      return false;
    }
    if (stats.type != XVID_TYPE_VOL) {
      pictureWritten = stats.type > 0 && frame.output.csp == colourSpace;
      // A B-VOP lies between two reference pictures in display order. Before one of them has come out of this
      // decoder, the B-VOP refers to a picture sent before the stream was joined: what it gives is not the frame.
      const bool reference =
          stats.type == XVID_TYPE_IVOP || stats.type == XVID_TYPE_PVOP || stats.type == XVID_TYPE_SVOP;
      if (reference && pictureWritten) m_referenceShown = true;
      if (stats.type == XVID_TYPE_BVOP && !m_referenceShown) pictureWritten = false;
      break;
    }
    // A VOL header of another size would have xvidcore resize its pictures past the output buffer.
    const bool sessionSize =
        stats.data.vol.width == static_cast<int>(m_width) && stats.data.vol.height == static_cast<int>(m_height);
    if (!sessionSize) {
      m_receivedLines.note("stream of another size", ZEN_LOG_WARNING,
                           formatString("Refused an XviD stream of %dx%d for a session of %ux%u", stats.data.vol.width,
                                        stats.data.vol.height, m_width, m_height));
    }
    m_streamSize = sessionSize ? StreamSize::kSession : StreamSize::kForeign;
    if (used == 0) break;
    position += static_cast<uint64_t>(used);
  }
  if (m_streamSize == StreamSize::kUnknown && !m_unknownSizeLogged) {
    // xvidcore skips a VOL header of another size than it was created with, without reporting it.
    ZENLOG(ZEN_LOG_WARNING, "Refused an XviD stream without a VOL header of %ux%u", m_width, m_height);
    m_unknownSizeLogged = true;
  }
  if (pictureWritten && colourSpace != xvidColourSpaceOf(m_outputFormat)) swapRedAndBlue(m_output, m_outputCapacity);
  // A packet that completes no picture (a lone VOL header, a picture held back for the B-VOPs after it, a B-VOP
  // without its earlier reference) gives no output: the buffer would hold the last picture again, or none at all.
  if (pictureWritten) m_outputLength = m_outputCapacity;
  // Pictures of a stream without a VOL header of the session's size are decoded without being written.
  return m_streamSize == StreamSize::kSession;
}

bool XVidCodec::decompressEnd() {
  destroyDecoder();
  return true;
}

bool XVidCodec::startsWithIntraVop(const uint8_t* packet, uint64_t length) {
  if (packet == nullptr || length < 5) return false;
  const uint64_t positions = std::min(length - 5, kVopSearchPositions);
  for (uint64_t i = 0; i < positions; ++i) {
    if (std::equal(std::begin(kVopStartCode), std::end(kVopStartCode), packet + i)) {
      return packet[i + 4] < kFirstInterVopByte;
    }
  }
  return false;
}

void XVidCodec::destroyEncoder() {
  if (m_encoder != nullptr) xvid_encore(m_encoder, XVID_ENC_DESTROY, nullptr, nullptr);
  m_encoder = nullptr;
}

void XVidCodec::destroyDecoder() {
  if (m_decoder != nullptr) xvid_decore(m_decoder, XVID_DEC_DESTROY, nullptr, nullptr);
  m_decoder = nullptr;
}

Guid XVidCodec::getSubtype() const { return Guid::fromFourCC(visio_format::fourcc(visio_format::kXviD)); }

bool XVidCodec::needsConversion(uint32_t format) const {
  using namespace visio_format;
  return format == kNV21 || format == kNV12 || format == kNV16 || format < kI420 || format > kXviD;
}
