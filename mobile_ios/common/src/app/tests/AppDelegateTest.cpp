/*
 * Drives the application delegate through launch, opening with an address, termination and
 * foreground changes, against a stub main screen, a fake clock and a test main loop. The fixture
 * gives the delegate a factory that counts and keeps the screen it makes, so a test can compare
 * the delegate's window and controller with that screen. Two of the termination tests add a fake
 * conference client and an actions thread, and read the same quit from both sides: the codes
 * answered and the calls the client received. They set the client before making the thread and
 * destroy the thread before taking the client away.
 */
#include "Action.h"
#include "AppDelegate.h"
#include "Application.h"
#include "ChildProcess.h"
#include "CrashHandler.h"
#include "FakeClock.h"
#include "FakeVisioClient.h"
#include "IVisioClient.h"
#include "LogCapture.h"
#include "MainLoopDriver.h"
#include "OperationGate.h"
#include "TestSupport.h"
#include "ViewController.h"
#include "VisioActionsThread.h"
#include "Window.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <exception>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

class StubMainScreen : public ui::ViewController {
 public:
  void viewDidAppear(bool) override { ++appearances; }
  int appearances = 0;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // The idle timer flag belongs to the shared application and outlasts the fixture; left set by a
  // launch, it would fail the launch test's opening assertion.
  ~AppDelegateTest() override { application.setIdleTimerDisabled(false); }

  // The factory writes to members declared below the delegate, so it may run only once the fixture
  // is built: launching calls it, not the delegate's constructor.
  AppDelegate delegate{[this] {
    ++screensMade;
    screen = std::make_shared<StubMainScreen>();
    return screen;
  }};
  ui::Application& application = ui::Application::shared();
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  std::shared_ptr<StubMainScreen> screen;
  int screensMade = 0;

  // The actions thread, made with the codes of the actions it answers recorded in their order.
  VisioActionsThread* actionsRecordingAnswers() {
    VisioActionsThread* actions = VisioActionsThread::createInstance();
    actions->connectSlots(
        [this](const ActionPtr& action) {
          // The slot runs on the actions thread while the test reads from its own, hence the lock
          // here and the copy made under it in answers().
          std::lock_guard guard(answersLock);
          answered.push_back(action->code());
        },
        {});
    return actions;
  }
  std::vector<int32_t> answers() {
    std::lock_guard guard(answersLock);
    return answered;
  }

 private:
  // Declared last, these two are destroyed first: a test that makes the actions thread must
  // destroy it before ending, or the slot could use them after they are gone.
  std::mutex answersLock;
  std::vector<int32_t> answered;
};

TEST_F(AppDelegateTest, LaunchShowsTheMainScreenInAKeyWindowAndKeepsTheDeviceAwake) {
  ASSERT_FALSE(application.isIdleTimerDisabled());
  EXPECT_TRUE(delegate.didFinishLaunching(application));

  EXPECT_EQ(screensMade, 1);
  ui::Window* window = delegate.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->frame(), ui::Window::screenBounds());
  EXPECT_EQ(ui::Window::keyWindow(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->rootViewController(), screen.get());
  EXPECT_EQ(delegate.viewController(), screen.get());
  EXPECT_EQ(screen->appearances, 1);
  EXPECT_TRUE(application.isIdleTimerDisabled());
}

TEST_F(AppDelegateTest, CrashHandlersComeOneLoopTurnAfterLaunching) {
  // In a child: the handlers are the whole process's.
  const int status = app_test::runInChild([this] {
    // Given no new action, sigaction only reads the current one, so looking does not change what
    // is being checked.
    const auto segvHandler = [] {
      struct sigaction current {};
      sigaction(SIGSEGV, nullptr, &current);
      return current.sa_handler;
    };
    delegate.didFinishLaunching(application);
    // An expectation failing in the child would not reach the parent's results, so the exit code
    // names the failed check: 1 and 2 before the loop turns, 3 and 4 after it.
    if (segvHandler() == CrashHandler::signalHandler) _exit(1);
    if (std::get_terminate() == CrashHandler::handleException) _exit(2);
    loop->runUntilIdle();
    if (segvHandler() != CrashHandler::signalHandler) _exit(3);
    if (std::get_terminate() != CrashHandler::handleException) _exit(4);
  });
  // The exit code means something only if the child exited by itself, so a death by signal is
  // ruled out first.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(AppDelegateTest, OpeningWithAnAddressLogsItOnceAndChangesNothing) {
  // The loop is not run: its first turn would install the crash handlers in the test's own process.
  delegate.didFinishLaunching(application);
  // Read after the launch has queued its own work: the same deadline at the end shows that opening
  // the address scheduled nothing earlier.
  const auto deadline = loop->nextDeadline();
  testing_support::LogCapture log;

  EXPECT_TRUE(delegate.openUrl(application, "sanavista://call?login=doctor&id=42"));

  EXPECT_EQ(log.lines(), std::vector<std::string>{"sanavista://call?login=doctor&id=42"});
  EXPECT_EQ(delegate.viewController(), screen.get());
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_EQ(screen->appearances, 1);
  EXPECT_EQ(ui::Window::keyWindow(), delegate.window());
  EXPECT_TRUE(application.isIdleTimerDisabled());
  EXPECT_EQ(application.state(), ui::Application::State::kActive);
  EXPECT_EQ(loop->nextDeadline(), deadline);
}

