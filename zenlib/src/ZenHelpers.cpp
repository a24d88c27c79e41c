/*
 * Free helper functions for text, UTF-8 checks, clocks and files. None keeps state between calls,
 * and failed conversions and file calls are reported through the return value. The pieces build on
 * each other in a few places: formatString hands its arguments to formatStringV, and wildcardMatch
 * runs the recursive matchFrom on the whole strings.
 */
#include "ZenHelpers.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kPathSeparator = "/";

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Matches `name` against `pattern` from their starts; see wildcardMatch.
bool matchFrom(const char* name, const char* pattern) {
  while (*pattern) {
    // The name is used up, so the rest of the pattern may only be one final star: "ab" matches
    // "ab*" but not "abc".
    if (!*name) return pattern[0] == '*' && pattern[1] == '\0';
    if (*pattern == '*') {
      if (pattern[1] == '\0') return true;
      const char* run = pattern + 1;
      size_t runLength = std::strcspn(run, "*?");
      if (runLength == 0) return false;
      std::string literal(run, runLength);
      // Each occurrence of the literal is tried, as an early one may leave a tail that fails: for
      // "a.txt.txt" against "*.txt" the first ".txt" leaves text over, the second matches.
      for (const char* found = std::strstr(name, literal.c_str()); found;
           found = std::strstr(found + 1, literal.c_str())) {
        if (matchFrom(found + runLength, run + runLength)) return true;
      }
      return false;
    }
    if (*pattern != *name && *pattern != '?') return false;
    ++pattern;
    ++name;
  }
  return *name == '\0';
}

}  // namespace

std::string formatStringV(const char* format, va_list arguments) {
  // Text beyond the buffer is cut without notice. One byte goes to the terminator, so the format
  // "%s" (2 + 2047) yields at most 2048 characters.
  const size_t offered = std::strlen(format) + 2047;
  std::unique_ptr<char[]> buffer(new char[offered + 1]);
  int written = std::vsnprintf(buffer.get(), offered, format, arguments);
  // After a formatting error the buffer content cannot be relied on, so the result becomes empty.
  if (written < 0) buffer[0] = '\0';
  buffer[offered] = '\0';
  return std::string(buffer.get());
}

std::string formatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = formatStringV(format, arguments);
  va_end(arguments);
  return text;
}

std::string uintToString(uint32_t value) { return formatString("%u", value); }

std::string hexEncode(const void* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0F]);
  }
  return text;
}

bool toInt(const std::string& text, int32_t& value) {
  // strtol does not reset errno on success, so an older error would look like a failed parse.
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  // long can be wider than 32 bits, so 3000000000 may parse without an error and needs the range
  // check. An end still at the start means no digits were found; text after the digits is
  // accepted, so "12abc" gives 12.
  if (errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX || end == text.c_str()) {
    value = 0;
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters stay
// intact.
std::string toLower(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

std::string toUpper(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

void trim(std::string& text) {
  size_t first = 0;
  while (first < text.size() && isTrimmed(text[first])) ++first;
  // Stops at first, so text made of blanks alone ends up empty instead of giving a negative
  // length.
  size_t last = text.size();
  while (last > first && isTrimmed(text[last - 1])) --last;
  text = text.substr(first, last - first);
}

void split(const std::string& text, const std::string& separator, std::vector<std::string>& parts,
           bool dropEmpty) {
  parts.clear();
  size_t position = 0;
  while (true) {
    // An empty separator would be found at the same position forever, so it yields the whole text
    // as one part. With "," the text "a,,b" gives "a", "" and "b", or just "a" and "b" when empty
    // parts are dropped.
    size_t found = separator.empty() ? std::string::npos : text.find(separator, position);
    std::string part = text.substr(position, found == std::string::npos ? std::string::npos : found - position);
    if (!(dropEmpty && part.empty())) parts.push_back(part);
    if (found == std::string::npos) return;
    position = found + separator.size();
  }
}

// Appends to tokens without clearing them, unlike split. Each character of delimiters separates by
// itself and a run of them counts as one gap, so no token is empty.
void tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters) {
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    size_t end = text.find_first_of(delimiters, start);
    tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return;
    start = text.find_first_not_of(delimiters, end);
  }
}

// Returns 0 for pure ASCII, 1 for well-formed multi-byte text and 2 for a broken sequence. Only
// the bit patterns are checked, including the old 5- and 6-byte forms, so overlong encodings also
// give 1.
int detectUtf8(const std::string& text) {
  bool multiByte = false;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t continuation;
    if ((lead & 0xE0) == 0xC0) continuation = 1;
    else if ((lead & 0xF0) == 0xE0) continuation = 2;
    else if ((lead & 0xF8) == 0xF0) continuation = 3;
    else if ((lead & 0xFC) == 0xF8) continuation = 4;
    else if ((lead & 0xFE) == 0xFC) continuation = 5;
    else return 2;
    // Checked before the loop so that a sequence cut off by the end of the text is not read past
    // it.
    if (text.size() - i - 1 < continuation) return 2;
    for (size_t k = 1; k <= continuation; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 2;
    multiByte = true;
    i += continuation + 1;
  }
  return multiByte ? 1 : 0;
}

std::string errorText(int errorNumber) { return std::strerror(errorNumber); }

std::string openSSLVersion() {
  std::string text = OpenSSL_version(OPENSSL_VERSION);
  size_t first = text.find(' ');
  if (first == std::string::npos) return text;
  size_t second = text.find(' ', first + 1);
  if (second == std::string::npos) return text;
  // Keeps the word between the first two spaces, which holds the version number; text with fewer
  // spaces is returned whole above.
  return text.substr(first + 1, second - first - 1);
}

std::string localTimeString(bool forFileName) {
  time_t now = time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) return "";
  char buffer[32];
  // With a four-digit year both forms take 19 characters, well within the buffer. The file name
  // form avoids spaces and colons.
  size_t length = std::strftime(buffer, sizeof buffer, forFileName ? "%Y-%m-%d_%H.%M.%S" : "%Y-%m-%d %H:%M:%S",
                                &local);
  return std::string(buffer, length);
}

int64_t monotonicMilliseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before multiplying, so a 32-bit time_t cannot overflow. 2 s and
  // 345678901 ns give 2345.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

FILE* openFile(const std::string& path, const std::string& mode) { return std::fopen(path.c_str(), mode.c_str()); }

bool fileExists(const std::string& path) {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0;
}

bool removeFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

// Appends to entries in the order the system returns them, with "." and ".." among them.
bool listDirectory(const std::string& folder, std::vector<std::string>& entries) {
  if (folder.empty()) return false;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return false;
  while (struct dirent* entry = readdir(directory)) entries.emplace_back(entry->d_name);
  closedir(directory);
  return true;
}

// Cuts at the last separator, so "a/b/c" gives "a/b" and "a/b/" gives "a/b" too.
std::string parentDirectory(const std::string& path) {
  size_t last = path.rfind(kPathSeparator);
  return last == std::string::npos ? "" : path.substr(0, last);
}

std::string pathSeparator() { return kPathSeparator; }

bool wildcardMatch(const std::string& name, const std::string& pattern) {
  return matchFrom(name.c_str(), pattern.c_str());
}
