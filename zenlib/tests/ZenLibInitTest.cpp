/*
 * Runs the library's start and stop against real process-wide state: the logger, the password
 * registry, the default SSL context, OpenSSL and the terminal on standard input. Starts are
 * counted, so the checks compare what exists after a stop with what existed before it, mostly
 * through captured log lines and the logger's session id. The count carries over between tests, so
 * a test has to undo its own starts or the later ones see wrong numbers.
 */
#include "ZenLibInit.h"

#include "LogCapture.h"
#include "TlsTestSupport.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenPasswordRegistry.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using testing_support::LogCapture;

namespace {

const std::string kBanner = "ZenLib version 1.18.769";

std::string usingOpenSSL() { return formatString("Using OpenSSL %s", openSSLVersion().c_str()); }

long countOf(LogCapture& log, const std::string& line) {
  const std::vector<std::string> lines = log.lines();
  return std::count(lines.begin(), lines.end(), line);
}

// Comparing ids shows whether the logger was replaced, without keeping a pointer to one that a
// stop may have destroyed.
std::string loggerSession() { return ZenLog::getInstance()->getSessionId(); }

// Replaces standard input with the descriptor for the scope.
class StandardInputReplacement {
 public:
  // The initialiser runs before dup2 overwrites descriptor 0, so the original input is kept under
  // a second number. The caller still owns the descriptor passed in and closes it.
  explicit StandardInputReplacement(int descriptor) : saved(dup(0)) { EXPECT_EQ(dup2(descriptor, 0), 0); }
  ~StandardInputReplacement() {
    dup2(saved, 0);
    close(saved);
  }

 private:
  int saved;
};

TEST(ZenLibInit, CountedStartsShareOneSetUpAndTheLastStopTearsDown) {
  LogCapture log;
  ZenLibInit::initialise(true);
  ZenLibInit::initialise(true);
  EXPECT_EQ(ZenLibInit::getUseCount(), 2);
  EXPECT_TRUE(ZenLibInit::isSslStarted());
  EXPECT_EQ(countOf(log, kBanner), 1);
  EXPECT_EQ(countOf(log, usingOpenSSL()), 1);
  // The reference is released at once, so finding the same pointer after the first stop shows that
  // something other than this test keeps the context alive.
  ZenSSLContext* defaultContext = ZenSSLContext::getDefault(true);
  defaultContext->release();
  const std::string session = loggerSession();

  ZenLibInit::uninitialise();
  EXPECT_EQ(ZenLibInit::getUseCount(), 1);
  EXPECT_TRUE(ZenLibInit::isSslStarted());
  EXPECT_EQ(loggerSession(), session) << "the logger survives while the library is in use";
  EXPECT_EQ(ZenSSLContext::getDefault(false), defaultContext);
  defaultContext->release();

  ZenLibInit::uninitialise();
  EXPECT_EQ(ZenLibInit::getUseCount(), 0);
  EXPECT_FALSE(ZenLibInit::isSslStarted());
  EXPECT_NE(loggerSession(), session) << "a new logger after the shut-down";
  EXPECT_EQ(ZenSSLContext::getDefault(false), nullptr);
}

TEST(ZenLibInit, StartsAfreshAfterAFullShutDownAndTlsStillWorks) {
  LogCapture log;
  ZenLibInit::initialise(true);
  ZenPasswordRegistry::getInstance()->setCurrentPath("AppKey.pem");
  ZenLibInit::uninitialise();
  EXPECT_EQ(ZenPasswordRegistry::getInstance()->getCurrentPath(), "") << "a new registry after the shut-down";

  ZenLibInit::initialise(true);
  // One capture spans both rounds, so a count of 2 means one line for each start from zero.
  EXPECT_EQ(countOf(log, kBanner), 2);
  EXPECT_EQ(countOf(log, usingOpenSSL()), 2);
  {
    // The inner scope destroys the connection and both contexts before the last stop takes OpenSSL
    // down.
    testing_support::ContextHolder server = testing_support::makeServer(ZEN_PROTOCOL_TLS);
    testing_support::ContextHolder client = testing_support::makeClient(ZEN_PROTOCOL_TLS, testing_support::caFile());
    testing_support::Connection connection(*client, *server);
    EXPECT_TRUE(connection.handshake());
  }
  ZenLibInit::uninitialise();
  EXPECT_EQ(ZenLibInit::getUseCount(), 0);
}

TEST(ZenLibInit, OpenSSLStartsOnlyWhenAsked) {
  LogCapture log;
  ZenLibInit::initialise(false);
  EXPECT_FALSE(ZenLibInit::isSslStarted());
  EXPECT_EQ(countOf(log, usingOpenSSL()), 0);

  // A later start can add OpenSSL to a library already running: its line appears now, while the
  // banner stays at one.
  ZenLibInit::initialise(true);
  EXPECT_TRUE(ZenLibInit::isSslStarted());
  EXPECT_EQ(countOf(log, usingOpenSSL()), 1);
  EXPECT_EQ(countOf(log, kBanner), 1);

  ZenLibInit::uninitialise();
  ZenLibInit::uninitialise();
  EXPECT_FALSE(ZenLibInit::isSslStarted());
}

TEST(ZenLibInit, AnUnmatchedStopIsIgnored) {
  LogCapture log;
  ZenLibInit::uninitialise();
  EXPECT_EQ(ZenLibInit::getUseCount(), 0);
  EXPECT_TRUE(log.contains("ZenLibInit::uninitialise without initialise ignored"));

  // The next pair still counts from zero: the first stop of two starts tears nothing down.
  ZenLibInit::initialise(true);
  ZenLibInit::initialise(true);
  const std::string session = loggerSession();
  ZenLibInit::uninitialise();
  EXPECT_EQ(ZenLibInit::getUseCount(), 1);
  EXPECT_EQ(loggerSession(), session);
  ZenLibInit::uninitialise();
  EXPECT_EQ(ZenLibInit::getUseCount(), 0);
}

TEST(ZenLibInit, SwitchesATerminalOnStandardInputUntilTheLastStop) {
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  // Without echo at the outset, the later checks could not tell a switched terminal from an
  // untouched one.
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    StandardInputReplacement replacement(terminal);
    ZenLibInit::initialise(true);
    ZenLibInit::initialise(true);
    termios running{};
    ASSERT_EQ(tcgetattr(terminal, &running), 0);
    EXPECT_FALSE(running.c_lflag & (ICANON | ECHO));
    // With these two values a read waits for one byte and has no time limit.
    EXPECT_EQ(running.c_cc[VMIN], 1);
    EXPECT_EQ(running.c_cc[VTIME], 0);

    ZenLibInit::uninitialise();
    ASSERT_EQ(tcgetattr(terminal, &running), 0);
    EXPECT_FALSE(running.c_lflag & ECHO);
    ZenLibInit::uninitialise();
  }
  termios after{};
  // The settings belong to the terminal, not to descriptor 0, so they can still be read after
  // standard input is restored.
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  close(terminal);
  close(controller);
}

TEST(ZenLibInit, StartsAndStopsSilentlyWithoutATerminal) {
  const int nothing = open("/dev/null", O_RDONLY);
  ASSERT_GE(nothing, 0);
  {
    StandardInputReplacement replacement(nothing);
    LogCapture log;
    ZenLibInit::initialise(true);
    ZenLibInit::uninitialise();
    // The whole list is compared, so a complaint about the missing terminal would fail the test.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kBanner, usingOpenSSL()}));
  }
  close(nothing);
}

}  // namespace
