/*
 * Checks the SYN, SYN-ACK, ACK exchange by which a manager learns that a contact can be reached
 * directly over UDP. A test feeds built messages to dispatch_message() with a sender endpoint,
 * then looks at two results: the contact's record, read through GetContactState(), and the
 * datagram that reached the peer's real socket. Two tables cover single messages and the time-out
 * pass; the tests after them cover repeated probes, blocking waits, reset, relay-only mode and the
 * limit on records. There, time moves when the test advances the fake clock. The last fixture lets
 * two managers run the whole exchange with each other, without a fake clock.
 */
#include "FakeClock.h"
#include "LogCapture.h"
#include "StunTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <set>

using namespace std::chrono_literals;
using namespace stun_test;
using Fields = ContactState::Fields;

namespace {

constexpr uint32_t kOwnId = 10;
constexpr uint32_t kPeerId = 20;
constexpr uint16_t kSyn = QZSTUNManager::kSyn;
constexpr uint16_t kSynAck = QZSTUNManager::kSynAck;
constexpr uint16_t kAck = QZSTUNManager::kAck;
constexpr uint16_t kCheckIn = QZSTUNManager::kCheckIn;
// Has to differ from the methods of the exchange, since sentBeforeMarker() tells its own datagram
// from a real answer by this number alone.
constexpr uint16_t kMarker = 99;

// One manager ("alice", id 10) in direct mode, and a plain UDP peer that plays "bob" (id 20). Time is the fake
// clock's; handlers are called as the poll of the I/O context would call them.
class QZSTUNExchangeTest : public testing::Test {
 protected:
  // The connection mode is set before initialize(), the same order OutsideDirectModeNothingHappens
  // follows when it changes the mode and initializes again.
  void SetUp() override {
    system->GetSessionManager().SetConnectionMode(0);
    ASSERT_TRUE(manager.initialize());
  }
  // The fixture's shared_ptr still holds the system after this, until the manager, declared later
  // and given a reference to it, has been destroyed.
  void TearDown() override { QZSystem::ReleaseInstance(); }

  // Bypasses the socket: the message is handled on the calling thread and the handler's verdict is
  // the return value. Bob's real endpoint is given as the sender, because answers go there and the
  // handlers compare it with the record.
  bool deliver(const std::shared_ptr<bttp::message_base>& message) {
    return manager.dispatch_message(message, peer.endpoint());
  }
  // Probes bob and returns the own sequence number the "syn" carried.
  uint32_t probe() {
    manager.ProbeContact(kPeerId, "bob", peer.endpoint());
    // Takes the syn off the socket; left there, it would later be read by sentBeforeMarker() as an
    // answer. Item 2 is the sequence number, after the id and the login.
    const auto syn = peer.next();
    EXPECT_TRUE(syn && syn->method == kSyn);
    return syn ? numberOf(syn->items.at(2)) : 0;
  }
  // What the manager sent to the peer before a marker sent now: one message or none.
  std::optional<Received> sentBeforeMarker() {
    // The marker is sent by the same manager after any answer, so no waiting period is needed to
    // show that nothing was sent. If another message comes first, the marker must be the very next
    // one, which makes a second answer fail the test.
    manager.send_async_message(stun(kMarker, {}), peer.endpoint());
    std::optional<Received> first = peer.next();
    if (first && first->method == kMarker) return std::nullopt;
    const auto marker = peer.next();
    EXPECT_TRUE(marker && marker->method == kMarker);
    return first;
  }
  std::optional<Fields> record() { return manager.GetContactState(kPeerId); }

