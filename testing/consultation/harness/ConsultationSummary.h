#pragma once

#include "CaptureToPictureRange.h"
#include "ConsultationRecord.h"
#include "MachineLoad.h"

#include <cstdio>
#include <string>
#include <vector>

namespace consultation {

// The least share of the played sound's power the beeps' tone must hold: the media server reflects the client's
// own sound, and nothing else is played.
inline constexpr double kReflectedToneShareFloor = 0.5;

// Prints the summary of a consultation of the core library: its figures with their explanations, what the machine
// gave the run, a verdict line for each figure that has a good range (the pictures, whose order and times no load
// explains; the capture-to-picture times, naming a busy machine; the beeps' share of the sound played) and one
// overall line. A consultation whose steps did not all succeed gets the machine line alone. Returns one text per
// figure outside its good range (empty: all good).
std::vector<std::string> summariseConsultation(const ConsultationRecord& record, bool mediaOverDtls,
                                               const VideoPipeline& pipeline, const MachineReading& machine,
                                               std::FILE* out);

}  // namespace consultation
