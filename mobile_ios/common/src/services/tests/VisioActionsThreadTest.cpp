/*
 * Posts requests to the actions thread and checks the answers that come back, the calls that
 * reached a fake conference client, the log lines and the threads left alive. The fixture wires
 * one thread instance to two recorders, and a test scripts the fake's results or hooks before it
 * posts. The client is called on the actions thread and the answer follows, so a test takes the
 * answer first and reads the recorded calls after it. Where timing matters, a gate holds a request
 * inside the client while the test queues, clears or destroys around it.
 */
#include "ActionRecorder.h"
#include "AudioClient.h"
#include "ContactSample.h"
#include "FakeVisioClient.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "ImageBytes.h"
#include "LogCapture.h"
#include "OperationGate.h"
#include "TestSupport.h"
#include "VisioActionsThread.h"
#include "VisioContacts.h"

#include "DataDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FakeVisioCall;
using testing_support::FakeVisioClient;
using testing_support::FakeVisioResults;
using testing_support::OperationGate;
using ImageBytes = std::shared_ptr<const uint8_t[]>;

// The joins expect this rate as the audio input rate, while the output rate stays 44100 whatever
// the hardware rate is.
constexpr uint32_t kHardwareRate = 48000;

ActionPtr makeAction(ActionType type) { return std::make_shared<Action>(type); }

ActionPtr callUser(const std::string& login) {
  ActionPtr action = makeAction(ActionType::CallUser);
  action->set<std::string>("login", login);
  return action;
}

// Builds the request directly, which skips the participant check and the copy made by
// postSendImage. The action shares the caller's buffer, so a test can watch through a weak pointer
// when it is freed. The explicit types matter: a parameter stored as another type makes the
// request throw bad any_cast.
ActionPtr sendImage(const ImageBytes& data, uint64_t size, uint32_t wbId) {
  ActionPtr action = makeAction(ActionType::SendImage);
  action->set<ImageBytes>("data", data);
  action->set<uint64_t>("size", size);
  action->set<uint32_t>("wbId", wbId);
  return action;
}

// The test's own conference client and data folder, with the actions thread's answers and notifications recorded.
class VisioActionsThreadTest : public ::testing::Test {
 protected:
  VisioActionsThreadTest() {
    setVisioClient(&fake);
    setAudioSampleRate(kHardwareRate);
    setIPv6OnlyNetwork(false);
    platform::setApplicationSupportDirectory(data.str());
    std::filesystem::create_directories(getMobileFolder());
    actions = VisioActionsThread::createInstance();
    actions->connectSlots(answers.slot(), notifications.slot());
  }

  // The thread goes first, because its destruction waits for a running request that may still use
  // the contacts, the audio client, the fake or the recorders. The members are destroyed after
  // this body, so the global client pointer is cleared while the fake still exists.
  ~VisioActionsThreadTest() override {
    VisioActionsThread::destroyInstance();
    VisioContacts::destroyInstance();
    AudioClient::destroyInstance();
    platform::setApplicationSupportDirectory("");
    setVisioClient(nullptr);
  }

  void script(const std::function<void(FakeVisioResults&)>& change) { fake.script(change); }

  // The answer to the next request; fails the test when none comes.
  ActionPtr nextAnswer() {
    ActionPtr answer = answers.next();
    EXPECT_TRUE(answer) << "no answer";
    return answer ? answer : std::make_shared<Action>(-1);
  }

  static bool resultOf(const ActionPtr& answer) { return answer->get<bool>("result"); }

  testing_support::TemporaryDirectory data;
  FakeVisioClient fake;
  ActionRecorder answers;
  ActionRecorder notifications;
  VisioActionsThread* actions = nullptr;
};

// One row of the request table. An empty script keeps the default results. The calls are compared
// whole and in order, so an empty list means that the request must not reach the client.
struct RequestCase {
  std::string name;
  std::function<void(FakeVisioResults&)> script;
  std::function<void(VisioActionsThread&)> post;
  std::vector<FakeVisioCall> calls;
  bool result;
};

