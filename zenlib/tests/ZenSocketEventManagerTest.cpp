#include "ZenSocketEventManager.h"

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "ZenEvent.h"
#include "ZenHelpers.h"
#include "ZenPollSocketEventManager.h"
#include "ZenSelectSocketEventManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;

namespace {

constexpr int kPollKind = 2;
constexpr int kSelectKind = 255;  // the whiteboard's kind
constexpr uint64_t kRead = ZenSocketListener::EventRead;
constexpr uint64_t kWrite = ZenSocketListener::EventWrite;
constexpr uint64_t kClose = ZenSocketListener::EventClose;
constexpr uint64_t kReadAndClose = kRead | kClose;  // the whiteboard's mask, 33

// A socket over a descriptor the test made, such as one end of a socketpair; it owns the descriptor.
class DescriptorSocket : public ZenSocketBase {
 public:
  explicit DescriptorSocket(int fd) : ZenSocketBase(false) {
    descriptor = fd;
    state = StateConnected;
  }
  ~DescriptorSocket() override { close(); }

  void close() override {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    state = StateClosed;
  }
};

// A Unix stream socketpair: the local end is the watched socket, the peer end is the test's.
class SocketPair {
 public:
  SocketPair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    local = std::make_unique<DescriptorSocket>(ends[0]);
    peer = ends[1];
  }
  ~SocketPair() { hangUp(); }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  void send() const { EXPECT_EQ(::write(peer, "x", 1), 1); }
  void hangUp() {
    if (peer >= 0) ::close(peer);
    peer = -1;
  }
  int descriptor() const { return local->getDescriptor(); }

  std::unique_ptr<DescriptorSocket> local;
  int peer = -1;
};

// Counts its calls and keeps the events of the first, then runs the test's reaction, on the manager's
// thread; the count already includes the call under way.
class RecordingListener : public ZenSocketListener {
 public:
  using Reaction = std::function<void(RecordingListener&, uint64_t)>;

  RecordingListener(ZenSocketBase* socket, uint64_t mask, Reaction reaction = {})
      : socket(socket), reaction(std::move(reaction)) {
    eventMask = mask;
  }

  void OnSocketEvent(uint64_t events) override {
    if (calls == 0) firstEvents = events;
    ++calls;
    if (reaction) reaction(*this, events);
  }
  ZenSocketBase* getSocket() override { return socket; }

  ZenSocketBase* socket;
  Reaction reaction;
  std::atomic<int> calls{0};
  std::atomic<uint64_t> firstEvents{0};
};

// Reads the manager's registrations.
class ManagerPeek : public ZenSocketEventManager {
 public:
  // The registered listeners, checked against the watched descriptors.
  static size_t registrations(ZenSocketEventManager& manager) {
    std::lock_guard<ZenCriticalSection> guard(manager.*(&ManagerPeek::managerLock));
    const size_t listeners = (manager.*(&ManagerPeek::listenerDescriptors)).size();
    EXPECT_EQ((manager.*(&ManagerPeek::descriptorEntries)).size(), listeners);
    return listeners;
  }
  static size_t pendingRemovalCount(ZenSocketEventManager& manager) {
    std::lock_guard<ZenCriticalSection> guard(manager.*(&ManagerPeek::managerLock));
    return (manager.*(&ManagerPeek::pendingRemovals)).size();
  }
};

// Runs the manager while it lives; declared after the listeners, so that it stops before they go.
class Running {
 public:
  explicit Running(ZenSocketEventManager& manager) : manager(manager) { EXPECT_TRUE(manager.start()); }
  ~Running() {
    manager.stop();
    manager.join();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  ZenSocketEventManager& manager;
};

// Blocks until the descriptor is readable, so that the peer's data or hang-up has arrived.
void awaitReadable(int descriptor) { ASSERT_TRUE(ZenSocketBase::waitDescriptor(descriptor, false, 10, 0)); }

class SocketEventManagerTest : public ::testing::TestWithParam<int> {
 protected:
  bool isPoll() const { return GetParam() == kPollKind; }

  std::unique_ptr<ZenSocketEventManager> manager = ZenSocketEventManager::create(GetParam());
};

std::string variantName(const ::testing::TestParamInfo<int>& info) {
  return info.param == kPollKind ? "Poll" : "Select";
}

INSTANTIATE_TEST_SUITE_P(Variants, SocketEventManagerTest, ::testing::Values(kPollKind, kSelectKind), variantName);

}  // namespace

