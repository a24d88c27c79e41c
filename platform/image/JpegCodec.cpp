#include "JpegCodec.h"

#include "PlatformLog.h"

#include <turbojpeg.h>

#include <cstdio>
// After the standard input and output, which it uses.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace platform {
namespace {

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

// The progressive scripts of common encoders make 7 to 10 passes as counted here; this leaves a wide margin while
// keeping any file within a small multiple of what a real image of its size costs to decode.
constexpr uint64_t kMaximumScanPasses = 32;

// How much the scans of a file decode, in blocks weighed by their component's sampling factors (its share of the
// image's blocks): a scan codes every block of each component it names, so a scan of all components is one pass.
// A scan that refines AC coefficients walks its whole band in every block, even where it codes nothing: 21
// coefficients of its band cost the decoder about what a block costs in any other scan, so count as a pass.
struct ScanWork {
  uint64_t coded = 0;
  uint64_t perPass = 0;
};

// What the markers say before any decoding: the scans' work and whether an Adobe marker precedes the first scan,
// which the decoder reads for the colour transform of a four-component image.
struct MarkerSurvey {
  ScanWork work;
  bool adobeMarker = false;
};

bool isFrameHeader(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isAdobeMarker(uint8_t marker, std::span<const uint8_t> segment) {
  static constexpr std::array<uint8_t, 5> kAdobe = {'A', 'd', 'o', 'b', 'e'};
  // The decoder takes the marker when it holds the name, version, two flag words and the transform.
  return marker == 0xEE && segment.size() >= 12 && std::equal(kAdobe.begin(), kAdobe.end(), segment.begin());
}

// Read from the markers alone, before any decoding, counting every scan the decoder could reach. Bytes the decoder
// would refuse (a short segment, a second frame) end or skip the count; the decoder then reports them.
MarkerSurvey surveyOf(std::span<const uint8_t> bytes) {
  // The decoder takes a frame whose components share an id, and gives a scan one of them depending on the order
  // of the scan's components: each is counted at the heaviest component of its id.
  std::array<uint64_t, 256> weightOfId{};
  MarkerSurvey survey;
  ScanWork& work = survey.work;
  bool scanSeen = false;
  size_t at = 2;  // past the start of image
  while (at + 1 < bytes.size()) {
    const uint8_t marker = bytes[at + 1];
    // Stray bytes (which the decoder warns of) and fill bytes before a marker are stepped over.
    if (bytes[at] != 0xFF || marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) break;  // end of image
    // Markers without a segment: temporary, restart, a stuffed zero.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8) || marker == 0x00) {
      at += 2;
      continue;
    }
    if (at + 4 > bytes.size()) break;
    const size_t length = static_cast<size_t>(bytes[at + 2] << 8 | bytes[at + 3]);
    // The decoder skips nothing of a segment whose length is under 2, and reads on after the length.
    if (length < 2) {
      at += 4;
      continue;
    }
    if (length > bytes.size() - at - 2) break;
    const std::span<const uint8_t> segment = bytes.subspan(at + 4, length - 2);
    at += 2 + length;
    if (isFrameHeader(marker) && work.perPass == 0) {
      if (segment.size() < 6 || segment.size() < 6 + size_t{3} * segment[5]) break;
      for (size_t component = 0; component < segment[5]; ++component) {
        const uint8_t sampling = segment[7 + 3 * component];
        const uint64_t weight = static_cast<uint64_t>(sampling >> 4) * (sampling & 0x0F);
        uint64_t& weightOfItsId = weightOfId[segment[6 + 3 * component]];
        weightOfItsId = std::max(weightOfItsId, weight);
        work.perPass += weight;
      }
    } else if (isAdobeMarker(marker, segment) && !scanSeen) {
      survey.adobeMarker = true;
    } else if (marker == 0xDA) {
      scanSeen = true;
      // The components, then the band's first and last coefficient and the approximation bits.
      if (segment.empty() || segment.size() < 4 + size_t{2} * segment[0]) break;
      const size_t components = segment[0];
      const uint8_t first = segment[1 + 2 * components];
      const uint8_t last = segment[2 + 2 * components];
      const bool refinesAc = first > 0 && first <= last && (segment[3 + 2 * components] >> 4) != 0;
      const uint64_t passes = refinesAc ? (last - first + 21u) / 21u : 1;
      for (size_t component = 0; component < components; ++component) {
        work.coded += passes * weightOfId[segment[1 + 2 * component]];
      }
      // The scan's coded data runs to the next marker other than a restart.
      while (at + 1 < bytes.size() &&
             !(bytes[at] == 0xFF && bytes[at + 1] != 0x00 && (bytes[at + 1] < 0xD0 || bytes[at + 1] > 0xD7))) {
        ++at;
      }
    }
  }
  return survey;
}

// Each colour is what its ink and the black let through of white. Files with an Adobe marker store every ink
// inverted (255 for none), as that marker's writers do; the others store the amount of ink. Each RGB pixel is
// written at or before the CMYK pixel it comes from, so one buffer holds both.
void rgbInPlaceOfInks(std::vector<uint8_t>& pixels, bool inverted) {
  const auto light = [inverted](unsigned ink, unsigned black) {
    if (!inverted) {
      ink = 255 - ink;
      black = 255 - black;
    }
    return static_cast<uint8_t>((ink * black + 127) / 255);
  };
  const size_t count = pixels.size() / 4;
  for (size_t pixel = 0; pixel < count; ++pixel) {
    const uint8_t* cmyk = pixels.data() + 4 * pixel;
    const uint8_t black = cmyk[3];
    const uint8_t red = light(cmyk[0], black), green = light(cmyk[1], black), blue = light(cmyk[2], black);
    uint8_t* rgb = pixels.data() + 3 * pixel;
    rgb[0] = red;
    rgb[1] = green;
    rgb[2] = blue;
  }
  pixels.resize(3 * count);
}

// One decoding: the decoder's state and what its callbacks tell decode. A failure, a warning (short or corrupt data:
// never a partial image), a stop asked for, or a file of more than 500 scans (which a small component can reach
// under the scan survey's bound) jumps back to decode.
struct Decoding {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  bool created = false;
  jmp_buf failed{};
  std::function<bool()> stopAsked;
  bool stopped = false;
  // What stopAsked threw, thrown again once back in decode: never through the decoder.
  std::exception_ptr thrown;
  std::string reason;
  std::vector<uint8_t> pixels;
  std::vector<JSAMPROW> rows;

