#pragma once

#include <string>

// The per-user folder where an application keeps its data.
namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share, unless an override is set. Empty when none can be found.
std::string applicationSupportDirectory();

// Replaces the folder returned above (tests, embedding programs); an empty path removes the override.
void setApplicationSupportDirectory(const std::string& path);

}  // namespace platform
