/*
 * Sends each message to a file, the platform's log and the console, as the bits of one mask word
 * choose. print drops unwanted levels without locking, then takes logLock, creates the shared
 * logger if needed and lets it write. The private members that touch the file or its name rely on
 * that lock being held. The logger's own troubles go through report, straight to the platform's
 * log, because print would wait for the lock its caller already holds. The file is opened by the
 * first message that needs it and replaced after a set number of lines.
 */
#include "ZenLog.h"

#include "ZenHelpers.h"
#include "ZenPlatform.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

constexpr size_t kMessageBufferSize = 1024;
constexpr size_t kKeptFiles = 10;

// Process-wide settings: they exist before the logger object and survive it.
std::atomic<uint32_t> mask{0x7A};
// Atomic because setMaxLines changes it without the lock; the folder names below are strings and
// are touched only with the lock held.
std::atomic<int32_t> maxLines{10000};
std::string relativeDirectory;
std::string directory;
bool useColours = false;
ZenLog* sharedLog = nullptr;

// Serialises every write, and the creation and destruction of the logger, so that a message logged on one
// thread never meets a logger being destroyed on another.
std::mutex& logLock() {
  // Made on first use, so code that logs while other static objects are being constructed finds it
  // ready.
  static std::mutex lock;
  return lock;
}

// The data folder with its trailing "/", looked up once.
const std::string& dataDirectoryWithSeparator() {
  static const std::string folder = getDataDirectory() + pathSeparator();
  return folder;
}

bool terminalHasColours() {
  const char* term = std::getenv("TERM");
  std::string name = toLower(term ? term : "");
  // Matches part of the name, so "xterm-256color" counts; an unset TERM gives no colours.
  return name.find("xterm") != std::string::npos || name.find("linux") != std::string::npos;
}

const char* colourOf(int level) {
  switch (level) {
    case ZEN_LOG_TRACE: return "\33[0;36m";
    case ZEN_LOG_WARNING: return "\33[0;33m";
    case ZEN_LOG_ERROR: return "\33[1;31m";
    case ZEN_LOG_DEBUG: return "\33[1;34m";
    default: return nullptr;
  }
}

// "[time] ", the stamp of every file and console line.
std::string linePrefix() {
  std::string prefix = "[";
  prefix.append(localTimeString(false)).append("] ");
  return prefix;
}

}  // namespace

ZenLog* ZenLog::instanceLocked() {
  // The caller must hold logLock, or two threads could each create a logger.
  if (!sharedLog) sharedLog = new ZenLog();
  return sharedLog;
}

ZenLog::ZenLog() {
  useColours = terminalHasColours();
  unsigned char random[8];
  // If this fails the session ID stays empty, and open and close leave out their session lines.
  if (RAND_bytes(random, sizeof random) == 1)
    sessionId = hexEncode(random, sizeof random);
  else
    report(ZEN_LOG_ERROR, __FILE__, __func__, __LINE__, "Error setting random session ID");
  updateFilename();
}

ZenLog::~ZenLog() { close(); }

ZenLog* ZenLog::getInstance() {
  std::lock_guard<std::mutex> guard(logLock());
  return instanceLocked();
}

void ZenLog::destroyInstance() {
  std::lock_guard<std::mutex> guard(logLock());
  // Pointers from getInstance are dead after this. A later message creates a new logger with a new
  // session ID; mask and folders carry over.
  delete sharedLog;
  sharedLog = nullptr;
}

void ZenLog::print(int level, const char*, const char*, int, const char* format, ...) {
  // Tested before the lock, so a message of a masked level costs neither waiting nor formatting.
  if ((mask.load(std::memory_order_relaxed) & static_cast<uint32_t>(level)) == 0) return;
  std::lock_guard<std::mutex> guard(logLock());
  va_list arguments;
  va_start(arguments, format);
  instanceLocked()->write(level, format, arguments);
  va_end(arguments);
}

void ZenLog::report(int level, const char* file, const char* function, int line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  platformLog(level, file, function, line, format, arguments);
  va_end(arguments);
}

void ZenLog::setRelativeDirectory(const std::string& folder) {
  std::lock_guard<std::mutex> guard(logLock());
  relativeDirectory = folder;
  // Changes the name only: a file that is already open stays in use until it is closed.
  instanceLocked()->updateFilename();
}

void ZenLog::setDirectory(const std::string& folder) {
  std::lock_guard<std::mutex> guard(logLock());
  directory = folder;
  instanceLocked()->updateFilename();
}

void ZenLog::setMask(uint32_t word) {
  std::lock_guard<std::mutex> guard(logLock());
  // Bits 3 to 6 are forced on and bit 7 off; the rest are the caller's. 0 gives 0x78 and 0xFF
  // gives 0x7F.
  mask = (word & ~0xF8u) | 0x78u;
  instanceLocked()->updateFilename();
}

uint32_t ZenLog::getMask() { return mask; }

void ZenLog::setDebug(bool enabled) {
  if (enabled)
    mask |= static_cast<uint32_t>(ZEN_LOG_DEBUG);
  else
    mask &= ~static_cast<uint32_t>(ZEN_LOG_DEBUG);
}

void ZenLog::setMaxLines(int32_t lines) { maxLines = lines; }

std::string ZenLog::getFileName() const {
  std::lock_guard<std::mutex> guard(logLock());
  return fileName;
}

std::string ZenLog::getSessionId() const { return sessionId; }

