/*
 * Encodes raw 4:2:0 frames with x264, one picture in and one run of start-code units out, through
 * the buffers of the base class. Beginning sizes the buffers, opens the encoder and allocates the
 * picture that compress refills for each frame; ending drains the encoder and frees all of it.
 * Input that is already H.264 goes to the base class instead.
 */
#include "X264Codec.h"

#include "ZenLog.h"

#include <algorithm>
#include <cstring>

namespace {

// The colour space of each input format x264 takes; 0 for the others. Its baseline profile refuses 4:2:2 and RGB.
int colourSpaceOf(uint32_t format) {
  switch (format) {
    case visio_format::kI420:
      return X264_CSP_I420;
    case visio_format::kYV12:
      return X264_CSP_YV12;
    case visio_format::kNV21:
      return X264_CSP_NV21;
    case visio_format::kNV12:
      return X264_CSP_NV12;
    default:
      return 0;
  }
}

// With no interval given, a key frame every minute.
constexpr uint32_t kDefaultKeyFrameSeconds = 60;

}  // namespace

X264Codec::~X264Codec() { closeEncoder(); }

bool X264Codec::compressBegin() {
  // Begin, compress and end each test the input format anew, so it must not change between them:
  // the calls would otherwise be split between this encoder and the base class.
  if (isPassThrough()) return H264Codec::compressBegin();
  if (!checkSize()) return false;
  m_outputFormat = visio_format::kAVC1;
  const int colourSpace = colourSpaceOf(m_inputFormat);
  if (colourSpace == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unsupported input format for x264: %u", m_inputFormat);
    return false;
  }
  m_ownsInput = true;
  m_ownsOutput = true;
  // Reads the formats and ownership flags, so they are settled first. The output counts 24 bits
  // per pixel: 640x480 gets 921600 bytes.
  allocateBuffers();
  // An encoder left by an earlier begin is closed before its pointer and picture are overwritten.
  closeEncoder();

  x264_param_t& parameters = m_parameters;
  if (!buildParameters(parameters)) return false;
  m_encoder = x264_encoder_open(&parameters);
  if (m_encoder == nullptr) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to open the x264 encoder");
    return false;
  }
  x264_encoder_parameters(m_encoder, &parameters);
  const int pictureResult =
      x264_picture_alloc(&m_picture, colourSpace, static_cast<int>(m_width), static_cast<int>(m_height));
  if (pictureResult < 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to allocate picture for x264: %d", pictureResult);
    return false;
  }
  // Tells closeEncoder that there are planes to free.
  m_pictureAllocated = true;
  m_pts = 0;
  return true;
}

bool X264Codec::buildParameters(x264_param_t& parameters) const {
  const int colourSpace = colourSpaceOf(m_inputFormat);
  if (colourSpace == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unsupported input format for x264: %u", m_inputFormat);
    return false;
  }
  // The preset fills the whole structure, so it must precede the assignments below, which would
  // otherwise be lost. Its zerolatency tuning turns off B-frames and lookahead, so that frames are
  // not held back.
  if (x264_param_default_preset(&parameters, "veryfast", "zerolatency,fastdecode") < 0) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to set the x264 preset");
    return false;
  }
  parameters.i_csp = colourSpace;
  parameters.i_threads = 1;
  parameters.i_width = static_cast<int>(m_width);
  parameters.i_height = static_cast<int>(m_height);
  parameters.i_fps_num = m_framesPerSecond;
  parameters.i_fps_den = 1;
  // One tick lasts one frame, which is why compress advances the timestamp by 1.
  parameters.i_timebase_num = 1;
  parameters.i_timebase_den = m_framesPerSecond;
  parameters.b_vfr_input = 0;
  // At 25 frames per second the default is 1500 frames. The product is taken in 64 bits and capped
  // before the cast, so it fits an int.
  const uint64_t keyFrameInterval =
      m_keyFrameInterval != 0 ? m_keyFrameInterval : uint64_t{kDefaultKeyFrameSeconds} * m_framesPerSecond;
  parameters.i_keyint_max = static_cast<int>(std::min<uint64_t>(keyFrameInterval, X264_KEYINT_MAX_INFINITE));
  parameters.i_keyint_min = 1;
  parameters.b_intra_refresh = 0;
  parameters.i_log_level = X264_LOG_NONE;
  parameters.rc.i_rc_method = X264_RC_ABR;
  parameters.rc.i_bitrate = static_cast<int>(m_bitRate);
  // The peak rate equals the average, and the buffer holds two seconds of it: 500 kbit/s gives
  // 1000 kbit.
  parameters.rc.i_vbv_max_bitrate = static_cast<int>(m_bitRate);
  parameters.rc.i_vbv_buffer_size = static_cast<int>(2 * uint64_t{m_bitRate});
  const bool squarePixels = m_aspectWidth == 0 && m_aspectHeight == 0;
  parameters.vui.i_sar_width = squarePixels ? 1 : m_aspectWidth;
  parameters.vui.i_sar_height = squarePixels ? 1 : m_aspectHeight;
  parameters.b_repeat_headers = m_repeatHeaders ? 1 : 0;
  parameters.b_annexb = 1;

  // Applied last, since it adjusts the settings made above to what the profile permits.
  const int profileResult = x264_param_apply_profile(&parameters, "baseline");
  if (profileResult < 0) {
    ZENLOG(ZEN_LOG_ERROR, "Wrong profile for x264: %d", profileResult);
    return false;
  }
  return true;
}

