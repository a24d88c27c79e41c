#include "MadeFolders.h"

#include <unistd.h>

namespace fs = std::filesystem;

MadeFolders::~MadeFolders() {
  // Children first, each only while empty: a folder something was put into stays, and so do its parents.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
}

bool MadeFolders::make(const fs::path& folder, platform::fileops::FileError& error) {
  std::vector<fs::path> missing;
  for (fs::path at = folder.has_filename() ? folder : folder.parent_path(); !at.empty(); at = at.parent_path()) {
    // There, or not to be told: not this call's to make.
    std::error_code ignored;
    if (fs::symlink_status(at, ignored).type() != fs::file_type::not_found) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  // One level at a time, so that a level another process makes meanwhile is known as its own.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    std::error_code failed;
    if (fs::create_directory(*level, failed)) {
      made.push_back(*level);
    } else if (failed) {
      break;
    }
  }
  // Says why a level could not be made, and makes nothing when every level is there.
  return platform::fileops::createFolder(folder, &error);
}
