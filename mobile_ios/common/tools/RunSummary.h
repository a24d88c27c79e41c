#pragma once

#include "CaptureToPictureRange.h"
#include "MachineLoad.h"
#include "RunRecordFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// What one instance of the application left of a run: its record file (--record), the WAV of what it played
// (--record-audio), the tone its microphone heard and the tone the other instance's did.
struct RunInstanceFiles {
  std::string name;
  std::filesystem::path record;
  std::filesystem::path playedWav;
  double ownToneHz;
  double otherToneHz;
};

// The fewest pictures read right each side must show of the other's video in a 5 s call. The session asks for 15
// frames a second with a key frame every 30, so up to 2 s pass before the first picture and a full-speed run shows
// about 45. A sanitised build on a loaded 2-core machine may encode and decode at half that pace or less: 10 leaves
// it that room, while a stalled or one-way video stays below.
inline constexpr size_t kShownFramesFloor = 10;

// The most misread pictures a direction may show. A frame decoded on a lost reference can read as another frame's
// counter, but rarely: one or two pictures in a few runs of many on a loaded machine. More is a fault, such as a
// decoder that shows older pictures again.
inline constexpr size_t kMisreadBound = 2;

using consultation::captureToPictureRange;
using consultation::CaptureToPictureRange;
using consultation::MachineReading;
using consultation::VideoPipeline;

// The pictures whose counter reads right, in order. The codec's loss (a frame dropped under load, decoded on with
// the loss tolerance) leaves some blocks of a picture from an older frame, and its counter may read another
// frame's: one never sent is a misread, and so is one out of order between two neighbours in order with each
// other at its position. A fall that the next picture does not undo stays.
std::vector<RunRecordFile::ShownFrame> picturesReadRight(const RunRecordFile& sent, const RunRecordFile& shown);

// Prints the figures (with their explanations) and what the machine gave the run, then a verdict line for each
// figure that has a good range, naming those outside it, and one overall line: "all figures good", or the figures
// outside. The pictures' figure holds what no load explains (their order, their number, a picture shown before its
// frame was handed over or past the hard bound); the capture-to-picture times' the bound of a machine that is not
// starved, and their verdict and failed check name the machine when it was busy. Returns one text per failed check
// (empty: all good); a figure outside its good range is a failed check, whatever the machine. The media went over
// DTLS, or over plain UDP, which is outside the good range.
std::vector<std::string> summariseRun(const RunInstanceFiles& user, const RunInstanceFiles& peer, bool mediaOverDtls,
                                      const VideoPipeline& pipeline, const MachineReading& machine, std::FILE* out);
