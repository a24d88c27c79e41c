/*
 * Prints one line on capture-to-picture times, or says that no picture matched. The list comes by
 * value, so sorting it here leaves the caller's order alone.
 */
#include "SummaryFigures.h"

#include <algorithm>

namespace consultation {

void printCaptureToPicture(std::FILE* out, const std::string& label, std::vector<double> latenciesMs,
                           std::optional<double> worstAfterFirstSecondMs) {
  if (latenciesMs.empty()) {
    std::fprintf(out, "%s: no picture matched a frame sent\n", label.c_str());
    return;
  }
  std::sort(latenciesMs.begin(), latenciesMs.end());
  char afterFirstSecond[64] = "";
  if (worstAfterFirstSecondMs) {
    std::snprintf(afterFirstSecond, sizeof afterFirstSecond, " (%.1f ms after the first second)",
                  *worstAfterFirstSecondMs);
  }
  // An even count takes the upper of the two middle values: 100, 120, 140 and 160 give a median of
  // 140.0.
  std::fprintf(out, "%s: median %.1f ms, worst %.1f ms%s over %zu frames\n", label.c_str(),
               latenciesMs[latenciesMs.size() / 2], latenciesMs.back(), afterFirstSecond, latenciesMs.size());
}

}  // namespace consultation
