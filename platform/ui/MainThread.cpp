/*
 * Checks the calling thread against the main loop and throws when they differ.
 */
#include "MainThread.h"

#include "MainLoop.h"

#include <string>

namespace ui {

void requireMainThread(const char* operation) {
  if (!platform::mainLoop().isMainThread()) {
    throw WrongThreadError(std::string(operation) + " called off the main thread");
  }
}

}  // namespace ui
