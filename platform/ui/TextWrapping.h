#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The width a piece of text takes when drawn.
using TextMeasure = std::function<double(std::string_view)>;

// The lines a text takes in a width, as a label shows it: broken at its line feeds, then before the spaces between
// words (a word wider than the width alone is broken after its last character that fits), at most `maxLines`
// lines (0: no limit). A text that needs more lines ends the last one with an ellipsis, so that it is cut at its
// end only.
std::vector<std::string> wrapText(std::string_view text, double width, size_t maxLines, const TextMeasure& measure);

}  // namespace ui
