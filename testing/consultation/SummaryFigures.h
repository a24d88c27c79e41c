#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace consultation {

// The explanations that the run programs print under their figures, so that each figure reads the same in every
// summary.

// "<label>: median 120.0 ms, worst 240.0 ms over 40 frames", or that none was matched; times in milliseconds.
// Given the worst after the call's first second, it follows the whole call's: "worst 240.0 ms (130.0 ms after the
// first second)".
void printCaptureToPicture(std::FILE* out, const std::string& label, std::vector<double> latenciesMs,
                           std::optional<double> worstAfterFirstSecondMs = std::nullopt);

}  // namespace consultation