  Decoding() = default;
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;
  ~Decoding() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

constexpr int kMaximumScans = 500;

Decoding& decodingOf(j_common_ptr info) { return *static_cast<Decoding*>(info->client_data); }

[[noreturn]] void failWith(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, message);
  decodingOf(info).reason = message;
  std::longjmp(decodingOf(info).failed, 1);
}

void failOnError(j_common_ptr info) { failWith(info); }

void failOnWarning(j_common_ptr info, int level) {
  if (level < 0) failWith(info);
}

// Called between rows of each pass over the file and of the output: a stop asked for ends the decoding there.
void checkProgress(j_common_ptr info) {
  Decoding& decoding = decodingOf(info);
  try {
    decoding.stopped = decoding.stopAsked && decoding.stopAsked();
  } catch (...) {
    decoding.thrown = std::current_exception();
  }
  if (decoding.stopped || decoding.thrown) std::longjmp(decoding.failed, 1);
  if (decoding.info.input_scan_number > kMaximumScans) {
    decoding.reason = "Progressive JPEG image has more than " + std::to_string(kMaximumScans) + " scans";
    std::longjmp(decoding.failed, 1);
  }
}

std::optional<RgbImage> refuse(std::string* error, std::string reason) {
  writeLog("JPEG image not decoded: " + reason);
  if (error) *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> JpegCodec::encode(const RgbImage& image, int quality) {
  Handle compressor(tjInitCompress(), tjDestroy);
  if (!compressor) throw std::runtime_error("cannot start the JPEG encoder");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(compressor.get(), image.row(0), image.width(), static_cast<int>(image.rowSize()), image.height(),
                  TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
    tjFree(jpeg);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor.get()));
  }
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

std::optional<RgbImage> JpegCodec::decode(std::span<const uint8_t> bytes, std::string* error,
                                         const std::function<bool()>& stopAsked) {
  if (bytes.empty()) return refuse(error, "no data");
  // On the heap: the decoder's failures jump back into decode, past which nothing local may have changed.
  auto decoding = std::make_unique<Decoding>();
  decoding->stopAsked = stopAsked;
  jpeg_decompress_struct& info = decoding->info;
  info.err = jpeg_std_error(&decoding->errors);
  decoding->errors.error_exit = failOnError;
  decoding->errors.emit_message = failOnWarning;
  decoding->progress.progress_monitor = checkProgress;
  if (setjmp(decoding->failed) != 0) {
    if (decoding->thrown) std::rethrow_exception(decoding->thrown);
    if (decoding->stopped) {
      if (error) *error = "stopped";
      return std::nullopt;
    }
    return refuse(error, decoding->reason);
  }
  jpeg_create_decompress(&info);
  decoding->created = true;
  info.client_data = decoding.get();
  info.progress = &decoding->progress;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const auto width = static_cast<size_t>(info.image_width);
  const auto height = static_cast<size_t>(info.image_height);
  if (width == 0 || height == 0 || width * height > RgbImage::maximumPixels()) {
    return refuse(error, "the image has more pixels than allowed");
  }
  // Each scan decodes its components' blocks whatever few bytes it holds: a file of many scans would cost seconds.
  const MarkerSurvey survey = surveyOf(bytes);
  if (survey.work.coded > kMaximumScanPasses * survey.work.perPass) {
    return refuse(error, "its scans pass over the image more than " + std::to_string(kMaximumScanPasses) + " times");
  }
  // The decoder gives an image of inks only as inks; they are turned into light here.
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = inks ? JCS_CMYK : JCS_EXT_RGB;
  jpeg_start_decompress(&info);
  const size_t rowSize = width * (inks ? 4 : 3);
  decoding->pixels.resize(rowSize * height);
  decoding->rows.resize(height);
  for (size_t row = 0; row < height; ++row) decoding->rows[row] = decoding->pixels.data() + row * rowSize;
  while (info.output_scanline < info.output_height) {
    jpeg_read_scanlines(&info, decoding->rows.data() + info.output_scanline, info.output_height - info.output_scanline);
  }
  jpeg_finish_decompress(&info);
  if (inks) rgbInPlaceOfInks(decoding->pixels, survey.adobeMarker);
  return RgbImage::adopt(std::move(decoding->pixels), static_cast<int>(width), static_cast<int>(height), width * 3);
}

}  // namespace platform
