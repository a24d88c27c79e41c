#include "CrashHandler.h"

#include "Helpers.h"
#include "ZenLog.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace {

constexpr int kHandledSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
constexpr int kMostStackFrames = 4096;
constexpr int kStandardError = 2;
constexpr char kLogBatchMarker[] = "logs.txt";

std::atomic<int32_t> crashCount{0};

// What the signal side needs, set by install before any handler can run.
struct PreparedCrash {
  char batchRoot[PATH_MAX] = {};
  char logPath[PATH_MAX] = {};
  // The file name within logPath; none without a log file.
  const char* logName = nullptr;
  // The newest log opened for appending, for the lines the signal side writes by hand; -1 for none.
  int logDescriptor = -1;
};
PreparedCrash prepared;

// A path assembled without allocating; it stops growing (and is unusable) once it would not fit.
class FixedPath {
 public:
  FixedPath& append(const char* part) {
    while (fits && *part) {
      if (length + 1 >= sizeof text) {
        fits = false;
        break;
      }
      text[length++] = *part++;
    }
    text[length] = '\0';
    return *this;
  }

  FixedPath& appendNumber(unsigned long long value) {
    char digits[24];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char reversed[24];
    for (size_t at = 0; at < count; ++at) reversed[at] = digits[count - 1 - at];
    reversed[count] = '\0';
    return append(reversed);
  }

  bool usable() const { return fits; }
  char* data() { return text; }
  const char* c_str() const { return text; }

 private:
  char text[PATH_MAX] = {};
  size_t length = 0;
  bool fits = true;
};

void writeAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// A line of the signal side to both sinks the logger uses: the log file and the platform log (standard error).
void writeCrashLine(const char* line) {
  const size_t size = std::strlen(line);
  if (prepared.logDescriptor >= 0) writeAll(prepared.logDescriptor, line, size);
  writeAll(kStandardError, line, size);
}

void writeStackTraceByHand() {
  void* frames[kMostStackFrames];
  const int count = backtrace(frames, kMostStackFrames);
  writeCrashLine("Stack Trace:\n");
  if (prepared.logDescriptor >= 0) backtrace_symbols_fd(frames, count, prepared.logDescriptor);
  backtrace_symbols_fd(frames, count, kStandardError);
}

// Every missing folder of the path, as mkdir -p; failures are left to the writes that follow.
void makeFolders(char* path) {
  for (char* at = path + 1; *at; ++at) {
    if (*at != '/') continue;
    *at = '\0';
    mkdir(path, 0777);
    *at = '/';
  }
  mkdir(path, 0777);
}

void copyFile(int source, const char* to) {
  const int target = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (target < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    writeAll(target, buffer, static_cast<size_t>(got));
  }
  close(target);
}

// The batch folder "<batch root>/<milliseconds since 1970>" with the newest log and the empty marker that makes it
// a log batch. A log that is gone by now files nothing; other errors are ignored, as the process is dying.
void fileLogBatch() {
  const int source = open(prepared.logPath, O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto milliseconds =
      static_cast<unsigned long long>(now.tv_sec) * 1000 + static_cast<unsigned long long>(now.tv_nsec) / 1000000;
  FixedPath folder;
  folder.append(prepared.batchRoot).append("/").appendNumber(milliseconds);
  FixedPath copy;
  copy.append(folder.c_str()).append("/").append(prepared.logName);
  FixedPath marker;
  marker.append(folder.c_str()).append("/").append(kLogBatchMarker);
  if (folder.usable() && copy.usable() && marker.usable()) {
    makeFolders(folder.data());
    copyFile(source, copy.c_str());
    // An empty file is whole from its creation: nothing to write, so nothing to rename into place.
    const int descriptor = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor >= 0) close(descriptor);
  }
  close(source);
}

bool copyInto(char (&target)[PATH_MAX], const std::string& text) {
  if (text.size() >= PATH_MAX) return false;
  std::memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

void prepare() {
  prepared.logName = nullptr;
  if (prepared.logDescriptor >= 0) close(prepared.logDescriptor);
  prepared.logDescriptor = -1;
  const std::optional<std::string> newest = getNewestLogFile();
  if (!newest || !copyInto(prepared.batchRoot, getBatchFolder()) || !copyInto(prepared.logPath, *newest)) return;
  const char* slash = std::strrchr(prepared.logPath, '/');
  prepared.logName = slash ? slash + 1 : prepared.logPath;
  prepared.logDescriptor = open(prepared.logPath, O_WRONLY | O_APPEND | O_CLOEXEC);
}

void setAction(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

}  // namespace

void CrashHandler::ignoreBrokenPipes() { setAction(SIGPIPE, SIG_IGN); }

void CrashHandler::install() {
  prepare();
  // The first backtrace loads the unwinder, which allocates: done here, never first inside a handler.
  void* frame[1];
  backtrace(frame, 1);
  std::set_terminate(handleException);
  for (const int sig : kHandledSignals) setAction(sig, signalHandler);
}

bool CrashHandler::countCrash() { return crashCount.fetch_add(1) + 1 <= kMostHandledCrashes; }

void CrashHandler::signalHandler(int sig) {
  const int savedErrno = errno;
  FixedPath line;
  line.append("Crash Signal: ").appendNumber(static_cast<unsigned long long>(sig)).append("\n");
  writeCrashLine(line.c_str());
  writeStackTraceByHand();
  if (countCrash()) handleCrash(sig);
  errno = savedErrno;
}

void CrashHandler::handleException() {
  const std::exception_ptr current = std::current_exception();
  // Terminate without an exception in flight: the abort handler reports it as a signal.
  if (!current) std::abort();
  std::string reason = "unknown exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
  }
  ZENLOG(ZEN_LOG_ERROR, "Crash Exception: %s", reason.c_str());
  logStackTrace();
  if (countCrash()) handleCrash(0);
  std::abort();
}

void CrashHandler::handleCrash(int sig) {
  if (prepared.logName) fileLogBatch();
  for (const int handled : kHandledSignals) setAction(handled, SIG_DFL);
  if (sig != 0) kill(getpid(), sig);
}

void CrashHandler::logStackTrace() {
  void* frames[kMostStackFrames];
  const int count = backtrace(frames, kMostStackFrames);
  char** symbols = backtrace_symbols(frames, count);
  if (!symbols) {
    ZENLOG(ZEN_LOG_ERROR, "backtrace_symbols() returned NULL");
    return;
  }
  ZENLOG(ZEN_LOG_ERROR, "Stack Trace:");
  for (int at = 0; at < count; ++at) ZENLOG(ZEN_LOG_ERROR, "- %s", symbols[at]);
  std::free(symbols);
}
