#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Starts the program (the first argument) in a process of its own with English texts whatever the machine's
// language, its standard output and error going to the file. The child's process id, or -1 when none could be made.
pid_t startEnglishProgram(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile);

}  // namespace testing_support