void ZenLog::updateFilename() {
  // The relative folder also names the file: "app" without a directory gives app/app_<time>.log
  // under the data folder. With neither set, log_<time>.log goes to the working directory.
  const std::string prefix = relativeDirectory.empty() ? "log" : relativeDirectory;
  std::string folder;
  if (!directory.empty())
    folder = directory + pathSeparator();
  else if (!relativeDirectory.empty())
    folder = dataDirectoryWithSeparator() + relativeDirectory + pathSeparator();

  fileName = folder + prefix + "_" + localTimeString(true) + ".log";

  if (folder.empty()) return;
  std::error_code error;
  // A failed check falls through to the creation, whose own error is then reported.
  if (std::filesystem::exists(folder, error) && !error) return;
  std::filesystem::create_directories(folder, error);
  if (error)
    report(ZEN_LOG_ERROR, __FILE__, __func__, __LINE__, "Unable to create directory %s (%s)", folder.c_str(),
           error.message().c_str());
}

void ZenLog::write(int level, const char* format, va_list arguments) {
  const std::string prefix = linePrefix();
  // Read once, so a file sink switched off by a failed open does not affect this message's other
  // sinks.
  const uint32_t sinks = mask;
  // Each sink consumes its own copy of the arguments.
  if (sinks & ZEN_LOG_TO_FILE) {
    va_list copy;
    va_copy(copy, arguments);
    writeToFile(prefix, format, copy);
    va_end(copy);
  }
  if (sinks & ZEN_LOG_TO_PLATFORM) {
    va_list copy;
    va_copy(copy, arguments);
    platformLog(level, nullptr, nullptr, 0, format, copy);
    va_end(copy);
  }
  if (sinks & ZEN_LOG_TO_CONSOLE) {
    va_list copy;
    va_copy(copy, arguments);
    writeToConsole(level, prefix, format, copy);
    va_end(copy);
  }
}

void ZenLog::writeToFile(const std::string& prefix, const char* format, va_list arguments) {
  char buffer[kMessageBufferSize];
  // Cuts the message to 1023 characters; the console path prints it in full.
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  const std::string message = buffer;

  // Compared without the time stamp, which would make every line differ. Five equal messages in a
  // row leave one line and later "repeated 4 times".
  if (file && message == lastMessage) {
    ++repeatCount;
    return;
  }
  // Must come before the repeat line, which writes to the file without checking it.
  if (!open()) return;

  if (repeatCount > 0) {
    // Written before lastMessage is replaced, as it quotes the old text.
    writeRepeatLine(prefix);
    ++lineCount;
  }
  lastMessage = message;
  std::fprintf(file, "%s%s\n", prefix.c_str(), message.c_str());
  std::fflush(file);

  // Compares the count from before this line: with a limit of 3, the fourth counted line is still
  // written and then closes the file. Repeat lines count too.
  if (lineCount++ >= maxLines) {
    lineCount = 0;
    close();
    updateFilename();
  }
}

void ZenLog::writeRepeatLine(const std::string& prefix) {
  std::fprintf(file, "%sMessage \"%s\" repeated %d times\n", prefix.c_str(), lastMessage.c_str(), repeatCount);
  repeatCount = 0;
}

void ZenLog::writeToConsole(int level, const std::string& prefix, const char* format, va_list arguments) {
  const char* colour = useColours ? colourOf(level) : nullptr;
  std::fputs(prefix.c_str(), stdout);
  if (colour) std::fputs(colour, stdout);
  std::vprintf(format, arguments);
  if (colour) std::fputs("\33[0m", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool ZenLog::open() {
  if (file) return true;

  const std::string folder = parentDirectory(fileName);
  // Runs before the new file exists, so ten old files and the new one may remain. The working
  // directory is not pruned, as its file name has no folder part.
  if (!folder.empty()) pruneOldFiles(folder, relativeDirectory.empty() ? "log" : relativeDirectory);

  // Appending keeps what is there when the same name comes up twice within one second.
  file = openFile(fileName, "a");
  if (!file) {
    report(ZEN_LOG_ERROR, __FILE__, __func__, __LINE__, "Unable to create file %s", fileName.c_str());
    // Stops later messages from retrying and reporting the same failure each time.
    mask &= ~ZEN_LOG_TO_FILE;
    return false;
  }
  if (!sessionId.empty()) std::fprintf(file, "--- Starting session %s ---\n", sessionId.c_str());
  return true;
}

void ZenLog::pruneOldFiles(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> entries;
  listDirectory(folder, entries);
  // A cheap early exit, as the entries include "." and ".." and unrelated files; the count that
  // matters is taken below.
  if (entries.size() <= kKeptFiles) return;

  std::vector<std::string> logFiles;
  const std::string pattern = prefix + "_*.log";
  for (const std::string& entry : entries)
    if (wildcardMatch(entry, pattern)) logFiles.push_back(entry);
  if (logFiles.size() <= kKeptFiles) return;

  // The time stamp runs from year to second, so text order is age order. With 13 files the first
  // three go; the check above keeps the subtraction from wrapping.
  std::sort(logFiles.begin(), logFiles.end());
  for (size_t i = 0; i < logFiles.size() - kKeptFiles; ++i) {
    const std::string path = folder + pathSeparator() + logFiles[i];
    if (!removeFile(path)) report(ZEN_LOG_ERROR, __FILE__, __func__, __LINE__, "Unable to delete file %s", path.c_str());
  }
}

void ZenLog::close() {
  if (!file) return;
  // Repeats counted since the last line would otherwise be lost with the file.
  if (repeatCount > 0) writeRepeatLine(linePrefix());
  if (!sessionId.empty()) std::fprintf(file, "--- Ending session %s ---\n", sessionId.c_str());
  std::fclose(file);
  file = nullptr;
  lastMessage.clear();
  repeatCount = 0;
}