TEST(ZenSocketEventManager, KindTwoGivesThePollVariantAndEveryOtherKindTheSelectVariant) {
  for (const int kind : {0, 1, 2, 3, 255, -1}) {
    const std::unique_ptr<ZenSocketEventManager> manager = ZenSocketEventManager::create(kind);
    EXPECT_EQ(dynamic_cast<ZenPollSocketEventManager*>(manager.get()) != nullptr, kind == kPollKind) << kind;
    EXPECT_EQ(dynamic_cast<ZenSelectSocketEventManager*>(manager.get()) != nullptr, kind != kPollKind) << kind;
    EXPECT_FALSE(manager->isRunning()) << kind;
  }
}

TEST_P(SocketEventManagerTest, ReportsTheEventsOfTheVariant) {
  // What the test connects the watched socket to; unused parts stay empty.
  struct Scene {
    SocketPair pair;
    std::unique_ptr<ConnectedPair> tcp;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<DescriptorSocket> connectingClient;
  };
  struct Case {
    const char* name;
    uint64_t mask;
    std::function<ZenSocketBase*(Scene&)> prepare;  // makes the situation; returns the socket to watch
    uint64_t pollEvents;
    uint64_t selectEvents;
  };
  const auto tcpPair = [](Scene& scene) {
    scene.tcp = std::make_unique<ConnectedPair>();
    return scene.tcp->accepted.get();
  };
  const Case cases[] = {
      {"data on a socketpair", kReadAndClose,
       [](Scene& scene) {
         scene.pair.send();
         return scene.pair.local.get();
       },
       kRead, kRead},
      {"peer hang-up on a socketpair", kReadAndClose,
       [](Scene& scene) {
         scene.pair.hangUp();
         return scene.pair.local.get();
       },
       kRead | kClose, kRead},
      {"data then peer hang-up on a socketpair", kReadAndClose,
       [](Scene& scene) {
         scene.pair.send();
         scene.pair.hangUp();
         return scene.pair.local.get();
       },
       kRead | kClose, kRead},
      {"writable socketpair", kWrite, [](Scene& scene) { return scene.pair.local.get(); }, kWrite, kWrite},
      {"connect watched as writable", ZenSocketListener::EventConnect,
       [](Scene& scene) { return scene.pair.local.get(); }, kWrite, kWrite},
      {"read and write with data pending", kRead | kWrite,
       [](Scene& scene) {
         scene.pair.send();
         return scene.pair.local.get();
       },
       kRead | kWrite, kRead | kWrite},
      {"data on TCP loopback", kReadAndClose,
       [&](Scene& scene) {
         ZenSocket* accepted = tcpPair(scene);
         EXPECT_EQ(scene.tcp->client->getOutputStream()->write("x", 1), 1);
         awaitReadable(accepted->getDescriptor());
         return accepted;
       },
       kRead, kRead},
      {"peer hang-up on TCP loopback", kReadAndClose,
       [&](Scene& scene) {
         ZenSocket* accepted = tcpPair(scene);
         scene.tcp->client->close();
         awaitReadable(accepted->getDescriptor());
         return accepted;
       },
       kRead | kClose, kRead},
      {"pending connection on a listening socket", ZenSocketListener::EventAccept,
       [](Scene& scene) {
         scene.server = std::make_unique<TestServer>(0);
         scene.connectingClient = std::make_unique<DescriptorSocket>(::socket(AF_INET, SOCK_STREAM, 0));
         sockaddr_storage address;
         const int length = ZenInet(kLoopbackIPv4).toSockAddress(address, scene.server->getLocalPort(), false);
         EXPECT_EQ(::connect(scene.connectingClient->getDescriptor(), reinterpret_cast<sockaddr*>(&address),
                             static_cast<socklen_t>(length)),
                   0);
         awaitReadable(scene.server->getDescriptor());
         return scene.server.get();
       },
       kRead, kRead},
  };

  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Scene scene;
    const std::unique_ptr<ZenSocketEventManager> variant = ZenSocketEventManager::create(GetParam());
    // Removes itself at once: the condition stays, and would be reported again at every pass.
    RecordingListener listener(each.prepare(scene), each.mask,
                               [&](RecordingListener& self, uint64_t) { variant->removeListener(&self); });
    variant->addListener(&listener);
    Running running(*variant);
    ASSERT_TRUE(waitUntil([&] { return listener.calls >= 1; }));
    EXPECT_EQ(listener.firstEvents, isPoll() ? each.pollEvents : each.selectEvents);
    if (scene.server) scene.server->close();
  }
}

