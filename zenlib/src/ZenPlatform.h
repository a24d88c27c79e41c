#pragma once

#include <cstdarg>
#include <string>

// The core library's bridge to the platform layer: the system log and the per-user data folder.

// Formats into 1024 bytes (longer text is cut) and hands the text to the system log.
// Level, file, function and line are accepted for the logger's signature and not written.
void platformLog(int level, const char* file, const char* function, int line, const char* format,
                 va_list arguments) __attribute__((format(printf, 5, 0)));

// The per-user application-support folder, as UTF-8; empty when the platform has none.
std::string getDataDirectory();
