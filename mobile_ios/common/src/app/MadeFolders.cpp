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
    std::error_code unreadable;
    if (fs::exists(fs::symlink_status(at, unreadable)) || unreadable) break;
    outermost = at;
    if (at == at.parent_path()) break;
  }
  const bool done = platform::fileops::createFolder(folder, &error);
  if (!outermost.empty()) made.push_back(outermost);
  return done;
}
