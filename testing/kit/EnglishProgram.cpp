/*
 * Runs a given program in a forked child with LANGUAGE set to en and its output sent to a file,
 * preparing the argument, environment and path strings beforehand in the parent.
 */
#include "EnglishProgram.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace testing_support {

pid_t startEnglishProgram(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile) {
  // Made before the fork: the child only execs.
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"LANGUAGE=en"};
  for (char** variable = environ; *variable; ++variable) {
    // An inherited LANGUAGE is dropped, so the en entry is the only one the program finds.
    if (!std::string(*variable).starts_with("LANGUAGE=")) variables.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string outputPath = outputFile.string();

  // Text still buffered in the parent would otherwise be copied by the fork and could be printed
  // twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    // No PATH search is made: the first argument must be a usable path. Returning at all means
    // failure, reported as exit status 127.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace testing_support