TEST_F(VisioActionsThreadTest, EachRequestCallsTheClientAndAnswersItsResult) {
  // Shared by the join that fails: the formats and rates are set before joinQZLib, so a refused
  // join has still made these seven calls. The audio format is "0" because this test creates no
  // audio client.
  const std::vector<FakeVisioCall> joinSetUp = {{"setVideoInputFormat", {"2"}},
                                                {"setVideoOutputFormat", {"12"}},
                                                {"setAudioInputFormat", {"0"}},
                                                {"setAudioOutputFormat", {"0"}},
                                                {"setAudioInputRate", {"48000"}},
                                                {"setAudioOutputRate", {"44100"}},
                                                {"joinQZLib", {}}};
  // The rows share one thread, and those after Quit also show that it serves requests again. Port
  // 70000 is above 65535, so Connect answers false without even setting the server. A forced
  // disconnect goes on to stopQZLib although the disconnect failed, and the answer keeps the
  // failure.
  const std::vector<RequestCase> cases = {
      {"Init", {}, [](VisioActionsThread& a) { a.postInit(); }, {{"init", {}}}, true},
      {"Quit", {}, [](VisioActionsThread& a) { a.postQuit(); }, {{"destroyInstance", {}}}, true},
      {"Connect",
       {},
       [](VisioActionsThread& a) { a.postConnect("example.org", 443); },
       {{"setServer", {"example.org", "443"}}, {"connect", {}}},
       true},
      {"Connect refused",
       [](FakeVisioResults& r) { r.connect = false; },
       [](VisioActionsThread& a) { a.postConnect("example.org", 443); },
       {{"setServer", {"example.org", "443"}}, {"connect", {}}},
       false},
      {"Connect to a port out of range",
       {},
       [](VisioActionsThread& a) { a.postConnect("example.org", 70000); },
       {},
       false},
      {"Login refused",
       [](FakeVisioResults& r) { r.login = false; },
       [](VisioActionsThread& a) { a.postLogin("alice", "secret"); },
       {{"login", {"alice", "secret"}}},
       false},
      {"Disconnect", {}, [](VisioActionsThread& a) { a.postDisconnect(false); }, {{"disconnect", {"false"}}}, true},
      {"Disconnect forced, failing",
       [](FakeVisioResults& r) { r.disconnect = false; },
       [](VisioActionsThread& a) { a.postDisconnect(true); },
       {{"disconnect", {"true"}}, {"stopQZLib", {}}},
       false},
      {"GetContacts",
       [](FakeVisioResults& r) { r.getContacts = false; },
       [](VisioActionsThread& a) { a.postAction(makeAction(ActionType::GetContacts)); },
       {{"getContacts", {}}},
       false},
      {"CallUser", {}, [](VisioActionsThread& a) { a.postAction(callUser("bob")); }, {{"callUser", {"bob"}}}, true},
      {"CallUsers",
       [](FakeVisioResults& r) { r.callUsers = false; },
       [](VisioActionsThread& a) {
         a.postCall({"bob", "carol"});
       },
       {{"callUsers", {"bob", "carol"}}},
       false},
      {"HangUp", {}, [](VisioActionsThread& a) { a.postHangUp(); }, {{"hangUp", {"false"}}}, true},
      {"Join, failing", [](FakeVisioResults& r) { r.joinQZLib = false; }, [](VisioActionsThread& a) { a.postJoin(); },
       joinSetUp, false},
      {"SendImage",
       [](FakeVisioResults& r) { r.participantCount = 1; },
       [](VisioActionsThread& a) { a.postSendImage(reinterpret_cast<const uint8_t*>("abc"), 3, 7); },
       {{"getParticipantCount", {}}, {"sendImage", {"3", "7"}}},
       true},
      {"SendImage with a negative result",
       [](FakeVisioResults& r) {
         // Without a participant postSendImage posts nothing and no answer would come. The count
         // is asked for before the image is sent, hence getParticipantCount first in the expected
         // calls.
         r.participantCount = 1;
         // Zero alone means not sent: -1 answers true just like a positive result, while the next
         // row's 0 answers false.
         r.sendImage = -1;
       },
       [](VisioActionsThread& a) { a.postSendImage(reinterpret_cast<const uint8_t*>("abc"), 3, 7); },
       {{"getParticipantCount", {}}, {"sendImage", {"3", "7"}}},
       true},
      {"SendImage not sent",
       [](FakeVisioResults& r) {
         r.participantCount = 1;
         r.sendImage = 0;
       },
       [](VisioActionsThread& a) { a.postSendImage(reinterpret_cast<const uint8_t*>("abc"), 3, 7); },
       {{"getParticipantCount", {}}, {"sendImage", {"3", "7"}}},
       false},
      {"A notification's code",
       {},
       [](VisioActionsThread& a) { a.postAction(makeAction(ActionType::ShouldJoin)); },
       {},
       false},
      {"An unknown code", {}, [](VisioActionsThread& a) { a.postAction(std::make_shared<Action>(42)); }, {}, false},
  };
  for (const RequestCase& request : cases) {
    SCOPED_TRACE(request.name);
    script([&](FakeVisioResults& r) {
      // A script changes the fake's results in place, so they are reset first; otherwise one row's
      // refusal would carry over into the next.
      r = FakeVisioResults();
      if (request.script) request.script(r);
    });
    fake.clearCalls();
    request.post(*actions);
    // Waiting here makes the comparison below stable, since the client's calls for this request
    // were made before its answer arrived.
    const ActionPtr answer = nextAnswer();
    EXPECT_EQ(resultOf(answer), request.result);
    EXPECT_EQ(fake.calls(), request.calls);
  }
}