TEST_P(SocketEventManagerTest, ListenerThatRemovesItselfIsNotCalledAgainAndItsDescriptorIsFreed) {
  SocketPair removedPair;
  SocketPair witnessPair;
  removedPair.send();
  witnessPair.send();  // both stay readable: each pass reports them
  RecordingListener removed(removedPair.local.get(), kReadAndClose,
                            [&](RecordingListener& self, uint64_t) { manager->removeListener(&self); });
  RecordingListener witness(witnessPair.local.get(), kReadAndClose);
  RecordingListener successor(removedPair.local.get(), kReadAndClose);
  manager->addListener(&removed);
  manager->addListener(&witness);
  Running running(*manager);

  ASSERT_TRUE(waitUntil([&] { return removed.calls >= 1; }));
  const int witnessCalls = witness.calls;
  // The witness is called once per pass: two more passes have run at least.
  ASSERT_TRUE(waitUntil([&] { return witness.calls >= witnessCalls + 3; }));
  EXPECT_EQ(removed.calls, 1);
  EXPECT_EQ(ManagerPeek::registrations(*manager), 1u);
  EXPECT_EQ(ManagerPeek::pendingRemovalCount(*manager), 0u);

  // Its descriptor may be registered again, by a running manager.
  manager->addListener(&successor);
  EXPECT_TRUE(waitUntil([&] { return successor.calls >= 1; }));
  EXPECT_EQ(removed.calls, 1);
}

TEST_P(SocketEventManagerTest, RemovalThenAdditionWithinOneDispatchKeepsTheListener) {
  SocketPair pair;
  pair.send();
  RecordingListener flapping(pair.local.get(), kReadAndClose, [&](RecordingListener& self, uint64_t) {
    if (self.calls != 1) return;
    manager->removeListener(&self);
    manager->addListener(&self);
  });
  manager->addListener(&flapping);
  Running running(*manager);

  EXPECT_TRUE(waitUntil([&] { return flapping.calls >= 3; }));
  EXPECT_EQ(ManagerPeek::registrations(*manager), 1u);
  EXPECT_EQ(ManagerPeek::pendingRemovalCount(*manager), 0u);
}

TEST_P(SocketEventManagerTest, ListenerRemovedByAnEarlierOneOfTheSamePassIsNotCalled) {
  SocketPair earlierPair;
  SocketPair laterPair;
  // The ready list follows the descriptor order.
  ASSERT_LT(earlierPair.descriptor(), laterPair.descriptor());
  earlierPair.send();
  laterPair.send();
  RecordingListener later(laterPair.local.get(), kReadAndClose);
  RecordingListener earlier(earlierPair.local.get(), kReadAndClose, [&](RecordingListener& self, uint64_t) {
    if (self.calls == 1) manager->removeListener(&later);
  });
  manager->addListener(&earlier);
  manager->addListener(&later);
  Running running(*manager);

  ASSERT_TRUE(waitUntil([&] { return earlier.calls >= 3; }));
  EXPECT_EQ(later.calls, 0);
  EXPECT_EQ(ManagerPeek::registrations(*manager), 1u);
}

TEST_P(SocketEventManagerTest, ListenerRemovedDuringADispatchMayBeDestroyedAtOnce) {
  SocketPair callerPair;
  SocketPair victimPair;
  SocketPair addedPair;
  callerPair.send();
  auto victim = std::make_unique<RecordingListener>(victimPair.local.get(), kReadAndClose);
  RecordingListener added(addedPair.local.get(), kReadAndClose);
  // The addition after the removal makes the manager look at its registrations again within the dispatch.
  RecordingListener caller(callerPair.local.get(), kReadAndClose, [&](RecordingListener& self, uint64_t) {
    if (self.calls != 1) return;
    manager->removeListener(victim.get());
    victim.reset();
    manager->addListener(&added);
  });
  manager->addListener(&caller);
  manager->addListener(victim.get());
  Running running(*manager);

  ASSERT_TRUE(waitUntil([&] { return caller.calls >= 1; }));
  addedPair.send();
  victimPair.send();
  EXPECT_TRUE(waitUntil([&] { return added.calls >= 1 && caller.calls >= 3; }));
  EXPECT_EQ(ManagerPeek::registrations(*manager), 2u);
}

