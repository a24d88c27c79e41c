#pragma once

#include "RunRecordFile.h"

#include <cstddef>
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

// The fewest pictures each side must show of the other's video in a 5 s call. The session asks for 15 frames a
// second with a key frame every 30, so up to 2 s pass before the first picture and a full-speed run shows about
// 45. A sanitised build on a loaded 2-core machine may encode and decode at half that pace or less: 10 leaves it
// that room, while a stalled or one-way video stays below.
inline constexpr size_t kShownFramesFloor = 10;

// Good capture-to-picture times: the median, and every time after the call's first second (while the decoder
// settles), under half a second.
inline constexpr double kGoodCaptureToPictureMs = 500;

// The pictures whose counter reads right, in order. The codec's loss (a frame dropped under load, decoded on with
// the loss tolerance) leaves some blocks of a picture from an older frame, and its counter may read another
// frame's: one never sent is a misread, and so is one out of order between two neighbours in order with each
// other at its position. A fall that the next picture does not undo stays.
std::vector<RunRecordFile::ShownFrame> picturesReadRight(const RunRecordFile& sent, const RunRecordFile& shown);

// Prints the figures (with their explanations), then a verdict line for each figure that has a good range, naming
// those outside it, and returns one text per failed check (empty: all good). The media went over DTLS, or over
// plain UDP, which is outside the good range.
std::vector<std::string> summariseRun(const RunInstanceFiles& user, const RunInstanceFiles& peer, bool mediaOverDtls,
                                      std::FILE* out);