// Both hooks run on the actions thread and append to one list, so the list shows how calls and
// answers interleave. Three requests must give start, answer, start, answer, start, answer.
TEST_F(VisioActionsThreadTest, RequestsRunInOrderEachAnsweredAPauseBeforeTheNextStarts) {
  std::mutex lock;
  std::vector<std::pair<std::string, ActionRecorder::Clock::time_point>> starts;
  fake.setHook("callUser", [&] {
    std::lock_guard<std::mutex> guard(lock);
    starts.emplace_back("start", ActionRecorder::Clock::now());
  });
  answers.setHook([&](const ActionPtr&) {
    std::lock_guard<std::mutex> guard(lock);
    starts.emplace_back("answer", ActionRecorder::Clock::now());
  });

  for (const char* login : {"a", "b", "c"}) actions->postAction(callUser(login));
  // The recorder runs its hook before it stores the answer, so three stored answers mean that the
  // six entries are already in the list.
  ASSERT_TRUE(answers.waitFor(3));

  const std::vector<FakeVisioCall> expected = {{"callUser", {"a"}}, {"callUser", {"b"}}, {"callUser", {"c"}}};
  EXPECT_EQ(fake.calls(), expected);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(starts.size(), 6u);
  for (size_t index = 0; index < starts.size(); ++index)
    EXPECT_EQ(starts[index].first, index % 2 == 0 ? "start" : "answer") << index;
  // Compares an answer with the start that follows it. With six entries these are the pairs 1 to 2
  // and 3 to 4; the answer at 5 has no successor, which is why the loop stops at index + 1.
  for (size_t index = 1; index + 1 < starts.size(); index += 2)
    EXPECT_GE(starts[index + 1].second - starts[index].second, VisioActionsThread::kPause) << index;
}

TEST_F(VisioActionsThreadTest, RacingPostsStartOneThread) {
  constexpr int kPosters = 8;
  constexpr int kPostsEach = 5;
  // Holds the posters back until they have been created, so that their first posts compete to
  // start the thread.
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int post = 0; post < kPostsEach; ++post) actions->postHangUp();
    });
  }
  go = true;
  for (std::thread& poster : posters) poster.join();

  // Forty answers are expected, 8 posters times 5 posts, with a pause between requests, so the
  // wait is longer than usual.
  ASSERT_TRUE(answers.waitFor(kPosters * kPostsEach, testing_support::patience(std::chrono::seconds(30))));
  std::set<std::thread::id> threads;
  // The recorder notes the thread that delivered an answer, so a second worker would show up as a
  // second id.
  for (const ActionRecorder::Entry& entry : answers.all()) threads.insert(entry.thread);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(testing_support::threadsNamed("VisioActionsThread"), 1u);
  EXPECT_EQ(fake.count("hangUp"), static_cast<size_t>(kPosters * kPostsEach));
}