  // Declaration order counts: the clock, the runner and the system exist before the manager that
  // uses them and outlive it, as members are destroyed in reverse.
  testing_support::ScopedFakeClock clock;
  testing_support::LogCapture log;
  ContextRunner runner;
  std::shared_ptr<QZSystem> system = QZSystem::GetInstance(0);
  TestManager manager{runner.context, *system, kOwnId, "alice"};
  UdpPeer peer;
};

// Where the record stands before the message under test: absent, kSynSent after alice's own probe,
// or kSynAckSent after she answered bob's syn.
enum class Prelude { None, Probe, SynAnswered };

// One row of the table, filled by position, so a new field or a changed order has to be carried
// through the rows. The message and the answer are functions because alice's own number is drawn
// while the test runs.
struct HandlerCase {
  const char* name;
  Prelude prelude;
  // The message bob sends, given alice's own sequence number (0 without a prelude).
  std::function<std::shared_ptr<bttp::message_base>(uint32_t own)> message;
  // Sends the message from a second UDP socket, so that id, login and numbers are right and the
  // address alone is wrong.
  bool fromAnotherEndpoint;
  bool result;
  std::optional<int32_t> state;  // nothing: no record
  bool finished;
  // The answer, given alice's own sequence number: its method and numeric items (the login item left out).
  std::optional<std::pair<uint16_t, std::vector<uint32_t>>> (*answer)(uint32_t own);
  const char* logLine;
};

// Bob's number in the preludes and most syns; the right acknowledgement of it is 42.
constexpr uint32_t kPeerSequence = 41;

class Handlers : public QZSTUNExchangeTest, public testing::WithParamInterface<HandlerCase> {};

TEST_P(Handlers, AnswerAndMoveTheRecordAsTheExchangeGoes) {
  const HandlerCase& test = GetParam();
  uint32_t own = 0;
  if (test.prelude == Prelude::Probe) own = probe();
  if (test.prelude == Prelude::SynAnswered) {
    ASSERT_TRUE(deliver(stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)})));
    // Discards the SYN-ACK of the prelude, so that sentBeforeMarker() sees what the message under
    // test causes.
    ASSERT_TRUE(peer.next());
    // Bob's syn made the record, and alice's number came with it; the ACK cases need it to build
    // their acknowledgement.
    own = record()->ownSequence;
  }
  UdpPeer other;
  const Endpoint sender = test.fromAnotherEndpoint ? other.endpoint() : peer.endpoint();
  EXPECT_EQ(manager.dispatch_message(test.message(own), sender), test.result);

  const std::optional<Fields> fields = record();
  ASSERT_EQ(fields.has_value(), test.state.has_value());
  if (fields) {
    EXPECT_EQ(fields->state, *test.state);
    EXPECT_EQ(fields->finished, test.finished);
  }
  // Without a prelude alice had no number when the message was built. A syn has now created the
  // record, and with it the number her SYN-ACK should carry.
  if (test.prelude == Prelude::None && fields) own = fields->ownSequence;
  const auto expected = test.answer(own);
  const std::optional<Received> sent = sentBeforeMarker();
  ASSERT_EQ(sent.has_value(), expected.has_value());
  if (sent) {
    EXPECT_EQ(sent->method, expected->first);
    // The table leaves the login out, so a sent message has one item more and the numbers after
    // the id are shifted by one. For {10, own, 42} the id is items[0], "alice" is items[1], own is
    // items[2] and 42 is items[3].
    ASSERT_EQ(sent->items.size(), expected->second.size() + 1);
    EXPECT_EQ(numberOf(sent->items[0]), expected->second[0]);
    EXPECT_EQ(sent->items[1]->to_string(), "alice");
    for (size_t index = 1; index < expected->second.size(); ++index) {
      EXPECT_EQ(numberOf(sent->items[index + 1]), expected->second[index]) << index;
    }
  }
  // A row without a log line demands silence: no captured line may start with the class name.
  if (test.logLine) {
    EXPECT_TRUE(log.contains(test.logLine));
  } else {
    EXPECT_EQ(log.countStartingWith("QZSTUNManager"), 0u);
  }
}

