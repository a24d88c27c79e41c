/*
 * Checks what a crashing process leaves on disk and how it ends. Since a crash ends its process,
 * the bodies run through runInChild: the child logs into the test's temporary data folder,
 * installs the handler and crashes, while the parent judges the wait status and then the log and
 * batch folders. Only files and the status come back, as whatever the child changes in memory is
 * lost with it.
 */
#include "ChildProcess.h"
#include "CrashHandler.h"
#include "DataDirectory.h"
#include "Helpers.h"
#include "TestSupport.h"
#include "ZenLog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using app_test::runInChild;

// Wall-clock time since the epoch, because it is compared with batch folder names, which hold such
// a count of milliseconds.
uint64_t millisecondsNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // With an error code, a missing folder gives an empty list instead of an exception, so a test
  // can count batches where no batch folder was made. Directory order is unspecified, hence the
  // sort.
  for (const auto& entry : fs::directory_iterator(folder, error)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// An exception nobody catches: thrown on a thread of its own, out of reach of the test framework's handlers.
void throwUncaught() {
  // An exception that leaves a thread's function calls std::terminate, so the join does not return
  // and the process aborts.
  std::thread([] { throw std::runtime_error("the reason of the crash"); }).join();
}

// The children log into a data folder of the test, as the application does once its main screen has loaded.
class CrashHandlerTest : public ::testing::Test {
 protected:
  void useDataFolder() const { platform::setApplicationSupportDirectory(data.str()); }

  void startLogging() const {
    useDataFolder();
    ZenLog::setDirectory(getLogsFolder());
    ZenLog::setMask(ZEN_LOG_TO_FILE);
    ZENLOG(ZEN_LOG_INFO, "Running before the crash");
  }

  fs::path logs() const { return data.path() / "Mobile" / "logs"; }
  fs::path batches() const { return data.path() / "Mobile" / "batch"; }

  std::string logText() const {
    // Empty unless there is exactly one log file, so a search for a logged line fails on none or
    // several.
    const auto files = names(logs());
    return files.size() == 1 ? testing_support::readFile(logs() / files.front()) : "";
  }

  testing_support::TemporaryDirectory data;
};

TEST_F(CrashHandlerTest, EachCrashFilesTheNewestLogAsOneBatchAndEndsByItsSignal) {
  const struct {
    const char* name;
    std::function<void()> crash;
    int endingSignal;
    std::string logged;
  } cases[] = {
      {"SIGSEGV", [] { raise(SIGSEGV); }, SIGSEGV, "Crash Signal: 11"},
      {"SIGABRT", [] { raise(SIGABRT); }, SIGABRT, "Crash Signal: 6"},
      {"SIGILL", [] { raise(SIGILL); }, SIGILL, "Crash Signal: 4"},
      {"SIGFPE", [] { raise(SIGFPE); }, SIGFPE, "Crash Signal: 8"},
      {"SIGBUS", [] { raise(SIGBUS); }, SIGBUS, "Crash Signal: 7"},
      {"uncaught exception", throwUncaught, SIGABRT, "Crash Exception: the reason of the crash"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts without the previous one's files; otherwise the counts of one log and one
    // batch below would not hold.
    fs::remove_all(data.path() / "Mobile");
    const uint64_t before = millisecondsNow();
    const int status = runInChild([&] {
      startLogging();
      CrashHandler::install();
      test.crash();
    });
    const uint64_t after = millisecondsNow();

    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), test.endingSignal);
    const auto logFiles = names(logs());
    ASSERT_EQ(logFiles.size(), 1u);
    const auto batchFolders = names(batches());
    ASSERT_EQ(batchFolders.size(), 1u);
    const std::string& batch = batchFolders.front();
    // Digits only, checked before the conversion: stoull ignores what follows the leading digits
    // and throws when there are none.
    ASSERT_EQ(batch.find_first_not_of("0123456789"), std::string::npos) << batch;
    EXPECT_GE(std::stoull(batch), before);
    EXPECT_LE(std::stoull(batch), after);

    const fs::path folder = batches() / batch;
    // The names come sorted, so this also expects the log file's name to sort before logs.txt.
    EXPECT_EQ(names(folder), (std::vector<std::string>{logFiles.front(), "logs.txt"}));
    EXPECT_EQ(fs::file_size(folder / "logs.txt"), 0u);
    const std::string copied = testing_support::readFile(folder / logFiles.front());
    // Equal texts mean the crash lines were written before the log was copied, and that nothing
    // was logged after the copy.
    EXPECT_EQ(copied, logText());
    EXPECT_NE(copied.find("Running before the crash"), std::string::npos);
    EXPECT_NE(copied.find(test.logged), std::string::npos) << copied;
    EXPECT_NE(copied.find("Stack Trace:"), std::string::npos);
  }
}

TEST_F(CrashHandlerTest, WithoutALogFileNoBatchIsWrittenAndTheSignalStillEndsTheProcess) {
  const struct {
    const char* name;
    // Run in the child ahead of install, which thus meets either no log file or an open log.
    std::function<void()> before;
  } cases[] = {
      {"no log file at install", [this] { useDataFolder(); }},
      {"log file removed since install", [this] { startLogging(); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(data.path() / "Mobile");
    const int status = runInChild([&] {
      test.before();
      CrashHandler::install();
      // In the first case there is no log to remove; in the second it disappears after install, so
      // the handler finds it missing only at the crash.
      fs::remove_all(logs());
      raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_FALSE(fs::exists(batches()));
  }
}

TEST_F(CrashHandlerTest, TheTenthCrashIsHandledAndLaterOnesAreOnlyLogged) {
  const struct {
    const char* name;
    int earlierCrashes;
    std::function<void()> crash;
    std::string logged;
    bool batchWritten;
    int endingSignal;  // 0: the child goes on and exits
  } cases[] = {
      {"tenth signal", 9, [] { raise(SIGSEGV); }, "Crash Signal: 11", true, SIGSEGV},
      // The handler returns: the raised signal ends nothing.
      {"eleventh signal", 10, [] { raise(SIGSEGV); }, "Crash Signal: 11", false, 0},
      // Its abort comes back to the abort handler, which only logs too; the default abort follows.
      {"eleventh exception", 10, throwUncaught, "Crash Signal: 6", false, SIGABRT},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(data.path() / "Mobile");
    const int status = runInChild([&] {
      startLogging();
      CrashHandler::install();
      // Raises the count without crashing: after 9 the crash below is the tenth and still writes a
      // batch, after 10 it is the eleventh and writes none.
      for (int crash = 0; crash < test.earlierCrashes; ++crash) CrashHandler::countCrash();
      test.crash();
    });
    if (test.endingSignal == 0) {
      // When the handler returns from the raised signal, the body returns too and runInChild's
      // child exits 0.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.endingSignal) << status;
    }
    EXPECT_NE(logText().find(test.logged), std::string::npos);
    EXPECT_EQ(names(batches()).size(), test.batchWritten ? 1u : 0u);
  }
}

TEST_F(CrashHandlerTest, AWriteToAClosedPipeFailsWithEpipeAndTheProcessLives) {
  const int status = runInChild([] {
    CrashHandler::ignoreBrokenPipes();
    int ends[2];
    if (pipe(ends) != 0) _exit(2);
    // With its only read end closed, writing to the pipe raises SIGPIPE, whose default action
    // would end the child before write could return EPIPE.
    close(ends[0]);
    const ssize_t written = write(ends[1], "x", 1);
    _exit(written == -1 && errno == EPIPE ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