TEST_P(SocketEventManagerTest, RemovalFromAnotherThreadWaitsForTheCallUnderWayAndTheListenerIsNeverCalledAgain) {
  SocketPair removedPair;
  SocketPair otherPair;
  // Left unread: a listener still registered would be called at every pass.
  removedPair.send();
  otherPair.send();
  ZenEvent entered;
  ZenEvent release;
  std::atomic<bool> callEnded{false};
  auto removed = std::make_unique<RecordingListener>(removedPair.local.get(), kReadAndClose,
                                                     [&](RecordingListener& self, uint64_t) {
                                                       if (self.calls != 1) return;
                                                       entered.set();
                                                       release.wait(ZenEvent::NO_LIMIT);
                                                       self.firstEvents = 0;  // the object is still used after the wait
                                                       callEnded = true;
                                                     });
  RecordingListener other(otherPair.local.get(), kReadAndClose);
  manager->addListener(removed.get());
  manager->addListener(&other);
  Running running(*manager);
  entered.wait(static_cast<uint32_t>(patience().count()));

  // The owner removes its listener and destroys it at once, as owners do.
  std::atomic<int> removingThread{0};
  auto removing = std::async(std::launch::async, [&] {
    removingThread = gettid();
    manager->removeListener(removed.get());
    const bool endedBeforeRemovalReturned = callEnded;
    removed.reset();
    return endedBeforeRemovalReturned;
  });
  // The removal returns, or the system has put its thread to sleep: waiting for the call, which it must not return
  // before.
  const auto returned = [&] { return removing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  EXPECT_TRUE(waitUntil([&] { return returned() || (removingThread != 0 && threadSleeps(removingThread)); }));
  EXPECT_FALSE(returned());
  release.set();
  EXPECT_TRUE(removing.get());
  // Two more calls of the other listener: passes that would have called the removed one.
  const int seen = other.calls;
  EXPECT_TRUE(waitUntil([&] { return other.calls >= seen + 2; }));
}

// For an owner that holds what the call under way waits for: the removal returns at once, and the call, once it goes
// on, is the listener's last.
TEST_P(SocketEventManagerTest, RemovalWithoutWaitingReturnsWhileTheCallIsUnderWayAndTheListenerIsNeverCalledAgain) {
  SocketPair removedPair;
  SocketPair otherPair;
  // Left unread: a listener still registered would be called at every pass.
  removedPair.send();
  otherPair.send();
  ZenEvent entered;
  std::mutex ownerLock;
  std::unique_lock owner(ownerLock);
  RecordingListener removed(removedPair.local.get(), kReadAndClose, [&](RecordingListener& self, uint64_t) {
    if (self.calls != 1) return;
    entered.set();
    const std::lock_guard waitsForTheOwner(ownerLock);
  });
  RecordingListener other(otherPair.local.get(), kReadAndClose);
  manager->addListener(&removed);
  manager->addListener(&other);
  Running running(*manager);
  entered.wait(static_cast<uint32_t>(patience().count()));
  ASSERT_EQ(removed.calls, 1);

  auto removal = std::async(std::launch::async, [&] { manager->removeListenerWithoutWaiting(&removed); });
  EXPECT_EQ(removal.wait_for(patience()), std::future_status::ready);
  owner.unlock();
  removal.get();
  // Two more calls of the other listener: passes that would have called the removed one.
  const int seen = other.calls;
  EXPECT_TRUE(waitUntil([&] { return other.calls >= seen + 2; }));
  EXPECT_EQ(removed.calls, 1);
}

TEST_P(SocketEventManagerTest, DescriptorReusedWithinTheDispatchThatRemovedItsListenerServesTheNewRegistrations) {
  SocketPair oldPair;
  SocketPair newPair;
  SocketPair reconnectPair;
  oldPair.send();
  const int number = oldPair.descriptor();
  std::unique_ptr<DescriptorSocket> reused;
  RecordingListener successor(nullptr, kReadAndClose);
  // Like a handler that drops its connection and accepts the next, which gets the freed number, then
  // reconnects its own listener on another socket.
  RecordingListener closing(oldPair.local.get(), kReadAndClose, [&](RecordingListener& self, uint64_t) {
    if (self.calls != 1) return;
    manager->removeListener(&self);
    oldPair.local->close();
    ASSERT_EQ(::dup2(newPair.descriptor(), number), number);
    reused = std::make_unique<DescriptorSocket>(number);
    successor.socket = reused.get();
    manager->addListener(&successor);
    self.socket = reconnectPair.local.get();
    manager->addListener(&self);
  });
  manager->addListener(&closing);
  Running running(*manager);

  ASSERT_TRUE(waitUntil([&] { return closing.calls >= 1; }));
  newPair.send();
  EXPECT_TRUE(waitUntil([&] { return successor.calls >= 1; }));
  EXPECT_EQ(successor.firstEvents, kRead);
  EXPECT_EQ(closing.calls, 1);
  reconnectPair.send();
  EXPECT_TRUE(waitUntil([&] { return closing.calls >= 2; }));
  EXPECT_EQ(ManagerPeek::registrations(*manager), 2u);
}

TEST_P(SocketEventManagerTest, ExceptionFromAListenerEndsThatDispatchOnly) {
  LogCapture log;
  SocketPair throwingPair;
  SocketPair laterPair;
  ASSERT_LT(throwingPair.descriptor(), laterPair.descriptor());
  throwingPair.send();
  laterPair.send();
  RecordingListener throwing(throwingPair.local.get(), kReadAndClose, [](RecordingListener& self, uint64_t) {
    if (self.calls == 1) throw std::runtime_error("listener failed");
  });
  std::atomic<int> throwingCallsSeenByLater{0};
  RecordingListener later(laterPair.local.get(), kReadAndClose, [&](RecordingListener& self, uint64_t) {
    if (self.calls == 1) throwingCallsSeenByLater = throwing.calls.load();
  });
  manager->addListener(&throwing);
  manager->addListener(&later);
  Running running(*manager);

  ASSERT_TRUE(waitUntil([&] { return later.calls >= 1; }));
  // Skipped in the pass that threw, called in the next one.
  EXPECT_EQ(throwingCallsSeenByLater, 2);
  EXPECT_TRUE(log.contains("Exception from a socket listener: listener failed"));
  EXPECT_TRUE(manager->isRunning());
}

TEST_P(SocketEventManagerTest, StopEndsTheThreadAndCallsNoListener) {
  SocketPair pair;
  RecordingListener idle(pair.local.get(), kReadAndClose);
  manager->addListener(&idle);
  ASSERT_TRUE(manager->start());
  manager->stop();
  // The wait returns as soon as the thread ends; its bound is no measure of a prompt stop, which a loaded machine
  // could not tell from a pass that ends of itself within 100 ms.
  EXPECT_TRUE(waitUntil([&] { return !manager->isRunning(); }));
  EXPECT_EQ(idle.calls, 0);
}

TEST_P(SocketEventManagerTest, IdleManagerUsesNextToNoCpu) {
  SocketPair first;
  SocketPair second;
  std::atomic<bool> threadKnown{false};
  clockid_t managerClock{};
  char threadName[32] = {};
  RecordingListener reader(first.local.get(), kReadAndClose, [&](RecordingListener&, uint64_t) {
    char byte = 0;
    EXPECT_EQ(::read(first.descriptor(), &byte, 1), 1);
    if (threadKnown) return;
    EXPECT_EQ(pthread_getcpuclockid(pthread_self(), &managerClock), 0);
    pthread_getname_np(pthread_self(), threadName, sizeof(threadName));
    threadKnown = true;
  });
  RecordingListener quiet(second.local.get(), kReadAndClose);
  manager->addListener(&reader);
  manager->addListener(&quiet);
  Running running(*manager);
  first.send();  // lets the listener learn the manager's thread, and leaves nothing pending
  ASSERT_TRUE(waitUntil([&] { return threadKnown.load(); }));
  EXPECT_STREQ(threadName, "ZenSocketEventM");

  const auto window = std::chrono::milliseconds(500);
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "with registered sockets" : "without sockets");
    if (!registered) {
      manager->removeListener(&reader);
      manager->removeListener(&quiet);
    }
    const auto before = testing_support::processorTime(managerClock);
    // Not a synchronisation: the window over which the thread's CPU time is measured.
    std::this_thread::sleep_for(window);
    const auto used = testing_support::processorTime(managerClock) - before;
    // The bound is what the test is about. A thread that never blocks uses about the whole window; an idle one a
    // few passes' worth, which a machine twice as slow doubles and a loaded one hardly changes: processor time
    // counts none of the time the thread waits for a core.
    EXPECT_LT(used, window / 2) << std::chrono::duration_cast<std::chrono::microseconds>(used).count() << " us";
  }
  EXPECT_EQ(reader.calls, 1);
  EXPECT_EQ(quiet.calls, 0);
}

