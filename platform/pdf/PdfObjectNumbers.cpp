#include "PdfObjectNumbers.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace platform {
namespace {

bool isWhite(uint8_t byte) {
  return byte == 0 || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

bool isDelimiter(uint8_t byte) {
  return std::string_view("()<>[]{}/%").find(static_cast<char>(byte)) != std::string_view::npos;
}

bool isDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The file's tokens as a reader splits them: numbers (a sign and digits, ended by any other byte; a point makes
// them real), runs of regular bytes, names (with their slash), and single delimiters. Comments and strings are not
// set apart: a number hidden in one counts too, which only errs on the side of refusing.
class Tokens {
 public:
  explicit Tokens(std::span<const uint8_t> bytes) : bytes(bytes) {}

  std::optional<std::string_view> next() {
    while (at < bytes.size() && isWhite(bytes[at])) ++at;
    if (at == bytes.size()) return std::nullopt;
    const size_t start = at;
    const uint8_t first = bytes[at++];
    if (isDigit(first) || first == '+' || first == '-' || first == '.') {
      bool real = first == '.';
      while (at < bytes.size() && (isDigit(bytes[at]) || (!real && bytes[at] == '.') || (real && bytes[at] == '-'))) {
        real = real || bytes[at] == '.';
        ++at;
      }
    } else if (first == '/' || !isDelimiter(first)) {
      while (at < bytes.size() && !isWhite(bytes[at]) && !isDelimiter(bytes[at])) ++at;
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, at - start);
  }

  // Past the end of the line, as a reader skips a comment.
  void skipLine() {
    while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
  }

  size_t offsetOf(std::string_view token) const {
    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(token.data()) - bytes.data());
  }

 private:
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

// The value of an integer token (a reader takes "+7" as 7 and "-0" as 0), saturated above any bound; none for
// another token or a negative number, which no table accepts.
std::optional<uint64_t> numberOf(std::string_view token) {
  const bool negative = token.starts_with('-');
  if (negative || token.starts_with('+')) token.remove_prefix(1);
  if (!std::all_of(token.begin(), token.end(), [](char c) { return isDigit(static_cast<uint8_t>(c)); })) {
    return std::nullopt;
  }
  constexpr uint64_t kSaturated = uint64_t{1} << 60;
  uint64_t value = 0;
  for (char digit : token) value = std::min(kSaturated, value * 10 + static_cast<uint64_t>(digit - '0'));
  if (negative && value != 0) return std::nullopt;
  return value;
}

uint64_t boundFor(std::span<const uint8_t> bytes) {
  return std::min<uint64_t>(PdfObjectNumbers::kMaximum, PdfObjectNumbers::kPerByte * bytes.size());
}

class Scan {
 public:
  explicit Scan(std::span<const uint8_t> bytes)
      : bound(boundFor(bytes)), tokens(bytes), namedOffsets(offsetsNamedIn(bytes)) {}

  std::optional<std::string> run() {
    while (!refusal) {
      const std::optional<std::string_view> token = tokens.next();
      if (!token) break;
      take(*token);
    }
    // A table's last header, with no entry after it, still sizes the table.
    if (!refusal && expect == Expect::kXrefTable && pending.size() == 2)
      checkPendingPair("a cross-reference subsection");
    return refusal;
  }

 private:
  enum class Expect { kAnything, kSize, kIndexBracket, kIndexPairs, kXrefTable };

  void take(std::string_view token) {
    const std::optional<uint64_t> number = numberOf(token);
    switch (expect) {
      case Expect::kAnything:
        break;
      case Expect::kSize:
        expect = Expect::kAnything;
        if (number) check(*number, "a trailer's /Size");
        break;
      case Expect::kIndexBracket:
        expect = token == "[" ? Expect::kIndexPairs : Expect::kAnything;
        pending.clear();
        return;
      case Expect::kIndexPairs:
        // First numbers and counts.
        if (!number) {
          expect = Expect::kAnything;
          break;
        }
        pending.push_back(*number);
        if (pending.size() == 2) checkPendingPair("an /Index range");
        return;
      case Expect::kXrefTable:
        if (token == "%") {
          tokens.skipLine();
          return;
        }
        // Subsection headers (a first number and a count) and entries (an offset, a generation, then "n" or "f"):
        // two numbers followed by a third were a header.
        if (number) {
          pending.push_back(*number);
          if (pending.size() == 3) checkPendingPair("a cross-reference subsection");
          return;
        }
        if ((token == "n" || token == "f") && pending.size() == 2) {
          pending.clear();
          return;
        }
        if (pending.size() == 2) checkPendingPair("a cross-reference subsection");
        expect = Expect::kAnything;
        break;
    }
    if (refusal) return;
    if (token == "obj" && previous.size() == 2) check(previous[0], "an object");
    if (token == "/Size") expect = Expect::kSize;
    if (token == "/Index") expect = Expect::kIndexBracket;
    if (token == "xref" || (token.ends_with("xref") && namedOffsets[tokens.offsetOf(token) + token.size() - 4])) {
      expect = Expect::kXrefTable;
      pending.clear();
    }
    if (number) {
      previous.push_back(*number);
      if (previous.size() > 2) previous.erase(previous.begin());
    } else {
      previous.clear();
    }
  }

  // Offsets some number of the file names: a reader reads a cross-reference table where a number sends it, which
  // can be the end of a word such as "startxref". Its offsets count from the "%PDF-" header it finds in the first
  // kilobyte, or from the file's start.
  static std::vector<bool> offsetsNamedIn(std::span<const uint8_t> bytes) {
    const std::string_view start(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 1024));
    const size_t header = std::min(start.find("%PDF-"), bytes.size());
    std::vector<bool> named(bytes.size());
    Tokens tokens(bytes);
    while (const std::optional<std::string_view> token = tokens.next()) {
      const std::optional<uint64_t> number = numberOf(*token);
      if (!number) continue;
      if (*number < named.size()) named[*number] = true;
      if (*number < named.size() - header) named[*number + header] = true;
    }
    return named;
  }

  // The first two pending numbers as a first number and a count.
  void checkPendingPair(const char* what) {
    check(pending[0] + pending[1], what);
    pending.erase(pending.begin(), pending.begin() + 2);
  }

  void check(uint64_t number, const char* what) {
    if (number <= bound) return;
    refusal = std::string(what) + " names object " + std::to_string(number) + ", over the " + std::to_string(bound) +
              " a file of this length may hold";
  }

  const uint64_t bound;
  Tokens tokens;
  const std::vector<bool> namedOffsets;
  Expect expect = Expect::kAnything;
  // The last two tokens when they were numbers.
  std::vector<uint64_t> previous;
  // Numbers of a cross-reference table or an /Index array not yet placed.
  std::vector<uint64_t> pending;
  std::optional<std::string> refusal;
};

bool isCSpace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

size_t leadingDigits(std::string_view text) {
  size_t count = 0;
  while (count < text.size() && isDigit(static_cast<uint8_t>(text[count]))) ++count;
  return count;
}

// A reader whose file has no usable table rebuilds one line by line, and reads "N G obj" with quirks of its own:
// lines are cut at 255 bytes, a NUL or an "endobj" ends a line's text, white space is C's (vertical tab included),
// and a number that ends a line's text looks for what follows at the start of the next line. This walks the lines
// the same way from every run of digits, a superset of the places where the reader looks.
class RebuiltTable {
 public:
  RebuiltTable(std::span<const uint8_t> bytes, uint64_t bound) : bound(bound) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = 0;
    while (at < all.size()) {
      const size_t start = at;
      size_t end = at;
      for (int taken = 0; taken < 255 && at < all.size(); ++taken) {
        const char byte = all[at++];
        if (byte == '\n') break;
        if (byte == '\r') {
          if (at < all.size() && all[at] == '\n') ++at;
          break;
        }
        end = at;
      }
      lines.push_back(all.substr(start, end - start));
    }
  }

