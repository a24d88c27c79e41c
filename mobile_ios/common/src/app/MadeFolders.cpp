#include "MadeFolders.h"

namespace fs = std::filesystem;

MadeFolders::~MadeFolders() {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  }
}

bool MadeFolders::make(const fs::path& folder, platform::fileops::FileError& error) {
  // The outermost missing folder is the one this call makes; whatever fails below it, it holds only what was made.
  fs::path outermost;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    // There, or not to be told: not this call's to make.
    std::error_code ignored;
    if (fs::symlink_status(at, ignored).type() != fs::file_type::not_found) break;
    outermost = at;
    if (at == at.parent_path()) break;
  }
  const bool done = platform::fileops::createFolder(folder, &error);
  if (!outermost.empty()) made.push_back(outermost);
  return done;
}