TEST_F(AppDelegateTest, TerminationPostsAForcedDisconnectThenQuit) {
  testing_support::FakeVisioClient visio;
  setVisioClient(&visio);
  actionsRecordingAnswers();

  delegate.willTerminate(application);
  // The actions run on their own thread, so the records are complete only after this wait.
  EXPECT_TRUE(AppDelegate::waitForQuit(testing_support::patience()));

  EXPECT_EQ(answers(), (std::vector<int32_t>{4, 1}));
  // Four calls for two answers: the interruption goes straight to the client, ahead of the
  // disconnect, and has no answer of its own.
  EXPECT_EQ(visio.calls(), (std::vector<testing_support::FakeVisioCall>{{"interruptSession", {}},
                                                                        {"disconnect", {"true"}},
                                                                        {"stopQZLib", {}},
                                                                        {"destroyInstance", {}}}));
  VisioActionsThread::destroyInstance();
  setVisioClient(nullptr);
}

// A login waiting for the session server when the termination comes: the session is cut off before the quit is
// queued behind it, so the login fails at once and the quit runs. The gate stands for the reply that never comes:
// only the cut opens it.
TEST_F(AppDelegateTest, TerminationCutsOffARequestWaitingOnTheSessionServer) {
  testing_support::FakeVisioClient visio;
  testing_support::OperationGate reply;
  visio.setHook("login", [&] { reply.pass(); });
  visio.setHook("interruptSession", [&] { reply.open(); });
  visio.script([](testing_support::FakeVisioResults& results) { results.login = false; });
  setVisioClient(&visio);
  VisioActionsThread* actions = actionsRecordingAnswers();
  actions->postLogin("user", "secret");
  // The login must already be held in its hook, or the termination could come before there is a
  // request to cut off.
  ASSERT_TRUE(reply.waitEntered());

  delegate.willTerminate(application);
  EXPECT_TRUE(AppDelegate::waitForQuit(testing_support::patience()));

  EXPECT_EQ(answers(), (std::vector<int32_t>{static_cast<int32_t>(ActionType::Login), 4, 1}));
  EXPECT_EQ(visio.operations(),
            (std::vector<std::string>{"login", "interruptSession", "disconnect", "stopQZLib", "destroyInstance"}));
  // Has no effect once the interruption has opened the gate; had that not come, the login would
  // still be held while the thread is destroyed.
  reply.open();
  VisioActionsThread::destroyInstance();
  setVisioClient(nullptr);
}

TEST_F(AppDelegateTest, WithoutAnActionsThreadTerminationPostsNothing) {
  ASSERT_EQ(VisioActionsThread::getInstance(), nullptr);
  delegate.willTerminate(application);
  EXPECT_EQ(VisioActionsThread::getInstance(), nullptr);
  // With no quit posted there is nothing to wait for, so even a wait of zero succeeds.
  EXPECT_TRUE(AppDelegate::waitForQuit(0ms));
}

TEST_F(AppDelegateTest, ForegroundWhileTheApplicationIsActive) {
  ASSERT_TRUE(AppDelegate::isMultitaskingOS());
  EXPECT_TRUE(AppDelegate::isForeground());
  application.resignActive();
  EXPECT_FALSE(AppDelegate::isForeground());
  // Besides being checked, this puts the shared application back to active, the state the address
  // test expects.
  application.becomeActive();
  EXPECT_TRUE(AppDelegate::isForeground());
}

}  // namespace
