#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace consultation {

// What a summary printed, kept in memory so that the run's folder can keep it too.
class PrintedText {
 public:
  // Throws std::runtime_error when the memory stream cannot be made.
  PrintedText();
  ~PrintedText();
  PrintedText(const PrintedText&) = delete;
  PrintedText& operator=(const PrintedText&) = delete;

  std::FILE* stream() const { return file; }
  std::string text();

 private:
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file;
};

}  // namespace consultation