using Answer = std::optional<std::pair<uint16_t, std::vector<uint32_t>>>;
// For rows in which the message must be dropped or, as with a final ACK, needs no reply.
Answer noAnswer(uint32_t) { return std::nullopt; }

// A wrong number, login or endpoint gives the same text, so the log shows that the message was
// refused but not by which check. Each of those rows differs from the valid case in one thing,
// which tells the checks apart.
const char* const kWrongSynAck = "QZSTUNManager::dispatch_message() => receiving a SYN-ACK with wrong parameters !";
const char* const kWrongAck = "QZSTUNManager::dispatch_message() => receiving a ACK with wrong parameters !";

INSTANTIATE_TEST_SUITE_P(
    Cases, Handlers,
    testing::Values(HandlerCase{"SynFromUnknownPeerIsAnswered", Prelude::None,
                                [](uint32_t) {
                                  // An unasked syn is enough to create a record: alice gets a
                                  // number of her own, answers {10, own, 42} and stays in
                                  // kSynAckSent until the ACK.
                                  return stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)});
                                },
                                false, true, ContactState::kSynAckSent, false,
                                [](uint32_t own) {
                                  return Answer({kSynAck, {kOwnId, own, kPeerSequence + 1}});
                                },
                                nullptr},
                    HandlerCase{"SynSequenceWraps", Prelude::None,
                                [](uint32_t) {
                                  // Sequence arithmetic is unsigned 32-bit, so the number after
                                  // 0xFFFFFFFF is 0 and has to be acknowledged as 0.
                                  return stun(kSyn, {u32(kPeerId), text("bob"), u32(0xFFFFFFFF)});
                                },
                                false, true, ContactState::kSynAckSent, false,
                                [](uint32_t own) {
                                  return Answer({kSynAck, {kOwnId, own, 0}});
                                },
                                nullptr},
                    HandlerCase{"SynOfAProbedPeerKeepsTheOwnSequence", Prelude::Probe,
                                [](uint32_t) {
                                  // Both sides have sent a syn. Alice moves from kSynSent to
                                  // kSynAckSent and repeats the number of her probe; with a new
                                  // number, bob's acknowledgement of that probe would no longer
                                  // fit her record.
                                  return stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)});
                                },
                                false, true, ContactState::kSynAckSent, false,
                                [](uint32_t own) {
                                  return Answer({kSynAck, {kOwnId, own, kPeerSequence + 1}});
                                },
                                nullptr},
                    HandlerCase{"SynAckFromUnknownPeer", Prelude::None,
                                [](uint32_t) {
                                  // A SYN-ACK must belong to a probe, so one for an id without a
                                  // record neither creates a record nor gets an answer.
                                  return stun(kSynAck, {u32(kPeerId), text("bob"), u32(7), u32(1)});
                                },
                                false, false, std::nullopt, false, noAnswer,
                                "QZSTUNManager::dispatch_message() => receiving a SYN-ACK from unknown contact bob !"},
                    HandlerCase{"ValidSynAckIsAcknowledged", Prelude::Probe,
                                [](uint32_t own) {
                                  // Bob's number is 77, and he acknowledges alice's with own + 1.
                                  // Her ACK carries own + 1 and 78, and her record is finished at
                                  // once, with nothing more expected from bob.
                                  return stun(kSynAck, {u32(kPeerId), text("bob"), u32(77), u32(own + 1)});
                                },
                                false, true, ContactState::kReached, true,
                                [](uint32_t own) {
                                  return Answer({kAck, {kOwnId, own + 1, 78}});
                                },
                                nullptr},
                    HandlerCase{"SynAckWithWrongAcknowledgement", Prelude::Probe,
                                [](uint32_t own) {
                                  // One too high. The record stays kSynSent and unfinished, so a
                                  // bad message does not end the probe.
                                  return stun(kSynAck, {u32(kPeerId), text("bob"), u32(77), u32(own + 2)});
                                },
                                false, false, ContactState::kSynSent, false, noAnswer, kWrongSynAck},
                    HandlerCase{"SynAckWithAnotherLogin", Prelude::Probe,
                                [](uint32_t own) {
                                  // The login is compared as a whole: "bobby" starts with "bob"
                                  // but does not match.
                                  return stun(kSynAck, {u32(kPeerId), text("bobby"), u32(77), u32(own + 1)});
                                },
                                false, false, ContactState::kSynSent, false, noAnswer, kWrongSynAck},
                    HandlerCase{"SynAckFromAnotherEndpoint", Prelude::Probe,
                                [](uint32_t own) {
                                  return stun(kSynAck, {u32(kPeerId), text("bob"), u32(77), u32(own + 1)});
                                },
                                true, false, ContactState::kSynSent, false, noAnswer, kWrongSynAck},
                    HandlerCase{"ValidAckConcludes", Prelude::SynAnswered,
                                [](uint32_t own) {
                                  // An ACK names the initiator's number first, then the
                                  // answerer's, each plus one. Bob started here, so 42 comes
                                  // before own + 1; in ValidSynAckIsAcknowledged alice started,
                                  // and own + 1 came first.
                                  return stun(kAck, {u32(kPeerId), text("bob"), u32(kPeerSequence + 1), u32(own + 1)});
                                },
                                false, true, ContactState::kReached, true, noAnswer, nullptr},
                    HandlerCase{"AckWithWrongPeerNumber", Prelude::SynAnswered,
                                [](uint32_t own) {
                                  // Bob's number is off by one here, 43 for 42, and in the next
                                  // row alice's lacks its plus one: one matching number is not
                                  // enough.
                                  return stun(kAck, {u32(kPeerId), text("bob"), u32(kPeerSequence + 2), u32(own + 1)});
                                },
                                false, false, ContactState::kSynAckSent, false, noAnswer, kWrongAck},
                    HandlerCase{"AckWithWrongOwnNumber", Prelude::SynAnswered,
                                [](uint32_t own) {
                                  return stun(kAck, {u32(kPeerId), text("bob"), u32(kPeerSequence + 1), u32(own)});
                                },
                                false, false, ContactState::kSynAckSent, false, noAnswer, kWrongAck},
                    HandlerCase{"AckFromAnotherEndpoint", Prelude::SynAnswered,
                                [](uint32_t own) {
                                  return stun(kAck, {u32(kPeerId), text("bob"), u32(kPeerSequence + 1), u32(own + 1)});
                                },
                                true, false, ContactState::kSynAckSent, false, noAnswer, kWrongAck},
                    HandlerCase{"AckFromUnknownPeer", Prelude::None,
                                [](uint32_t) {
                                  return stun(kAck, {u32(kPeerId), text("bob"), u32(1), u32(1)});
                                },
                                false, false, std::nullopt, false, noAnswer,
                                "QZSTUNManager::dispatch_message() => receiving a ACK from unknown contact bob !"},
                    HandlerCase{"CheckInIsIgnored", Prelude::None,
                                [](uint32_t) { return stun(kCheckIn, {u32(kPeerId)}); }, false, false, std::nullopt,
                                false, noAnswer, nullptr},
                    HandlerCase{"SynWithAnItemOfTheWrongTag", Prelude::None,
                                [](uint32_t) {
                                  // The id is text, though it reads as the right number. Items are
                                  // not converted, and the message is dropped without a record or
                                  // a log line.
                                  return stun(kSyn, {text("20"), text("bob"), u32(kPeerSequence)});
                                },
                                false, false, std::nullopt, false, noAnswer, nullptr},
                    HandlerCase{"SynOfFourItems", Prelude::None,
                                [](uint32_t) {
                                  // The first three items would make a valid syn, so the refusal
                                  // comes from the count: a surplus item is not ignored.
                                  return stun(kSyn, {u32(kPeerId), text("bob"), u32(1), u32(2)});
                                },
                                false, false, std::nullopt, false, noAnswer, nullptr}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

