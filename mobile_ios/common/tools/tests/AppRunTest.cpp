#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string output;
};

// app_run in a folder of the test's, its standard output read to the end; the program bounds each of its steps.
RunResult runApp(const fs::path& out) {
  RunResult result;
  const std::string command = std::string(APP_RUN_PROGRAM) + " --out '" + out.string() + "' 2>'" +
                              (out.parent_path() / "notices.log").string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, read);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

size_t filesIn(const fs::path& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator(); ++entry)
    ++count;
  return count;
}

TEST(AppRunTest, BothInstancesStartShowTheTermsAndEndWithStatusZero) {
  testing_support::TemporaryDirectory folder;
  const fs::path out = folder.path() / "run";
  const RunResult run = runApp(out);
  ASSERT_EQ(run.status, 0) << run.output << testing_support::readFile(folder.path() / "notices.log");

  // The steps, in order, each on a line of its own that ends with "ok".
  const std::vector<std::string> steps = {"[user]", "started",
                                          "[peer]", "started",
                                          "[user]", "terms shown",
                                          "[peer]", "terms shown",
                                          "[user]", "ended by SIGTERM, status 0",
                                          "[peer]", "ended by SIGTERM, status 0"};
  size_t at = 0;
  for (size_t index = 0; index < steps.size(); index += 2) {
    const size_t line = run.output.find(steps[index], at);
    ASSERT_NE(line, std::string::npos) << steps[index] << " " << steps[index + 1] << "\n" << run.output;
    const size_t end = run.output.find('\n', line);
    const std::string text = run.output.substr(line, end - line);
    EXPECT_NE(text.find(steps[index + 1]), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" ok")) << text;
    at = end;
  }
  EXPECT_NE(run.output.find("app run done"), std::string::npos) << run.output;

  for (const char* instance : {"user", "peer"}) {
    EXPECT_GT(filesIn(out / instance / "screenshots"), 0u) << instance;
    EXPECT_TRUE(fs::exists(out / instance / "data" / "Mobile" / "RootCertificate.crt")) << instance;
    EXPECT_NE(run.output.find((out / instance / "screenshots").string()), std::string::npos) << run.output;
  }
}

TEST(AppRunTest, ABadCommandLineIsRefusedWithTheUsage) {
  FILE* pipe = popen(APP_RUN_PROGRAM " --output /tmp", "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  const size_t read = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_NE(std::string(buffer, read).find("usage: app_run --out DIR"), std::string::npos);
}

}  // namespace
