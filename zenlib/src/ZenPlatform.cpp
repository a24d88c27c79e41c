/*
 * Passes log text, formatted in a stack buffer, and the request for the data folder on to the
 * platform layer.
 */
#include "ZenPlatform.h"

#include "DataDirectory.h"
#include "PlatformLog.h"

#include <cstdio>

void platformLog(int, const char*, const char*, int, const char* format, va_list arguments) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  buffer[sizeof buffer - 1] = '\0';
  platform::writeLog(buffer);
}

std::string getDataDirectory() { return platform::applicationSupportDirectory(); }
