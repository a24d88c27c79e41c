// The PDF renderer helper: opens one received document and renders its pages on request, in a process of its own
// so that the program that started it can bound the time and memory any page takes by ending it.
// Usage: pdf_page_helper <parent's process id> <CPU seconds> <bytes of memory beyond its start>; its standard input
// and output are one socket connected to that program, and the document is the file open at descriptor 3: the helper
// opens no path. An allocation past its memory ends it at once with kOutOfMemoryStatus (OutOfMemoryExit.cpp).
#include "PdfHelperMessages.h"
#include "PdfPageRenderer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using namespace platform;
using namespace platform::pdf_helper;

bool readAll(void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(STDIN_FILENO, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// A program gone makes the write fail rather than raise SIGPIPE, which would read as a fault of the helper's own.
bool writeAll(const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = send(STDOUT_FILENO, at, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool parse(std::string_view text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The address space mapped so far, from the kernel's count of pages.
uint64_t mappedBytes() {
  unsigned long long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The memory bound counts from what the program maps at its start: a sanitizer maps terabytes of address space
// before main, which a bound on the whole would refuse.
bool limitResources(uint64_t cpuSeconds, uint64_t memory) {
  const rlimit cpu{cpuSeconds, cpuSeconds};
  const uint64_t mapped = mappedBytes();
  const rlimit addressSpace{mapped + memory, mapped + memory};
  return mapped > 0 && setrlimit(RLIMIT_CPU, &cpu) == 0 && setrlimit(RLIMIT_AS, &addressSpace) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the program that started it, even one killed outright. The signal comes when the starting thread
  // ends; a parent gone before it was asked for has left this process to another, which the check finds.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Nothing of the starting program's but the socket, the error output and the document.
  close_range(kDocumentDescriptor + 1, ~0U, 0);
  uint64_t parent = 0;
  uint64_t cpuSeconds = 0;
  uint64_t memory = 0;
  if (argc != 4 || !parse(argv[1], parent) || !parse(argv[2], cpuSeconds) || !parse(argv[3], memory) ||
      cpuSeconds == 0) {
    std::fprintf(stderr, "usage: %s <parent's process id> <CPU seconds> <bytes of memory> 3< <file>\n", argv[0]);
    return 2;
  }
  if (parent != static_cast<uint64_t>(getppid())) return 3;
  if (!limitResources(cpuSeconds, memory)) {
    std::fprintf(stderr, "%s: the resource limits could not be set: %s\n", argv[0], std::strerror(errno));
    return 1;
  }
  PdfPageRenderer renderer;
  if (!renderer.open(kDocumentDescriptor)) {
    const OpenReply refused{};
    writeAll(&refused, sizeof refused);
    return 1;
  }
  const OpenReply opened{1, renderer.pagesCount(), std::min(renderer.pagesCount(), kMaximumPageSizes)};
  if (!writeAll(&opened, sizeof opened)) return 1;
  for (int page = 1; page <= opened.sizesSent; ++page) {
    const PdfPageBoxes boxes = renderer.boxes(page);
    if (!writeAll(&boxes, sizeof boxes)) return 1;
  }
  RenderRequest request;
  while (readAll(&request, sizeof request)) {
    const PdfRendering rendering = renderer.render(request.page, request.rotation, request.resolution,
                                                   std::chrono::microseconds(request.budgetMicroseconds));
    const RenderReply reply{rendering.status, rendering.width, rendering.height, rendering.rowSize};
    if (!writeAll(&reply, sizeof reply)) return 1;
    if (rendering.status == PdfRenderStatus::kRendered && !writeAll(rendering.data.data(), rendering.data.size())) {
      return 1;
    }
  }
  return 0;
}
