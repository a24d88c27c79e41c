#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Small stateless helpers over strings, the clock and the file system, shared by every layer.

// printf into a string of at most (format length + 2046) characters; longer output is cut.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

std::string uintToString(uint32_t value);

// Two lower-case hexadecimal digits per byte, no separator.
std::string hexEncode(const void* bytes, size_t count);

// Base-10 parse as strtol does; false with value 0 on a syntax or 32-bit range error. Trailing text is ignored.
bool toInt(const std::string& text, int32_t& value);

// ASCII-only case changes; other bytes are kept.
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);

// Removes leading and trailing spaces, tabs, carriage returns and line feeds.
void trim(std::string& text);

// Cuts at every occurrence of a non-empty separator; empty parts are kept unless dropEmpty is set.
void split(const std::string& text, const std::string& separator, std::vector<std::string>& parts,
           bool dropEmpty);

// Appends the runs of characters that are not delimiters; never produces an empty token.
void tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters);

// 0: ASCII only (or empty); 1: valid UTF-8 with at least one multi-byte sequence; 2: not UTF-8.
int detectUtf8(const std::string& text);

std::string errorText(int errorNumber);

// The version word of the linked OpenSSL, e.g. "3.0.19".
std::string openSSLVersion();

// Local time as "%Y-%m-%d_%H.%M.%S" (file names) or "%Y-%m-%d %H:%M:%S"; empty on failure.
std::string localTimeString(bool forFileName);

int64_t monotonicMilliseconds();

FILE* openFile(const std::string& path, const std::string& mode);
bool fileExists(const std::string& path);
bool removeFile(const std::string& path);

// Appends every entry of a folder ("." and ".." included) in the system's order.
bool listDirectory(const std::string& folder, std::vector<std::string>& entries);

// The text before the last "/", or empty.
std::string parentDirectory(const std::string& path);
std::string pathSeparator();

// Shell-like match where "*" is any run of bytes and "?" any one byte.
bool wildcardMatch(const std::string& name, const std::string& pattern);