TEST_P(SocketEventManagerTest, DescriptorClosedBehindTheManagerIsLoggedAndDropped) {
  LogCapture log;
  SocketPair brokenPair;
  SocketPair healthyPair;
  RecordingListener lost(brokenPair.local.get(), kReadAndClose);
  RecordingListener served(healthyPair.local.get(), kReadAndClose);
  manager->addListener(&lost);
  manager->addListener(&served);
  Running running(*manager);

  const int number = brokenPair.descriptor();
  brokenPair.local->close();  // still registered: the wait meets a descriptor that is not open
  EXPECT_TRUE(waitUntil([&] {
    return log.contains(formatString("Socket descriptor %d is not open: its listener is no longer watched", number));
  }));
  EXPECT_EQ(ManagerPeek::registrations(*manager), 1u);

  healthyPair.send();
  EXPECT_TRUE(waitUntil([&] { return served.calls >= 1; }));
  // A select under way when the descriptor is closed may report it ready, once.
  EXPECT_LE(lost.calls, 1);
  EXPECT_TRUE(manager->isRunning());
}

TEST_P(SocketEventManagerTest, RegistrationIsCheckedAndRemovalOutsideADispatchIsImmediate) {
  SocketPair pair;
  DescriptorSocket unopened(-1);
  RecordingListener withoutSocket(nullptr, kReadAndClose);
  RecordingListener withoutDescriptor(&unopened, kReadAndClose);
  RecordingListener first(pair.local.get(), kReadAndClose);
  RecordingListener second(pair.local.get(), kReadAndClose);

  EXPECT_EQ(thrownText([&] { manager->addListener(&withoutSocket); }),
            "Unable to watch a socket listener without socket");
  EXPECT_EQ(thrownText([&] { manager->addListener(&withoutDescriptor); }),
            "Unable to watch a socket without descriptor");
  manager->addListener(&first);
  manager->addListener(&first);  // already registered: kept once
  EXPECT_EQ(thrownText([&] { manager->addListener(&second); }),
            formatString("Socket descriptor %d is already watched for another listener", pair.descriptor()));
  EXPECT_EQ(ManagerPeek::registrations(*manager), 1u);

  manager->removeListener(&second);  // not registered: ignored
  EXPECT_EQ(ManagerPeek::registrations(*manager), 1u);
  manager->removeListener(&first);
  EXPECT_EQ(ManagerPeek::registrations(*manager), 0u);
  manager->addListener(&second);
  EXPECT_EQ(ManagerPeek::registrations(*manager), 1u);
}