TEST_F(VisioActionsThreadTest, ClearingWhileARequestRunsAnswersItAndDropsTheQueued) {
  testing_support::LogCapture log;
  OperationGate gate;
  fake.setHook("callUser", [&] { gate.pass(); });
  actions->postAction(callUser("running"));
  // The request must have left the queue and be inside the client before the clearing; otherwise
  // clearActions could drop it along with the others.
  ASSERT_TRUE(gate.waitEntered());

  ImageBytes image = imageBytes("abc");
  // A weak pointer observes the buffer without keeping it alive. It must have expired by the time
  // clearActions returns, while the running request is still blocked at the gate.
  const std::weak_ptr<const uint8_t[]> imageHeld = image;
  actions->postAction(sendImage(image, 3, 7));
  actions->postAction(callUser("queued"));
  // Only the request holds the image now.
  image.reset();
  actions->clearActions();
  EXPECT_TRUE(imageHeld.expired());
  EXPECT_TRUE(log.contains("Image of 3 bytes for whiteboard 7 dropped"));
  gate.open();

  const ActionPtr answer = nextAnswer();
  EXPECT_EQ(answer->get<std::string>("login"), "running");
  // Acts as a marker at the end of the queue: had the image or the second call survived the
  // clearing, its answer would come before this one and its operation would be in the list.
  actions->postHangUp();
  EXPECT_TRUE(nextAnswer()->is(ActionType::HangUp));
  const std::vector<std::string> expected = {"callUser", "hangUp"};
  EXPECT_EQ(fake.operations(), expected);
}

// One join: the state set up beforehand and the audio format expected for both input and output.
struct JoinCase {
  std::string name;
  std::string login;                 // empty: no login yet
  std::optional<int32_t> audioMode;  // none: no audio client
  uint32_t hardwareRate;
  std::string audioFormat;
};

// The rows fix the rule for the audio format. It is "1" in conference mode unless the login
// contains "partner" in lower case: "dr_partner_x" gives "0", "dr_Partner_x" gives "1", and a
// missing login counts as one without the mark. The other modes and a missing audio client give
// "0".
TEST_F(VisioActionsThreadTest, JoinSetsTheMediaFormatsByLoginAndAudioMode) {
  const std::vector<JoinCase> cases = {
      {"partner in conference mode", "dr_partner_x", AudioClient::kModeMcu, 48000, "0"},
      {"conference mode", "doctor", AudioClient::kModeMcu, 48000, "1"},
      {"telephony mode", "doctor", AudioClient::kModeTwilio, 48000, "0"},
      {"no audio", "doctor", AudioClient::kModeNone, 48000, "0"},
      {"partner mark in another case", "dr_Partner_x", AudioClient::kModeMcu, 44100, "1"},
      {"no login yet, conference mode", "", AudioClient::kModeMcu, 44100, "1"},
      {"no login yet, telephony mode", "", AudioClient::kModeTwilio, 44100, "0"},
      {"no audio client", "doctor", std::nullopt, 44100, "0"},
  };
  for (const JoinCase& join : cases) {
    SCOPED_TRACE(join.name);
    // A fresh thread: the remembered login belongs to the instance.
    VisioActionsThread::destroyInstance();
    actions = VisioActionsThread::createInstance();
    actions->connectSlots(answers.slot(), notifications.slot());
    AudioClient::destroyInstance();
    // The old audio client was destroyed just above, so a row without a mode really runs with none
    // instead of inheriting the mode of the row before.
    if (join.audioMode) AudioClient::createInstance()->setMode(*join.audioMode);
    setAudioSampleRate(join.hardwareRate);
    if (!join.login.empty()) {
      actions->postLogin(join.login, "secret");
      ASSERT_TRUE(resultOf(nextAnswer()));
    }
    // A successful login makes client calls of its own, such as getContacts and setAudioMuted;
    // they are dropped so that the list holds the join alone.
    fake.clearCalls();

    actions->postJoin();
    EXPECT_TRUE(resultOf(nextAnswer()));
    const std::vector<FakeVisioCall> expected = {{"setVideoInputFormat", {"2"}},
                                                 {"setVideoOutputFormat", {"12"}},
                                                 {"setAudioInputFormat", {join.audioFormat}},
                                                 {"setAudioOutputFormat", {join.audioFormat}},
                                                 {"setAudioInputRate", {std::to_string(join.hardwareRate)}},
                                                 {"setAudioOutputRate", {"44100"}},
                                                 {"joinQZLib", {}}};
    EXPECT_EQ(fake.calls(), expected);
  }
}