TEST_F(QZSTUNExchangeTest, SynBeforeTheProfileIsLoadedIsRefused) {
  // Puts the identity back to having no user id. A SYN-ACK has to carry that id, so the syn is
  // refused and logged, and leaves no record.
  manager.identity.userId = QZSTUNManager::kNoUserId;
  EXPECT_FALSE(deliver(stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)})));
  EXPECT_FALSE(record());
  EXPECT_TRUE(log.contains("QZSTUNManager : receiving SYN message while not authentified yet !"));
  EXPECT_FALSE(sentBeforeMarker());
}

TEST_F(QZSTUNExchangeTest, MessageWithoutAMethodIsIgnored) {
  // The items are those of a valid syn and just the method is null, so the refusal cannot come
  // from the items.
  const auto unnamed = std::make_shared<bttp::message_stun>(
      bttp::message_base::property_list_mode, nullptr,
      testing_support::tuple_of({u32(kPeerId), text("bob"), u32(kPeerSequence)}), nullptr);
  EXPECT_FALSE(deliver(unnamed));
  EXPECT_FALSE(record());
}

// Each step advances the clock by its time, runs the time-out pass, and expects the record's state.
struct TimedStep {
  std::chrono::milliseconds advance;
  int32_t state;
  bool finished;
};

// Each row takes one record through a series of passes. The advances add up: steps of 1000 ms and
// 101 ms put the second pass at 1101 ms.
struct TimingCase {
  const char* name;
  Prelude prelude;
  bool reached;  // after the prelude, bob's valid answer concludes the exchange
  std::vector<TimedStep> steps;
};

