/*
 * Verdicts are kept in the order judged, and print builds the overall line in the same pass that
 * writes each figure's own. An empty list of what lies outside is what makes a figure good.
 */
#include "FigureVerdicts.h"

#include <utility>

namespace consultation {

void FigureVerdicts::judge(std::string figure, std::vector<std::string> outside, std::string note) {
  verdicts.push_back({std::move(figure), std::move(outside), std::move(note)});
}

void FigureVerdicts::noteLast(std::string note) {
  // Replaces any note given to judge; before the first verdict there is nothing to attach it to,
  // and the note is dropped.
  if (!verdicts.empty()) verdicts.back().note = std::move(note);
}

void FigureVerdicts::print(std::FILE* out) const {
  std::fprintf(out, "\nverdict, each figure against its good range:\n");
  std::string outsideFigures;
  for (const Verdict& verdict : verdicts) {
    std::string line = verdict.figure + ": ";
    if (verdict.outside.empty()) {
      line += "good";
    } else {
      line += "OUTSIDE its good range: ";
      for (size_t index = 0; index < verdict.outside.size(); ++index)
        line += (index > 0 ? "; " : "") + verdict.outside[index];
      // A good figure's note is kept but not printed.
      if (!verdict.note.empty()) line += "; " + verdict.note;
      outsideFigures += (outsideFigures.empty() ? "" : "; ") + verdict.figure;
    }
    std::fprintf(out, "  %s\n", line.c_str());
  }
  std::fprintf(
      out, "%s\n",
      outsideFigures.empty() ? "all figures good" : ("figures outside their good range: " + outsideFigures).c_str());
}

}  // namespace consultation
