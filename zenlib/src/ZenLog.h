#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// Log levels: one bit each, a message carries exactly one.
constexpr int ZEN_LOG_TRACE = 8;
constexpr int ZEN_LOG_WARNING = 16;
constexpr int ZEN_LOG_ERROR = 32;
constexpr int ZEN_LOG_INFO = 64;
constexpr int ZEN_LOG_DEBUG = 128;

// Sinks, in the low bits of the mask.
constexpr uint32_t ZEN_LOG_TO_FILE = 1;
constexpr uint32_t ZEN_LOG_TO_PLATFORM = 2;
constexpr uint32_t ZEN_LOG_TO_CONSOLE = 4;

#define ZENLOG(level, ...) ZenLog::print((level), __FILE__, __func__, __LINE__, __VA_ARGS__)

// The process-wide logger: a rotating file, the platform log and a coloured console, chosen by a mask word
// that also enables levels. Settings are process-wide and outlive the logger object.
class ZenLog {
 public:
  static ZenLog* getInstance();
  static void destroyInstance();

  // Writes the message to the enabled sinks when the mask has the level's bit.
  static void print(int level, const char* file, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  // Straight to the platform log, whatever the mask; the logger's own errors go here.
  static void report(int level, const char* file, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  // A folder below the data folder, also used as the file-name prefix.
  static void setRelativeDirectory(const std::string& folder);
  // An absolute folder that takes precedence over the relative one.
  static void setDirectory(const std::string& folder);
  // Keeps the sink bits (and bits above 7) of the word, enables levels 8 to 64 and disables debug.
  static void setMask(uint32_t word);
  static uint32_t getMask();
  static void setDebug(bool enabled);
  // Lines after which the file is rotated (10000 unless changed, e.g. by tests).
  static void setMaxLines(int32_t lines);

  // Full path of the file that is open, or that the next message opens.
  std::string getFileName() const;
  std::string getSessionId() const;

  ZenLog(const ZenLog&) = delete;
  ZenLog& operator=(const ZenLog&) = delete;

 private:
  ZenLog();
  ~ZenLog();

  // The singleton, created if needed; the caller holds the log lock.
  static ZenLog* instanceLocked();

  void updateFilename();
  void write(int level, const char* format, va_list arguments) __attribute__((format(printf, 3, 0)));
  void writeToFile(const std::string& prefix, const char* format, va_list arguments)
      __attribute__((format(printf, 3, 0)));
  void writeToConsole(int level, const std::string& prefix, const char* format, va_list arguments)
      __attribute__((format(printf, 4, 0)));
  bool open();
  void pruneOldFiles(const std::string& folder, const std::string& prefix);
  void close();
  void writeRepeatLine(const std::string& prefix);

  FILE* file = nullptr;
  std::string fileName;
  int32_t lineCount = 0;
  std::string lastMessage;
  int32_t repeatCount = 0;
  std::string sessionId;
};