class Timing : public QZSTUNExchangeTest, public testing::WithParamInterface<TimingCase> {};

TEST_P(Timing, TimeOutPassesExpireAndRestRecords) {
  const TimingCase& test = GetParam();
  if (test.prelude == Prelude::Probe) {
    const uint32_t own = probe();
    if (test.reached) {
      // Concludes the probe before the first step, so the passes meet a finished record.
      ASSERT_TRUE(deliver(stun(kSynAck, {u32(kPeerId), text("bob"), u32(5), u32(own + 1)})));
    }
  } else {
    // Leaves the record in kSynAckSent with no ACK to come; the reached flag has no effect in this
    // branch.
    ASSERT_TRUE(deliver(stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)})));
  }
  std::chrono::milliseconds elapsed{0};
  for (const TimedStep& step : test.steps) {
    clock->advance(step.advance);
    elapsed += step.advance;
    manager.CheckTimeout();
    EXPECT_EQ(record()->state, step.state) << "at " << elapsed.count() << " ms";
    EXPECT_EQ(record()->finished, step.finished) << "at " << elapsed.count() << " ms";
  }
}

// An exchange expires when a pass finds it older than one second: still kSynSent at 1000 ms,
// kExpired at 1101 ms. It is still kExpired at 21101 ms and kIdle at 21202 ms. In the second row
// the pass at 960 ms runs, the one at 1010 ms comes 50 ms later and does nothing although the
// second is over, and the one at 1061 ms, 101 ms after the first, expires the record. A step
// across a limit therefore has to be more than 100 ms after the last pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, Timing,
    testing::Values(TimingCase{"UnansweredProbeExpiresThenRests",
                               Prelude::Probe,
                               false,
                               {{1000ms, ContactState::kSynSent, false},
                                {101ms, ContactState::kExpired, true},
                                {20000ms, ContactState::kExpired, true},
                                {101ms, ContactState::kIdle, true}}},
                    TimingCase{"PassesWithin100msRunOnce",
                               Prelude::Probe,
                               false,
                               {{960ms, ContactState::kSynSent, false},
                                {50ms, ContactState::kSynSent, false},
                                {51ms, ContactState::kExpired, true}}},
                    TimingCase{"AnsweredSynExpiresASecondAfterItsAnswer",
                               Prelude::SynAnswered,
                               false,
                               {{999ms, ContactState::kSynAckSent, false}, {102ms, ContactState::kExpired, true}}},
                    TimingCase{"ReachedPeerStaysReached",
                               Prelude::Probe,
                               true,
                               {{1500ms, ContactState::kReached, true}, {30000ms, ContactState::kReached, true}}}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST_F(QZSTUNExchangeTest, ValidAckMovesAnExpiredRecordToReached) {
  ASSERT_TRUE(deliver(stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)})));
  // Just past the one-second limit; as this is the first pass of the test, the 100 ms spacing does
  // not hold it back.
  clock->advance(1001ms);
  manager.CheckTimeout();
  ASSERT_EQ(record()->state, ContactState::kExpired);
  // An expired record keeps its numbers, and an ACK with the right ones still moves it to
  // kReached. If expiry cleared them, a slow peer could not be recognised any more.
  const uint32_t own = record()->ownSequence;
  EXPECT_TRUE(deliver(stun(kAck, {u32(kPeerId), text("bob"), u32(kPeerSequence + 1), u32(own + 1)})));
  EXPECT_EQ(record()->state, ContactState::kReached);
  EXPECT_TRUE(manager.IsDirectlyReachable(kPeerId));
}