// The false answer comes from the network flag and not from the client: connect is missing from
// the calls, although the server has been set.
TEST_F(VisioActionsThreadTest, ConnectOnAnIPv6OnlyNetworkSetsTheServerAndAnswersFalse) {
  setIPv6OnlyNetwork(true);
  actions->postConnect("example.org", 443);
  EXPECT_FALSE(resultOf(nextAnswer()));
  const std::vector<FakeVisioCall> expected = {{"setServer", {"example.org", "443"}}};
  EXPECT_EQ(fake.calls(), expected);
  // The flag is global and the fixture's destructor does not restore it, so it is put back for
  // whatever runs next in the process.
  setIPv6OnlyNetwork(false);
}

// Lists the names in section order, so comparing the result checks the order of the groups as well
// as their presence.
std::vector<std::string> groupNames(const VisioContacts& cache) {
  std::vector<std::string> names;
  for (int32_t section = 0; section < cache.getGroupCount(); ++section) names.push_back(cache.getGroup(section)->name);
  return names;
}

// The login and getContacts flags are what the fake returns. The answer must equal login alone: a
// failed contact list does not turn an accepted login into a failure.
struct LoginCase {
  std::string name;
  bool login;
  bool getContacts;
  std::vector<std::string> operations;
  std::vector<std::string> groups;
  bool saved;
};

// The cache starts with the group "Earlier". An accepted login with contacts replaces it, and
// expects "Doctors" before "Nurses" although the Nurses contact is listed first. When the list
// fails, the cache and the disk stay untouched but the audio is still unmuted.
TEST_F(VisioActionsThreadTest, ASuccessfulLoginMergesSavesAndUnmutesAFailedOneNothing) {
  const std::vector<LoginCase> cases = {
      {"refused", false, true, {"login"}, {"Earlier"}, false},
      {"contacts not listed", true, false, {"login", "getContacts", "setAudioMuted"}, {"Earlier"}, false},
      {"accepted", true, true, {"login", "getContacts", "setAudioMuted"}, {"Doctors", "Nurses"}, true},
  };
  const std::filesystem::path file = std::filesystem::path(getMobileFolder()) / "contacts.bin";
  for (const LoginCase& login : cases) {
    SCOPED_TRACE(login.name);
    // Removes what an earlier row may have saved, so that the file's existence tells about this
    // login alone.
    std::filesystem::remove(file);
    VisioContacts::destroyInstance();
    VisioContacts::createInstance()->mergeContacts({contact("old", "Old", "Earlier")});
    script([&](FakeVisioResults& r) {
      r.login = login.login;
      r.getContacts = login.getContacts;
      r.contacts = {contact("bob", "Bob", "Nurses"), contact("carol", "Carol", "Doctors")};
    });
    fake.clearCalls();

    actions->postLogin("alice", "secret");
    EXPECT_EQ(resultOf(nextAnswer()), login.login);
    EXPECT_EQ(fake.operations(), login.operations);
    // A refused login makes no such call. Otherwise unmuting must be the last call, after the
    // contacts have been asked for.
    if (fake.count("setAudioMuted") == 1) {
      EXPECT_EQ(fake.calls().back().arguments, std::vector<std::string>{"false"});
    }
    EXPECT_EQ(groupNames(*VisioContacts::getInstance()), login.groups);
    // Checked without waiting, so the contacts must be on disk before the answer is delivered.
    ASSERT_EQ(std::filesystem::exists(file), login.saved);
    if (login.saved) {
      // The cache in memory already has these groups. It is replaced by an empty one so that the
      // names compared below can come from the file alone.
      VisioContacts::destroyInstance();
      VisioContacts* loaded = VisioContacts::createInstance();
      ASSERT_TRUE(loaded->load(getMobileFolder()));
      EXPECT_EQ(groupNames(*loaded), login.groups);
    }
  }
}

// The client's return value, the answer it must lead to, and whether the bytes must still be there
// afterwards.
struct SendImageCase {
  std::string name;
  int32_t sendResult;
  bool result;
  bool bytesKept;
};

