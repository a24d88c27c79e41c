/*
 * Collects printed text in a growing memory stream and hands it out as a string.
 */
#include "PrintedText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace consultation {

PrintedText::PrintedText() : file(open_memstream(&buffer, &size)) {
  if (!file) throw std::runtime_error(std::string("cannot hold the summary: ") + std::strerror(errno));
}

PrintedText::~PrintedText() {
  if (file) std::fclose(file);
  std::free(buffer);
}

std::string PrintedText::text() {
  // The flush brings buffer and size up to date.
  std::fflush(file);
  return std::string(buffer, size);
}

}  // namespace consultation