TEST_F(QZSTUNExchangeTest, ProbeDuringAnExchangeSendsNoSecondSynButKeepsTheNewAddress) {
  const uint32_t own = probe();
  UdpPeer moved;
  // Same id, new login and address. The running exchange is not restarted, and its number has to
  // survive for an answer to the first syn to be recognised.
  manager.ProbeContact(kPeerId, "bob2", moved.endpoint());
  // Both sockets are looked at, as a second syn could go to the old address or to the new one.
  EXPECT_FALSE(sentBeforeMarker());
  EXPECT_FALSE(moved.take());
  EXPECT_EQ(record()->state, ContactState::kSynSent);
  EXPECT_EQ(record()->login, "bob2");
  EXPECT_EQ(record()->endpoint, moved.endpoint());
  EXPECT_EQ(record()->ownSequence, own);
}

TEST_F(QZSTUNExchangeTest, ProbeAfterAConcludedOneStartsAgainWithTheSameSequence) {
  const uint32_t own = probe();
  ASSERT_TRUE(deliver(stun(kSynAck, {u32(kPeerId), text("bob"), u32(5), u32(own + 1)})));
  // Has to be read before the second probe, or probe() would find the ACK where it expects a syn.
  ASSERT_TRUE(peer.next());  // the ack
  // The number belongs to the record, not to a single probe, so a new start reuses it while state
  // and finished go back.
  EXPECT_EQ(probe(), own);
  EXPECT_EQ(record()->state, ContactState::kSynSent);
  EXPECT_FALSE(record()->finished);
}

TEST_F(QZSTUNExchangeTest, ProbeThatCannotSendFinishesAtOnce) {
  // A manager in direct mode whose socket is gone.
  struct Unsendable : TestManager {
    using TestManager::TestManager;
    // Called after initialize(), so that the manager is in direct mode and it is the send itself
    // that fails.
    void shut() { close(); }
  } unsendable(runner.context, *system, kOwnId, "alice");
  ASSERT_TRUE(unsendable.initialize());
  unsendable.shut();
  unsendable.ProbeContact(kPeerId, "bob", peer.endpoint());
  const auto fields = unsendable.GetContactState(kPeerId);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->state, ContactState::kIdle);
  EXPECT_TRUE(fields->finished);
  // A failed send has to finish the record, otherwise this wait would hang on an answer that
  // cannot come. The fake clock stands still, so the wait's own two-second limit cannot end it
  // either.
  auto wait = std::async(std::launch::async, [&] { unsendable.WaitReachability(kPeerId); });
  EXPECT_EQ(wait.wait_for(10s), std::future_status::ready);
}