TEST_F(VisioActionsThreadTest, AnImageNotSentStaysWithTheAnswerAndASentOneIsFreed) {
  const std::vector<SendImageCase> cases = {
      {"sent", 1, true, false},
      {"not sent", 0, false, true},
  };
  for (const SendImageCase& send : cases) {
    SCOPED_TRACE(send.name);
    script([&](FakeVisioResults& r) { r.sendImage = send.sendResult; });
    std::weak_ptr<const uint8_t[]> imageHeld;
    {
      // The local pointer ends with this block. From then on the request is what keeps the bytes
      // alive, apart from the copies the fake records.
      const ImageBytes image = imageBytes("picture");
      imageHeld = image;
      actions->postAction(sendImage(image, 7, 3));
    }
    const ActionPtr answer = nextAnswer();
    EXPECT_EQ(resultOf(answer), send.result);
    // The answer is still held here, so expiry means that the thread emptied the "data" parameter
    // itself. The parameter stays present as a null pointer; reading a missing one would throw.
    EXPECT_EQ(!imageHeld.expired(), send.bytesKept);
    const ImageBytes left = answer->get<ImageBytes>("data");
    ASSERT_EQ(left != nullptr, send.bytesKept);
    if (left) {
      EXPECT_EQ(std::string(left.get(), left.get() + 7), "picture");
    }
  }
  // The image answered as not sent was offered to the client too, so both rows are counted.
  EXPECT_EQ(fake.sentImages().size(), 2u);
}

// With no participant the post returns false and queues nothing, which the final count of one
// sendImage confirms. With two participants it returns true and the image goes out.
TEST_F(VisioActionsThreadTest, PostingAnImageCopiesItAndNeedsAParticipant) {
  EXPECT_FALSE(actions->postSendImage(reinterpret_cast<const uint8_t*>("abc"), 3, 7));
  script([](FakeVisioResults& r) { r.participantCount = 2; });
  std::string bytes = "xyz";
  EXPECT_TRUE(actions->postSendImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 9));
  // Overwrites the caller's buffer as soon as the post returns. The client must still receive
  // "xyz", which holds because the bytes were copied during the post.
  bytes = "---";
  const ActionPtr answer = nextAnswer();
  EXPECT_EQ(answer->get<uint32_t>("wbId"), 9u);
  const std::vector<std::vector<uint8_t>> sent = fake.sentImages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::string(sent[0].begin(), sent[0].end()), "xyz");
  EXPECT_EQ(fake.count("sendImage"), 1u);
}

TEST_F(VisioActionsThreadTest, QuitStopsBothThreadsAndALaterPostRunsAgain) {
  actions->postInit();
  ASSERT_TRUE(resultOf(nextAnswer()));
  // Init also starts the thread that reads messages. It is polled for, since the answer may come
  // before that thread is up.
  EXPECT_TRUE(testing_support::waitUntil([] { return testing_support::threadsNamed("VisioMessagesThread") == 1; }));
  actions->postQuit();
  ASSERT_TRUE(resultOf(nextAnswer()));
  // Polled as well: the answer to Quit is delivered by the actions thread itself, which therefore
  // still runs at that moment.
  EXPECT_TRUE(testing_support::waitUntil([] {
    return testing_support::threadsNamed("VisioActionsThread") == 0 &&
           testing_support::threadsNamed("VisioMessagesThread") == 0;
  }));

  // Posting after the thread has ended starts it again with the slots already connected, and
  // without another Init.
  actions->postAction(callUser("bob"));
  EXPECT_TRUE(resultOf(nextAnswer()));
  const std::vector<std::string> expected = {"init", "destroyInstance", "callUser"};
  EXPECT_EQ(fake.operations(), expected);
}

// The gate keeps the first call running until both Quit and HangUp are queued. Without it Quit
// could finish before HangUp was posted, which would test a restart and not a request waiting
// behind Quit.
TEST_F(VisioActionsThreadTest, ARequestQueuedBehindQuitStillRuns) {
  OperationGate gate;
  fake.setHook("callUser", [&] { gate.pass(); });
  actions->postAction(callUser("bob"));
  ASSERT_TRUE(gate.waitEntered());
  actions->postQuit();
  actions->postHangUp();
  gate.open();
  EXPECT_TRUE(nextAnswer()->is(ActionType::CallUser));
  EXPECT_TRUE(nextAnswer()->is(ActionType::Quit));
  EXPECT_TRUE(nextAnswer()->is(ActionType::HangUp));
}

// One way for a request to throw. An empty arm leaves the client alone, and the log line must
// carry the exception's own text.
struct ThrowingCase {
  std::string name;
  std::function<void(FakeVisioClient&)> arm;
  ActionPtr request;
  std::string logLine;
};

