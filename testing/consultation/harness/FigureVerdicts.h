#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace consultation {

// The verdict on each figure of a run's summary that has a good range: what of it lies outside (nothing: good),
// and what may explain that.
class FigureVerdicts {
 public:
  void judge(std::string figure, std::vector<std::string> outside, std::string note = {});
  // Adds to the last figure judged what may explain it.
  void noteLast(std::string note);

  // "verdict, each figure against its good range:", a line for each figure ("<figure>: good", or "<figure>: OUTSIDE
  // its good range: <what>; <note>"), and one overall line: "all figures good", or "figures outside their good
  // range: <figures>".
  void print(std::FILE* out) const;

 private:
  struct Verdict {
    std::string figure;
    std::vector<std::string> outside;
    std::string note;
  };

  std::vector<Verdict> verdicts;
};

}  // namespace consultation