TEST_F(QZSTUNExchangeTest, WaitReachabilityReturnsWhenTheProbeConcludes) {
  const uint32_t own = probe();
  // With launch::async the wait runs on its own thread at once; a deferred call would make
  // wait_for() report deferred instead of timeout.
  auto wait = std::async(std::launch::async, [&] { manager.WaitReachability(kPeerId); });
  // The future counts real time, while the manager's two-second limit follows the fake clock,
  // which is not advanced here. The return after the SYN-ACK is therefore due to the message and
  // not to the limit.
  EXPECT_EQ(wait.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(deliver(stun(kSynAck, {u32(kPeerId), text("bob"), u32(5), u32(own + 1)})));
  EXPECT_EQ(wait.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(manager.IsDirectlyReachable(kPeerId));
}

TEST_F(QZSTUNExchangeTest, WaitReachabilityGivesUpAfterTwoSeconds) {
  probe();
  // Read before the thread starts, because the clock may be advanced before the wait has begun;
  // the measured span can then be longer than the wait but not shorter.
  const auto start = clock->now();
  auto wait = std::async(std::launch::async, [&] {
    manager.WaitReachability(kPeerId);
    return clock->now();
  });
  // The clock is stepped until the wait returns, since a single jump made before the wait took its
  // start time would be lost. A span of two seconds or more shows that the wait ended by its own
  // limit and not by the one-second expiry.
  EXPECT_TRUE(testing_support::runUntil([&] { return wait.wait_for(0s) == std::future_status::ready; },
                                        [&] { clock->advance(100ms); }));
  EXPECT_GE(wait.get() - start, 2s);
  EXPECT_FALSE(manager.IsDirectlyReachable(kPeerId));
}

TEST_F(QZSTUNExchangeTest, ResetMakesTheRecordIdleAndFinished) {
  const uint32_t own = probe();
  ASSERT_TRUE(deliver(stun(kSynAck, {u32(kPeerId), text("bob"), u32(5), u32(own + 1)})));
  ASSERT_TRUE(manager.IsDirectlyReachable(kPeerId));
  // Even a reached record is put back. The record itself remains, and being finished it gives a
  // waiter nothing to wait for.
  manager.ResetContactState(kPeerId);
  EXPECT_EQ(record()->state, ContactState::kIdle);
  EXPECT_TRUE(record()->finished);
  EXPECT_FALSE(manager.IsDirectlyReachable(kPeerId));
}

TEST_F(QZSTUNExchangeTest, OutsideDirectModeNothingHappens) {
  system->GetSessionManager().SetConnectionMode(QZSTUNManager::kRelayOnlyMode);
  // Initializes a second time, because SetUp() already did so in direct mode.
  ASSERT_TRUE(manager.initialize());
  EXPECT_TRUE(deliver(stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)})));
  // A malformed syn gives true as well, so in this mode the result says nothing about whether the
  // message was well formed.
  EXPECT_TRUE(deliver(stun(kSyn, {text("malformed")})));
  manager.ProbeContact(kPeerId, "bob", peer.endpoint());
  EXPECT_FALSE(sentBeforeMarker());
  EXPECT_FALSE(record());
  EXPECT_FALSE(manager.IsDirectlyReachable(kPeerId));
  // There is no record to wait for, so the wait has to return although the fake clock stands
  // still.
  auto wait = std::async(std::launch::async, [&] { manager.WaitReachability(kPeerId); });
  EXPECT_EQ(wait.wait_for(10s), std::future_status::ready);
}