TEST_F(VisioActionsThreadTest, ARequestThatThrowsIsLoggedAndAnsweredFalseAndTheThreadGoesOn) {
  // The hook armed by the first row stays in place for the second, which posts the same kind of
  // request. Its log line tells them apart: the missing login throws bad any_cast before the
  // client's "no socket" could.
  const std::vector<ThrowingCase> cases = {
      {"the client throws",
       [](FakeVisioClient& client) { client.setHook("callUser", [] { throw std::runtime_error("no socket"); }); },
       callUser("bob"), "Exception catched from VisioActionsThread thread: no socket"},
      {"a missing parameter",
       {},
       makeAction(ActionType::CallUser),
       "Exception catched from VisioActionsThread thread: bad any_cast"},
      {"a parameter of another type",
       {},
       [] {
         ActionPtr action = makeAction(ActionType::Disconnect);
         // Stored as an integer, 1 is not converted to the boolean the request reads, so it throws
         // instead of forcing the disconnect.
         action->set<int32_t>("force", 1);
         return action;
       }(),
       "Exception catched from VisioActionsThread thread: bad any_cast"},
  };
  for (const ThrowingCase& throwing : cases) {
    SCOPED_TRACE(throwing.name);
    // A new capture for each row, so that the bad any_cast line of the second cannot satisfy the
    // third.
    testing_support::LogCapture log;
    if (throwing.arm) throwing.arm(fake);
    actions->postAction(throwing.request);
    EXPECT_FALSE(resultOf(nextAnswer()));
    EXPECT_TRUE(log.contains(throwing.logLine));
    // A true answer to a plain request shows that the thread survived the exception.
    actions->postHangUp();
    EXPECT_TRUE(resultOf(nextAnswer()));
  }
}

// The hook throws before the recorder stores the answer, so the hang-up leaves no entry and the
// first one stored belongs to the call behind it.
TEST_F(VisioActionsThreadTest, AThrowingAnswerSlotIsLoggedAndTheNextRequestAnswered) {
  testing_support::LogCapture log;
  answers.setHook([](const ActionPtr& answer) {
    if (answer->is(ActionType::HangUp)) throw std::runtime_error("screen gone");
  });
  actions->postHangUp();
  actions->postAction(callUser("bob"));
  ASSERT_TRUE(answers.waitFor(1));
  EXPECT_TRUE(answers.all()[0].action->is(ActionType::CallUser));
  EXPECT_TRUE(log.contains("Exception catched from VisioActionsThread thread: screen gone"));
}

TEST_F(VisioActionsThreadTest, DestroyingWaitsForTheRunningRequestDropsTheQueuedAndLeavesNoThread) {
  // Init brings up the message thread as well, so that the check at the end covers the end of both
  // threads.
  actions->postInit();
  ASSERT_TRUE(resultOf(nextAnswer()));
  OperationGate gate;
  fake.setHook("hangUp", [&] { gate.pass(); });
  actions->postHangUp();
  ASSERT_TRUE(gate.waitEntered());
  testing_support::LogCapture log;
  actions->postAction(sendImage(imageBytes("abc"), 3, 7));

  // Runs on a thread of its own because destroyInstance blocks until the hang-up ends, and the
  // hang-up waits for the gate that this test opens. Called directly, it would deadlock.
  std::thread destroyer([] { VisioActionsThread::destroyInstance(); });
  // The queued image is dropped once the destruction has begun; the running request then ends.
  EXPECT_TRUE(testing_support::waitUntil([&] { return log.contains("Image of 3 bytes for whiteboard 7 dropped"); }));
  gate.open();
  destroyer.join();
  actions = nullptr;

  // The two answers are Init's and the hang-up's: the running request is still answered during the
  // destruction, while the queued image never reaches the client.
  EXPECT_TRUE(answers.waitFor(2));
  EXPECT_TRUE(answers.all().back().action->is(ActionType::HangUp));
  EXPECT_EQ(fake.count("sendImage"), 0u);
  EXPECT_TRUE(testing_support::waitUntil([] {
    return testing_support::threadsNamed("VisioActionsThread") == 0 &&
           testing_support::threadsNamed("VisioMessagesThread") == 0;
  }));
}

}  // namespace
