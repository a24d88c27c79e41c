/*
 * Strikes each expected name off the set of names found in the folder, so that the faults come in
 * the expected order and the leftovers follow, sorted.
 */
#include "ScreenshotSet.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace {

bool isPng(const std::filesystem::path& file) {
  static constexpr char kSignature[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  char start[sizeof kSignature] = {};
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened or holds fewer than 8 bytes fails the read and counts as no PNG.
  return in.read(start, sizeof start) && std::equal(std::begin(start), std::end(start), std::begin(kSignature));
}

}  // namespace

std::vector<std::string> screenshotSetFaults(const std::filesystem::path& folder,
                                             const std::vector<std::string>& expected) {
  std::vector<std::string> faults;
  std::set<std::string> present;
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(folder, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    present.insert(entry->path().filename().string());
  }
  // The names not listed by then are also reported missing below.
  if (error) faults.push_back("cannot list " + folder.string() + ": " + error.message());
  for (const std::string& name : expected) {
    // Erasing both tests and strikes off: a name expected twice is missing the second time.
    if (!present.erase(name)) {
      faults.push_back("missing " + name);
    } else if (!isPng(folder / name)) {
      faults.push_back("not a PNG: " + name);
    }
  }
  for (const std::string& extra : present) faults.push_back("not taken by the scenario: " + extra);
  return faults;
}
