#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What keeps an instance's screenshot folder from holding exactly the shots its scenario takes, in their order
// (their names are numbered): a file missing, one more, or one that is no PNG. None when it holds the set, which
// is then the same in every run.
std::vector<std::string> screenshotSetFaults(const std::filesystem::path& folder,
                                             const std::vector<std::string>& expected);
