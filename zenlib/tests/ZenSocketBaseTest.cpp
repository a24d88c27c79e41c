#include "ZenSocketBase.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> caughtSignals{0};

void countSignal(int) { caughtSignals.fetch_add(1); }

// A signal the waiting thread catches is no socket error: the wait goes on and sees the byte written after it.
TEST(ZenSocketBase, WaitGoesOnThroughACaughtSignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  struct sigaction counting {};
  counting.sa_handler = countSignal;  // without SA_RESTART, so that the signal interrupts poll
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);
  caughtSignals = 0;

  const pthread_t waiter = pthread_self();
  std::thread signaller([&] {
    // Several, so that at least one arrives while the waiter is inside its wait.
    testing_support::waitUntil([&] {
      pthread_kill(waiter, SIGUSR1);
      return caughtSignals >= 5;
    });
    const char byte = 1;
    EXPECT_EQ(write(pair[1], &byte, 1), 1);
  });
  bool readable = false;
  EXPECT_NO_THROW(readable = ZenSocketBase::waitDescriptor(pair[0], false, 10, 0));
  signaller.join();
  EXPECT_TRUE(readable);
  EXPECT_GE(caughtSignals, 5);

  sigaction(SIGUSR1, &previous, nullptr);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
