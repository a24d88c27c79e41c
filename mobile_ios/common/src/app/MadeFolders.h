#pragma once

#include "FileOps.h"

#include <filesystem>
#include <vector>

// The folders a start makes, removed again unless the start goes on: a refused start leaves nothing it made, and
// removes nothing else, not even what another process put into a folder it made.
class MadeFolders {
 public:
  MadeFolders() = default;
  ~MadeFolders();
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;

  // Makes the folder with its missing parents; false, with the error, when it cannot.
  bool make(const std::filesystem::path& folder, platform::fileops::FileError& error);
  // The start goes on: what it made stays.
  void keep() { made.clear(); }

 private:
  // Each folder this object made itself, parents before their children.
  std::vector<std::filesystem::path> made;
};
