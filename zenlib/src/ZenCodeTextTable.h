#pragma once

#include <cstdint>
#include <span>

// One numbered code with its symbolic name and its text for people.
struct ZenCodeText {
  int64_t code;
  const char* name;
  const char* text;
};

// A table of numbered codes (socket errors, reply statuses, client errors, result codes), searched in order so
// that the first row of a code wins; a code it does not hold gets the fallback row.
class ZenCodeTextTable {
 public:
  constexpr ZenCodeTextTable(std::span<const ZenCodeText> rows, const ZenCodeText& fallback)
      : entries(rows), fallbackRow(fallback) {}

  constexpr const ZenCodeText& find(int64_t code) const {
    for (const ZenCodeText& row : entries) {
      if (row.code == code) return row;
    }
    return fallbackRow;
  }
  constexpr std::span<const ZenCodeText> rows() const { return entries; }
  constexpr const ZenCodeText& fallback() const { return fallbackRow; }

 private:
  std::span<const ZenCodeText> entries;
  const ZenCodeText& fallbackRow;
};