TEST(ZenSocketEventManager, DescriptorsFrom1024AreRefusedBySelectAndServedByPoll) {
  SocketPair pair;
  const int high = ::fcntl(pair.descriptor(), F_DUPFD_CLOEXEC, FD_SETSIZE);
  if (high < 0) GTEST_SKIP() << "no descriptor of 1024 or more here: " << errorText(errno);
  DescriptorSocket highSocket(high);
  pair.send();

  const std::unique_ptr<ZenSocketEventManager> select = ZenSocketEventManager::create(kSelectKind);
  RecordingListener refused(&highSocket, kReadAndClose);
  EXPECT_EQ(thrownText([&] { select->addListener(&refused); }),
            formatString("Socket descriptor %d is too large for select (limit 1023)", high));
  EXPECT_EQ(ManagerPeek::registrations(*select), 0u);

  const std::unique_ptr<ZenSocketEventManager> poll = ZenSocketEventManager::create(kPollKind);
  RecordingListener served(&highSocket, kReadAndClose);
  poll->addListener(&served);
  Running running(*poll);
  EXPECT_TRUE(waitUntil([&] { return served.calls >= 1; }));
  EXPECT_EQ(served.firstEvents, kRead);
}

TEST(ZenSocketEventManager, PollVariantWatchesAChangedMaskFromTheNextPass) {
  SocketPair pair;
  const std::unique_ptr<ZenSocketEventManager> manager = ZenSocketEventManager::create(kPollKind);
  RecordingListener listener(pair.local.get(), kReadAndClose);
  manager->addListener(&listener);
  Running running(*manager);
  // Nothing to read; once watched for writing, the idle socket is ready at once.
  manager->onEventsChanged(pair.descriptor(), kWrite);
  EXPECT_TRUE(waitUntil([&] { return listener.calls >= 1; }));
  EXPECT_EQ(listener.firstEvents, kWrite);
}
