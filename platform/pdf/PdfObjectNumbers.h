#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// A PDF reader sizes its cross-reference table by the largest object number a file names (an object's number, a
// trailer's /Size, a table's subsection, a cross-reference stream's /Index), and rebuilds the table entry by entry
// when the file has none: a file of a few bytes naming object 33 333 332 costs over a gigabyte. These bounds keep
// the numbers to what the file's length can hold.
struct PdfObjectNumbers {
  // The largest number any file may name.
  static constexpr uint64_t kMaximum = 1'000'000;
  // Numbers a byte of the file may account for: an object takes several bytes, even packed in a compressed stream.
  static constexpr uint64_t kPerByte = 4;

  // Why the file names a number over the bounds, the first such found; none when every number is within them.
  static std::optional<std::string> refusal(std::span<const uint8_t> bytes);
};

}  // namespace platform
