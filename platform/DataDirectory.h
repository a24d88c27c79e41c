#pragma once

#include <string>

// The per-user folder where an application keeps its data.
namespace platform {

// The override (the --data-root option), else $VISIO_DATA_ROOT, else $XDG_DATA_HOME, else $HOME/.local/share.
// Empty when none can be found.
std::string applicationSupportDirectory();

// Replaces the folder returned above (tests, embedding programs); an empty path removes the override.
void setApplicationSupportDirectory(const std::string& path);

}  // namespace platform