TEST_F(QZSTUNExchangeTest, UnsolicitedSynsCreateBoundedRecords) {
  UdpPeer flooder;
  // Each id is new, so each syn makes a record, and the last one that fits is still accepted.
  // Bob's id 20 lies outside the range, so his syn would need one record more and is refused.
  for (uint32_t peerId = 1000; peerId < 1000 + QZSTUNManager::kMaxUnsolicitedRecords; ++peerId) {
    ASSERT_TRUE(manager.dispatch_message(stun(kSyn, {u32(peerId), text("x"), u32(1)}), flooder.endpoint()));
  }
  EXPECT_FALSE(deliver(stun(kSyn, {u32(kPeerId), text("bob"), u32(kPeerSequence)})));
  EXPECT_FALSE(record());
  // A peer this side probes still gets its record.
  probe();
  EXPECT_EQ(record()->state, ContactState::kSynSent);
}

TEST_F(QZSTUNExchangeTest, SequenceDrawsFromManyThreadsAreSerialised) {
  std::vector<std::future<std::vector<uint32_t>>> draws;
  for (int thread = 0; thread < 4; ++thread) {
    draws.push_back(std::async(std::launch::async, [] {
      std::vector<uint32_t> numbers;
      // Called without a manager, so the four threads share whatever state the generator has.
      for (int draw = 0; draw < 500; ++draw) numbers.push_back(QZSTUNManager::RandomSequenceNumber());
      return numbers;
    }));
  }
  std::set<uint32_t> distinct;
  for (auto& draw : draws) {
    for (const uint32_t number : draw.get()) distinct.insert(number);
  }
  // 2000 draws of 32 bits: a repeat would mean a shared state broken by concurrent draws.
  EXPECT_GT(distinct.size(), 1990u);
}

// Two managers in direct mode over loopback, as two clients would be.
class TwoClients : public testing::Test {
 protected:
  void SetUp() override {
    system->GetSessionManager().SetConnectionMode(0);
    ASSERT_TRUE(alice.initialize());
    ASSERT_TRUE(bob.initialize());
  }
  void TearDown() override { QZSystem::ReleaseInstance(); }

  ContextRunner runner;
  std::shared_ptr<QZSystem> system = QZSystem::GetInstance(0);
  // Both managers share one system and one I/O context and differ in id, login and port.
  TestManager alice{runner.context, *system, kOwnId, "alice"};
  TestManager bob{runner.context, *system, kPeerId, "bob"};
};

TEST_F(TwoClients, AProbeReachesThePeerOnBothSides) {
  alice.ProbeContact(kPeerId, "bob", loopbackEndpoint(bob.GetPort()));
  alice.WaitReachability(kPeerId);
  EXPECT_TRUE(alice.IsDirectlyReachable(kPeerId));
  // Alice is done when the SYN-ACK arrives, but bob is not until her ACK reaches him, a little
  // later, so his side is polled.
  EXPECT_TRUE(testing_support::waitUntil([&] { return bob.IsDirectlyReachable(kOwnId); }));
}

TEST_F(TwoClients, ProbesCrossingEachOtherReachBothSides) {
  alice.ProbeContact(kPeerId, "bob", loopbackEndpoint(bob.GetPort()));
  bob.ProbeContact(kOwnId, "alice", loopbackEndpoint(alice.GetPort()));
  // The exchange may be at any stage here: bob's record may come from his own probe or already
  // from alice's syn. In either order these numbers must still be there at the end.
  const uint32_t aliceSequence = alice.GetContactState(kPeerId)->ownSequence;
  const uint32_t bobSequence = bob.GetContactState(kOwnId)->ownSequence;
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return alice.IsDirectlyReachable(kPeerId) && bob.IsDirectlyReachable(kOwnId); }));
  EXPECT_EQ(alice.GetContactState(kPeerId)->ownSequence, aliceSequence);
  EXPECT_EQ(bob.GetContactState(kOwnId)->ownSequence, bobSequence);
  // The record keeps bob's number as he sent it, without the plus one of the acknowledgement.
  EXPECT_EQ(alice.GetContactState(kPeerId)->peerSequence, bobSequence);
}

}  // namespace
