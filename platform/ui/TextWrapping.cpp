#include "TextWrapping.h"

namespace ui {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Where the UTF-8 character after the one at `at` starts.
size_t nextCharacter(std::string_view text, size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

std::string_view withoutTrailingSpaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The length of the longest start of the text whose characters, followed by `suffix`, fit; at least one
// character, so that every line takes something.
size_t charactersThatFit(std::string_view text, double width, std::string_view suffix, const TextMeasure& measure) {
  size_t fits = nextCharacter(text, 0);
  while (fits < text.size()) {
    const size_t end = nextCharacter(text, fits);
    if (measure(std::string(withoutTrailingSpaces(text.substr(0, end))) + std::string(suffix)) > width) break;
    fits = end;
  }
  return fits;
}

// The length of the longest start of the line that fits and ends before a space or at the line's end; the
// characters that fit when even its first word is too wide. Measures no further than the first start too wide, so
// a long text costs what one line holds.
size_t breakOfLine(std::string_view line, double width, const TextMeasure& measure) {
  if (line.empty()) return 0;
  size_t fits = 0;
  for (size_t end = line.find(' ', 1);; end = line.find(' ', end + 1)) {
    const bool last = end == std::string_view::npos;
    if (last) end = line.size();
    if (measure(withoutTrailingSpaces(line.substr(0, end))) > width) break;
    fits = end;
    if (last) break;
  }
  if (withoutTrailingSpaces(line.substr(0, fits)).empty()) return charactersThatFit(line, width, "", measure);
  return fits;
}

// The start of the line with an ellipsis after it, within the width when one character and the ellipsis fit.
std::string ellipsized(std::string_view line, double width, const TextMeasure& measure) {
  line = withoutTrailingSpaces(line);
  if (line.empty()) return std::string(kEllipsis);
  const size_t kept = charactersThatFit(line, width, kEllipsis, measure);
  return std::string(withoutTrailingSpaces(line.substr(0, kept))) + std::string(kEllipsis);
}

}  // namespace

std::vector<std::string> wrapText(std::string_view text, double width, size_t maxLines, const TextMeasure& measure) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t feed = text.find('\n', start);
    const size_t paragraphEnd = feed == std::string_view::npos ? text.size() : feed;
    const std::string_view rest = text.substr(start, paragraphEnd - start);
    const size_t end = breakOfLine(rest, width, measure);
    const bool moreFollows = end < rest.size() || feed != std::string_view::npos;
    if (maxLines != 0 && lines.size() + 1 == maxLines && moreFollows) {
      lines.push_back(ellipsized(rest, width, measure));
      return lines;
    }
    lines.emplace_back(withoutTrailingSpaces(rest.substr(0, end)));
    start += end;
    while (start < paragraphEnd && text[start] == ' ') ++start;
    if (start == paragraphEnd) {
      if (feed == std::string_view::npos) return lines;
      start = feed + 1;
    }
  }
}

}  // namespace ui