  std::optional<std::string> refusal() const {
    for (size_t line = 0; line < lines.size(); ++line) {
      for (std::string_view text : textsOf(lines[line])) {
        for (size_t at = 0; at < text.size(); ++at) {
          const size_t digits = leadingDigits(text.substr(at));
          if (digits == 0) continue;
          const std::optional<uint64_t> number = numberOf(text.substr(at, digits));
          if (*number > bound && objectFollows(line, text.substr(at + digits), 1)) {
            return "an object names object " + std::to_string(*number) + ", over the " + std::to_string(bound) +
                   " a file of this length may hold";
          }
          at += digits;
        }
      }
    }
    return std::nullopt;
  }

 private:
  // A line's texts: its parts between NULs and "endobj" words.
  static std::vector<std::string_view> textsOf(std::string_view line) {
    std::vector<std::string_view> texts;
    while (true) {
      const size_t end = std::min(line.find('\0'), line.find("endobj"));
      texts.push_back(line.substr(0, end));
      if (end == std::string_view::npos) return texts;
      line.remove_prefix(end + (line[end] == '\0' ? 1 : 6));
    }
  }

  // Whether what follows a number ("rest", on line "line") reads as `numbersLeft` more numbers, then "obj". The
  // reader moves to the next line when the number ends its text, and through a buffer it has not cleared can land
  // on the line after.
  bool objectFollows(size_t line, std::string_view rest, int numbersLeft) const {
    std::vector<std::pair<size_t, std::string_view>> starts;
    if (rest.empty()) {
      for (size_t next = line + 1; next <= line + 2 && next < lines.size(); ++next)
        starts.emplace_back(next, lines[next].substr(0, lines[next].find('\0')));
    } else if (isCSpace(rest.front())) {
      starts.emplace_back(line, rest.substr(1));
    }
    for (auto [at, text] : starts) {
      while (!text.empty() && isCSpace(text.front())) text.remove_prefix(1);
      if (numbersLeft == 0) {
        if (text.starts_with("obj")) return true;
        continue;
      }
      const size_t digits = leadingDigits(text);
      if (digits > 0 && objectFollows(at, text.substr(digits), numbersLeft - 1)) return true;
    }
    return false;
  }

  const uint64_t bound;
  std::vector<std::string_view> lines;
};

}  // namespace

std::optional<std::string> PdfObjectNumbers::refusal(std::span<const uint8_t> bytes) {
  std::optional<std::string> refusal = Scan(bytes).run();
  if (!refusal) refusal = RebuiltTable(bytes, boundFor(bytes)).refusal();
  return refusal;
}

}  // namespace platform
