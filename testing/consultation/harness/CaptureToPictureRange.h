#pragma once

#include "MachineLoad.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace consultation {

// What delays a picture on a sound pipeline: the session's frame rate, and the frames the sender's encoder holds
// back (to code them as B-frames) before it hands one out; and the session's frames from one key frame to the next,
// all of which a lost key frame costs.
struct VideoPipeline {
  uint32_t framesPerSecond;
  int encoderHeldBackFrames;
  uint32_t keyFrameInterval;
};

// The capture-to-picture time no load explains for a run that has the cores it wants, in any build: a loaded
// machine delays pictures by seconds (a sanitised build, eight runs at once on a loaded machine: up to 3.3 s; a
// release build's encoder under some 35 runnable tasks: calls of up to 2.2 s), and twice that on a machine twice as
// slow stays under it. A picture held longer was kept, or shown again, by a fault.
inline constexpr double kCaptureToPictureHardBoundMs = 10000;

// The capture-to-picture time a sound run stays under (the median, and every time after the call's first second),
// and why that bound; and the time no load explains, whatever the machine, and why that one.
struct CaptureToPictureRange {
  double boundMs;
  std::string reason;
  double hardBoundMs = kCaptureToPictureHardBoundMs;
  std::string hardReason = {};
};

// The frames the encoder holds back and the send thread's pacing of one frame period, at the frame rate, and a
// margin for a loaded machine (a wide one in a sanitised build, which encodes and decodes several times slower):
// a sound run is under it, a picture held a second longer is not. The hard bound is stretched by the machine: a run
// whose threads had a share of what they wanted goes that much slower (one with a tenth of it, ten times).
CaptureToPictureRange captureToPictureRange(const VideoPipeline& pipeline, const MachineReading& machine = {});

// What a capture-to-picture time measures, the range it must stay in and why, and what fails on any machine.
void printCaptureToPictureNote(std::FILE* out, const CaptureToPictureRange& range);

// What of a direction's capture-to-picture times lies outside the range: a median, or a worst after the first
// second, not under its bound.
std::vector<std::string> timesOutside(std::vector<double> timesMs, std::optional<double> worstAfterFirstSecondMs,
                                      const CaptureToPictureRange& range);

// A picture's time from the latest hand-over of its frame before it; none when it was shown before its frame was
// handed over.
struct PictureDelay {
  uint16_t counter;
  std::optional<double> ms;
};

// What no load explains, in any run: pictures shown before their frame was handed over, or past the hard bound.
std::vector<std::string> pictureDelayFaults(const std::vector<PictureDelay>& delays,
                                            const CaptureToPictureRange& range);

}  // namespace consultation
