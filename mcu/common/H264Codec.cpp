/*
 * Passes an already encoded H.264 stream through, with the input buffer itself as the output. Each
 * buffer is split at its start codes, and the unit types found tell whether it is a key frame. On
 * the compress side the latest parameter sets are copied aside, and a key frame that arrives
 * without them gets them written in front, inside the same buffer. That copy lives until release
 * clears it, so one stream's sets do not reach the next.
 */
#include "H264Codec.h"

#include "VisioFormat.h"
#include "ZenLog.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// The length of the start code at the position: 3, 4, or 0 for none. At least 4 bytes remain.
uint64_t startCodeAt(const uint8_t* bytes) {
  // 00 00 01 gives 3 and 00 00 00 01 gives 4, while 00 00 00 00 gives 0 and the scan moves on by
  // one byte.
  if (bytes[0] != 0 || bytes[1] != 0) return 0;
  if (bytes[2] == 1) return 3;
  return bytes[2] == 0 && bytes[3] == 1 ? 4 : 0;
}

}  // namespace

bool H264Codec::compressBegin() {
  if (!checkSize()) return false;
  m_inputFormat = visio_format::kAVC1;
  m_outputFormat = visio_format::kAVC1;
  // The ownership flags come before allocateBuffers, which allocates just what the wrapper owns:
  // here the input.
  m_ownsInput = true;
  m_ownsOutput = false;
  allocateBuffers();
  return true;
}

bool H264Codec::compressEnd() {
  release();
  return true;
}

bool H264Codec::compress() {
  useInputAsOutput();
  m_keyFrame = false;
  std::vector<NALU> units;
  getNALUs(m_input, m_inputLength, units);
  bool carriesSequenceParameterSet = false;
  bool carriesPictureParameterSet = false;
  for (const NALU& unit : units) {
    switch (unit.type) {
      case kPictureParameterSet:
        // Copied, because the unit only points into the input buffer, which the next packet
        // overwrites.
        m_pictureParameterSet.assign(unit.data, unit.data + unit.length);
        carriesPictureParameterSet = true;
        break;
      case kSequenceParameterSet:
        m_sequenceParameterSet.assign(unit.data, unit.data + unit.length);
        carriesSequenceParameterSet = true;
        break;
      case kIdrSlice:
        m_keyFrame = true;
        break;
      default:
        break;
    }
  }
  // A frame that brings either set is left as it is, and nothing is added until both kinds have
  // been seen.
  if (m_keyFrame && !carriesSequenceParameterSet && !carriesPictureParameterSet && !m_sequenceParameterSet.empty() &&
      !m_pictureParameterSet.empty()) {
    prependParameterSets();
  }
  if (!m_keyFrame && m_keyFrameRequest) {
    m_keyFrame = true;
    m_keyFrameRequest = false;
  }
  return true;
}

void H264Codec::prependParameterSets() {
  // Sets of 20 and 4 bytes need 2 * 4 + 24 = 32 bytes, so a 1000-byte frame needs a capacity of
  // 1032. Without that room the frame goes out unchanged.
  const uint64_t headerLength = 2 * sizeof(kStartCode) + m_sequenceParameterSet.size() + m_pictureParameterSet.size();
  if (m_inputLength + headerLength > m_inputCapacity) return;
  // The frame moves before the sets are written over its old start; the two ranges may overlap,
  // hence memmove.
  std::memmove(m_input + headerLength, m_input, m_inputLength);
  uint8_t* write = m_input;
  // The sequence set goes first because the picture set refers to it.
  for (const std::vector<uint8_t>* set : {&m_sequenceParameterSet, &m_pictureParameterSet}) {
    write = std::copy(std::begin(kStartCode), std::end(kStartCode), write);
    write = std::copy(set->begin(), set->end(), write);
  }
  m_inputLength += headerLength;
  // Repeated because the input has grown since compress made it the output.
  useInputAsOutput();
}

bool H264Codec::decompressBegin() {
  if (!checkSize()) return false;
  m_inputFormat = visio_format::kAVC1;
  m_outputFormat = visio_format::kAVC1;
  m_ownsOutput = false;
  // No buffer: there is no decoder, and the client core decodes nothing for a wrapper without an input buffer.
  return true;
}

bool H264Codec::decompressEnd() {
  m_output = nullptr;
  m_outputCapacity = 0;
  m_outputLength = 0;
  return true;
}

bool H264Codec::decompress() {
  useInputAsOutput();
  std::vector<NALU> units;
  // The last unit decides, so types 7, 8, 5 make a key frame. A true result means at least one
  // unit, which back() needs.
  m_keyFrame = getNALUs(m_input, m_inputLength, units) && units.back().type == kIdrSlice;
  return true;
}

bool H264Codec::getNALUs(const uint8_t* buffer, uint64_t length, std::vector<NALU>& list) {
  if (buffer == nullptr || length < 4) return false;
  bool open = false;
  NALU unit{};
  uint64_t position = 0;
  // The position never passes the length, so the subtraction cannot wrap: a step is at most 4
  // bytes, with at least 4 left.
  while (length - position >= 4) {
    const uint64_t startCode = startCodeAt(buffer + position);
    if (startCode == 0) {
      ++position;
      continue;
    }
    if (open) {
      // The previous unit ends where this start code begins. In 00 00 00 01 67 AA 00 00 01 65 BB
      // the first unit starts at 4 and ends at 6: type 7, 2 bytes.
      unit.length = static_cast<uint64_t>(buffer + position - unit.data);
      if (unit.type == 0) ZENLOG(ZEN_LOG_ERROR, "NALU type is 0, shouldn't happen");
      list.push_back(unit);
    }
    position += startCode;
    // A 4-byte start code may end the buffer: its unit is empty.
    unit = {static_cast<uint8_t>(position < length ? buffer[position] & 0x1F : 0), buffer + position, 0};
    open = true;
  }
  if (!open) unit = {static_cast<uint8_t>(buffer[0] & 0x1F), buffer, 0};
  unit.length = static_cast<uint64_t>(buffer + length - unit.data);
  list.push_back(unit);
  return true;
}

void H264Codec::release() {
  VideoCodec::release();
  m_sequenceParameterSet.clear();
  m_pictureParameterSet.clear();
}

Guid H264Codec::getSubtype() const { return Guid::fromFourCC(visio_format::fourcc(visio_format::kH264)); }

bool H264Codec::needsConversion(uint32_t /*format*/) const { return false; }
