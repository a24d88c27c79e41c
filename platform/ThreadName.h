#pragma once

#include <string>

namespace platform {

// Names the calling thread for the system's tools; Linux keeps the first 15 bytes of the name.
void nameCurrentThread(const std::string& name);

// The name the system holds for the calling thread.
std::string currentThreadName();

}  // namespace platform
