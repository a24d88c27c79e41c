#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The application's folders. Each comes from its command-line option, else from its environment variable, else
// from the desktop's defaults:
//   data (application support)  --data-root    VISIO_DATA_ROOT    $XDG_DATA_HOME, else ~/.local/share
//   configuration               --config-root  VISIO_CONFIG_ROOT  $XDG_CONFIG_HOME/<bundle id>, else
//                                                                  ~/.config/<bundle id>
//   resources                   --resources    VISIO_RESOURCES    the folder "resources" beside the program
//   trusted CA file             --ca-file      VISIO_CA_FILE      none (the system's roots only)
namespace platform {

// Reads the folder and file options, as "--name value" or "--name=value", from the program's arguments; other
// arguments are left to the program.
void readPathOptions(const std::vector<std::string>& arguments);

std::filesystem::path configurationDirectory();
std::filesystem::path resourcesDirectory();
// A file of CA certificates (PEM) that web requests trust besides the system's roots; empty for none.
std::filesystem::path trustedCaFile();

// The resource file "<name>.<type>" (just the name when the type is empty) in the folder of the resources, or
// in the resources themselves when the folder is empty; none when there is no such file.
std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& folder = "");

// The application's identifier: the program's file name unless the application sets one.
std::string bundleIdentifier();
void setBundleIdentifier(const std::string& identifier);

}  // namespace platform