bool X264Codec::compress() {
  if (isPassThrough()) return H264Codec::compress();
  // The capacity is the frame size of the input format, which bounds the copy into the picture.
  if (m_encoder == nullptr || m_inputLength > m_inputCapacity) return false;
  // The allocated picture's planes follow each other: the frame goes in whole.
  std::memcpy(m_picture.img.plane[0], m_input, m_inputLength);
  // A request lasts for one frame; after it x264 chooses the type itself.
  m_picture.i_type = m_keyFrameRequest ? X264_TYPE_IDR : X264_TYPE_AUTO;
  m_keyFrameRequest = false;
  m_picture.i_qpplus1 = 0;
  // Timestamps must rise from frame to frame; the first is 1.
  m_picture.i_pts = ++m_pts;

  x264_nal_t* units = nullptr;
  int unitCount = 0;
  // Written only when a frame comes out.
  x264_picture_t encoded{};
  if (x264_encoder_encode(m_encoder, &units, &unitCount, &m_picture, &encoded) < 0) {
    ZENLOG(ZEN_LOG_ERROR, "Failed to compress H264 frame");
    return false;
  }
  m_outputLength = 0;
  // If no frame came out, the zeroed picture makes this false and the output stays empty, while
  // the call still succeeds.
  m_keyFrame = encoded.b_keyframe != 0;
  for (int i = 0; i < unitCount; ++i) {
    const uint64_t size = static_cast<uint64_t>(units[i].i_payload);
    // The length never exceeds the capacity, so the subtraction cannot wrap, as adding the size
    // first could.
    if (size > m_outputCapacity - m_outputLength) {
      ZENLOG(ZEN_LOG_ERROR, "H264 frame of more than %llu bytes", static_cast<unsigned long long>(m_outputCapacity));
      m_outputLength = 0;
      return false;
    }
    std::memcpy(m_output + m_outputLength, units[i].p_payload, size);
    m_outputLength += size;
  }
  return true;
}

bool X264Codec::compressEnd() {
  if (isPassThrough()) return H264Codec::compressEnd();
  if (m_encoder != nullptr) {
    x264_nal_t* units = nullptr;
    int unitCount = 0;
    x264_picture_t encoded;
    // The frames still inside the encoder are flushed and dropped.
    while (x264_encoder_delayed_frames(m_encoder) > 0) {
      // A null picture asks for a delayed frame. An error leaves the loop, as the delayed count
      // might then never reach zero.
      if (x264_encoder_encode(m_encoder, &units, &unitCount, nullptr, &encoded) < 0) break;
    }
  }
  closeEncoder();
  release();
  return true;
}

void X264Codec::closeEncoder() {
  // The flag and the null pointer make a second call do nothing, as when the destructor follows
  // compressEnd.
  if (m_pictureAllocated) x264_picture_clean(&m_picture);
  m_pictureAllocated = false;
  if (m_encoder != nullptr) x264_encoder_close(m_encoder);
  m_encoder = nullptr;
}

bool X264Codec::needsConversion(uint32_t format) const {
  using namespace visio_format;
  switch (format) {
    case kYUY2:
    case kYVYU:
    case kYUYV:
    case kUYVY:
    case kRGB555:
    case kRGB565:
    case kRGBA:
    case kABGR:
    case kARGB:
    case kXviD:
      return true;
    default:
      // Codes from 1 to 20 not listed above need no conversion; 0 and 21 upwards do.
      return format < kI420 || format > kAVC1;
  }
}
