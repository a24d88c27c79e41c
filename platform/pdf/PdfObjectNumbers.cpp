#include "PdfObjectNumbers.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// A reader rebuilding a lost table splits a line at C's white space, vertical tab included.
bool isWhite(uint8_t byte) {
  return byte == 0 || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r' || byte == ' ';
}

bool isDelimiter(uint8_t byte) {
  return std::string_view("()<>[]{}/%").find(static_cast<char>(byte)) != std::string_view::npos;
}

// The file's tokens as a reader splits them: runs of regular bytes, names (with their slash), and single
// delimiters. Comments and strings are not set apart: a number hidden in one counts too, which only errs on the
// side of refusing.
class Tokens {
 public:
  explicit Tokens(std::span<const uint8_t> bytes) : bytes(bytes) {}

  std::optional<std::string_view> next() {
    while (at < bytes.size() && isWhite(bytes[at])) ++at;
    if (at == bytes.size()) return std::nullopt;
    const size_t start = at;
    if (bytes[at] == '/' || !isDelimiter(bytes[at])) {
      ++at;
      while (at < bytes.size() && !isWhite(bytes[at]) && !isDelimiter(bytes[at])) ++at;
    } else {
      ++at;
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, at - start);
  }

 private:
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

// The value of a token of digits only, saturated above any bound; none for another token.
std::optional<uint64_t> numberOf(std::string_view token) {
  if (token.empty() || !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  constexpr uint64_t kSaturated = uint64_t{1} << 60;
  uint64_t value = 0;
  for (char digit : token) value = std::min(kSaturated, value * 10 + static_cast<uint64_t>(digit - '0'));
  return value;
}

class Scan {
 public:
  explicit Scan(std::span<const uint8_t> bytes)
      : bound(std::min<uint64_t>(PdfObjectNumbers::kMaximum, PdfObjectNumbers::kPerByte * bytes.size())),
        tokens(bytes) {}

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
    // A reader rebuilding a lost table takes any word that begins with "obj" after two numbers: "obj<<" or "obj"
    // followed by a control byte name an object as well.
    if (token.starts_with("obj") && previous.size() == 2) check(previous[0], "an object");
    if (token == "/Size") expect = Expect::kSize;
    if (token == "/Index") expect = Expect::kIndexBracket;
    if (token == "xref") {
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
  Expect expect = Expect::kAnything;
  // The last two tokens when they were numbers.
  std::vector<uint64_t> previous;
  // Numbers of a cross-reference table or an /Index array not yet placed.
  std::vector<uint64_t> pending;
  std::optional<std::string> refusal;
};

}  // namespace

std::optional<std::string> PdfObjectNumbers::refusal(std::span<const uint8_t> bytes) { return Scan(bytes).run(); }

}  // namespace platform
