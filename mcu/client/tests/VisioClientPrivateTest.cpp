/*
 * Checks the client core without a login: its message queue, the error table, the step from
 * profile to contact record and the ownership of received objects. Profiles are encoded as a
 * server reply and read back, then turned into a VisioContact, either directly or by
 * makeVisioContact, which starts from a contact and a folder that may both be null. The last group
 * of tests shares a QZSystem singleton through a fixture, because a folder needs its contact
 * manager and an unloaded profile needs its link to a server. That system has to be stopped before
 * the fixture lets go of it.
 */
#include "FakeNetworkFilter.h"
#include "FakeSessionServer.h"
#include "LogCapture.h"
#include "QZContact.h"
#include "QZContactRep.h"
#include "QZReadableProfil.h"
#include "QZReply.h"
#include "QZSystem.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "ZenDate.h"
#include "ZenSSLContext.h"
#include "ZenString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeSessionServer;
using testing_support::LogCapture;

// A user profile as an answered "get-user-profile" call fills it.
std::unique_ptr<QZReadableProfil> loadedProfile(const std::string& lastName, const std::string& firstName,
                                                const std::string& description) {
  // The position gives each item its meaning: last name, first name, date, function, e-mail, phone
  // and description, then one more text. Slot 2 first gets an empty text like the others and is
  // then overwritten with a date.
  auto items = std::make_shared<ZenList>(8);
  const std::string texts[] = {lastName, firstName, "", "Nurse", "n@example.test", "0123", description, ""};
  for (uint32_t index = 0; index < 8; ++index) items->set(index, std::make_unique<ZenString>(texts[index]));
  items->set(2, std::make_unique<ZenDate>(1, 2, 1980));
  // Encoding the items and parsing them again sends them through read() as bytes of a reply, so
  // the profile ends up loaded in the same way as one that a server answered.
  const std::string frame = FakeSessionServer::replyFrame(0, QZReadableProfil::kGetUserProfile, *items);
  auto reply = std::make_unique<ZenMessage>(std::vector<uint8_t>(frame.begin(), frame.end()));
  auto profile = std::make_unique<QZReadableProfil>();
  profile->read(QZReply(std::move(reply)));
  return profile;
}

size_t countLines(const std::vector<std::string>& lines, const std::string& wanted) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), wanted));
}

// An empty text is replaced by the code's text from the table, while a given text wins over it:
// VISIO_ERROR_CONNECT shows "own words".
TEST(VisioClientPrivateTest, ErrorsCarryTheirTableTextAndAreQueuedAndLoggedOnce) {
  struct Case {
    uint32_t code;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {VISIO_ERROR_WAIT_CONNECTION, "", "Unable to wait connecion"},
      {VISIO_ERROR_INITIALIZE_QZSYSTEM, "", "Unable to initialize QZSystem"},
      {VISIO_ERROR_NONE, "", "None"},
      {VISIO_ERROR_END_DECOMPRESSION, "", "Unable to end decompression"},
      {VISIO_ERROR_CONNECT, "own words", "own words"},
  };
  LogCapture log;
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  for (const Case& test : cases) client.printError(test.code, test.text);
  for (const Case& test : cases) {
    // The cast gives null for an empty queue as well as for another message type, so the assertion
    // ends the test before the fields are read.
    const auto message = std::dynamic_pointer_cast<ErrorMessage>(client.popMessage());
    ASSERT_TRUE(message) << test.code;
    EXPECT_EQ(message->type, kErrorMessage);
    EXPECT_EQ(message->code, test.code);
    EXPECT_EQ(message->text, test.shown);
    EXPECT_EQ(countLines(log.lines(), "Error in MCU client: " + std::to_string(test.code) + " " + test.shown), 1u);
  }
  EXPECT_FALSE(client.popMessage());
  // The total guards against extra lines: each error may write its own line and nothing else.
  EXPECT_EQ(log.lines().size(), std::size(cases));
}

TEST(VisioClientPrivateTest, ErrorTableHoldsThirtyTwoTextsInCodeOrder) {
  ASSERT_EQ(VISIO_CLIENT_ERRORS.rows().size(), 32u);
  // A row's index equals its code, so a missing, doubled or swapped row shows up here. A new error
  // code needs its row at the end and a higher count in this test.
  for (size_t index = 0; index < 32; ++index) EXPECT_EQ(VISIO_CLIENT_ERRORS.rows()[index].code, int64_t(index));
  EXPECT_STREQ(VISIO_CLIENT_ERRORS.find(18).text, "User can't call");
}

TEST(VisioClientPrivateTest, MessagesComeOutInTheOrderTheyWereQueued) {
  VisioClientPrivate client(std::make_unique<FakeNetworkFilter>());
  EXPECT_FALSE(client.popMessage());
  client.pushMessage(std::make_shared<VisioMessage>(kCallEnded));
  client.pushMessage(std::make_shared<UserStatusMessage>("bob", true));
  EXPECT_EQ(client.popMessage()->type, kCallEnded);
  const auto status = std::dynamic_pointer_cast<UserStatusMessage>(client.popMessage());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->login, "bob");
  EXPECT_TRUE(status->present);
  EXPECT_FALSE(client.popMessage());
}

// The description acts as a list of tokens, one of which must be exactly twilio=true or twilio=1.
// Semicolons, commas and white space around a token are not part of it, and empty tokens do no
// harm. One match is enough, so "twilio=1;twilio=0" gives true, whereas "twilio = true",
// "twilio=1=2" and "Twilio=true" fail the exact comparison.
TEST(VisioClientPrivateTest, TelephonyFlagComesFromOneExactToken) {
  struct Case {
    const char* description;
    bool twilio;
  };
  const Case cases[] = {
      {"lang=fr;twilio=true;room=2", true},
      {"lang=fr;\ttwilio=1\n", true},
      {"lang=fr, twilio=true ", true},
      {"twilio=1;twilio=0", true},
      {"twilio=0;;twilio=1", true},
      {"twilio = true", false},
      {"twilio=yes", false},
      {"twilio=1=2", false},
      {"Twilio=true", false},
      {"twilio=", false},
      {"twilio", false},
      {"", false},
  };
  for (const Case& test : cases) {
    VisioContact contact;
    // Starting from the opposite value proves that the flag is written in both directions and not
    // merely left alone when the token is missing.
    contact.twilio = !test.twilio;
    VisioClientPrivate::fillContactFromProfile(*loadedProfile("Martin", "Alice", test.description), contact);
    EXPECT_EQ(contact.twilio, test.twilio) << test.description;
    EXPECT_EQ(contact.description, test.description);
  }
}

TEST(VisioClientPrivateTest, ProfileTextsFillTheRecord) {
  VisioContact contact;
  // These three fields have no source in a profile, so filling the record must leave them as they
  // are.
  contact.login = "alice";
  contact.folder = "Team";
  contact.status = 2;
  VisioClientPrivate::fillContactFromProfile(*loadedProfile("Martin", "Alice", "lang=fr"), contact);
  EXPECT_EQ(contact.name, "Alice Martin");
  EXPECT_EQ(contact.function, "Nurse");
  EXPECT_EQ(contact.email, "n@example.test");
  EXPECT_EQ(contact.phonenumber, "0123");
  EXPECT_EQ(contact.description, "lang=fr");
  EXPECT_EQ(contact.login, "alice");
  EXPECT_EQ(contact.folder, "Team");
  EXPECT_EQ(contact.status, 2);

  // A profile never loaded has empty texts: the name is one blank.
  VisioContact unloaded;
  VisioClientPrivate::fillContactFromProfile(QZReadableProfil(), unloaded);
  EXPECT_EQ(unloaded.name, " ");
  EXPECT_EQ(unloaded.email, "");
  EXPECT_FALSE(unloaded.twilio);
  // A loaded profile with empty names gives the same result, because first name, blank and last
  // name are joined without trimming.
  VisioClientPrivate::fillContactFromProfile(*loadedProfile("", "", ""), unloaded);
  EXPECT_EQ(unloaded.name, " ");
}

TEST(VisioClientPrivateTest, ObjectMessageOwnsItsBytes) {
  auto source = std::make_unique<std::vector<uint8_t>>(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 7});
  const auto image =
      std::make_shared<ReceiveImageWhiteboardMessage>(3, 0x1122334455667788ULL, "bob", source->data(), 5);
  const auto pdf = std::make_shared<ReceivePdfWhiteboardMessage>(3, 9, "bob", source->data(), 4, "doc.pdf", 2);
  // The PDF message is given a size of 4 although the source holds 5 bytes, so the trailing 7 must
  // stay out and data[3] is the last valid index.
  source.reset();
  // The source is already freed here, so the checks below hold only if each message made its own
  // copy in the constructor.
  EXPECT_EQ(image->type, kReceiveImage);
  EXPECT_EQ(image->objectId, 0x1122334455667788ULL);
  ASSERT_EQ(image->size, 5u);
  EXPECT_EQ(std::vector<uint8_t>(image->data.get(), image->data.get() + image->size),
            (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 7}));
  EXPECT_EQ(pdf->type, kReceivePdf);
  EXPECT_EQ(pdf->filename, "doc.pdf");
  EXPECT_EQ(pdf->selectedPage, 2);
  ASSERT_EQ(pdf->size, 4u);
  EXPECT_EQ(pdf->data[3], 0xE0);

  // Null data overrules the stated size: 10 becomes 0, so a reader that trusts size never touches
  // the null pointer.
  const ReceiveImageWhiteboardMessage empty(1, 1, "", nullptr, 10);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_FALSE(empty.data);
}

TEST(VisioContactRecordTest, ContactStatesGiveTheRecordsStatus) {
  struct Case {
    int32_t state;
    int32_t status;
  };
  // States 1 and 2 pass through unchanged and the others shown become 0. Even state -1 gives 0,
  // which keeps status -1 for a record made without a contact.
  const Case cases[] = {{1, 1}, {2, 2}, {3, 0}, {0, 0}, {-1, 0}};
  for (const Case& test : cases) {
    auto contact = std::make_shared<QZContact>(7, "bob", test.state, 0);
    // With the profile set beforehand, makeVisioContact has nothing to ask of a server, so this
    // test needs no QZSystem.
    contact->SetProfile(*loadedProfile("Martin", "Bob", "room=1;twilio=1"));
    const VisioContact record = VisioClientPrivate::makeVisioContact(contact, nullptr);
    EXPECT_EQ(record.status, test.status) << test.state;
    EXPECT_EQ(record.login, "bob");
    EXPECT_EQ(record.name, "Bob Martin");
    EXPECT_EQ(record.description, "room=1;twilio=1");
    EXPECT_TRUE(record.twilio);
    EXPECT_EQ(record.folder, "");
  }
}

// The records that need the session system: a folder belongs to its contact manager, a profile not yet loaded
// is asked of the server.
class VisioContactSessionTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its local objects are gone. The link is stopped while the
  // pointer is still held, and our own reference is dropped before the singleton is released.
  ~VisioContactSessionTest() override {
    system->Stop();
    system.reset();
    QZSystem::ReleaseInstance();
  }

  std::shared_ptr<QZSystem> system = QZSystem::GetInstance(VisioClientPrivate::kKeepAlivePeriod);
};

TEST_F(VisioContactSessionTest, NoContactButAFolderGivesItsNameAndNoStatus) {
  const auto folder = std::make_shared<QZContactRep>(system->GetContactManager(), 3, "Team");
  const VisioContact record = VisioClientPrivate::makeVisioContact(nullptr, folder);
  EXPECT_EQ(record.login, "");
  EXPECT_EQ(record.name, "");
  EXPECT_EQ(record.status, -1);
  EXPECT_EQ(record.folder, "Team");
  EXPECT_FALSE(record.twilio);

  const VisioContact nothing = VisioClientPrivate::makeVisioContact(nullptr, nullptr);
  EXPECT_EQ(nothing.status, -1);
  EXPECT_EQ(nothing.folder, "");
}

TEST_F(VisioContactSessionTest, AProfileThatCannotBeFetchedStillGivesARecord) {
  LogCapture log;
  // The system is neither initialized nor started in this test, so there is no link to ask for the
  // profile. Login and status come from the contact itself and survive; the name falls back to the
  // single blank of an empty profile.
  auto contact = std::make_shared<QZContact>(7, "bob", 2, 0);
  const VisioContact record = VisioClientPrivate::makeVisioContact(contact, nullptr);
  EXPECT_EQ(record.login, "bob");
  EXPECT_EQ(record.status, 2);
  EXPECT_EQ(record.name, " ");
  EXPECT_FALSE(record.twilio);
}

TEST_F(VisioContactSessionTest, AProfileNotYetLoadedComesFromTheServer) {
  FakeSessionServer server;
  ZenSSLContext* context = server.makeClientContext();
  system->Initialize(ZenInet(std::string("127.0.0.1")), server.port(), 2, context);
  ASSERT_TRUE(system->start());
  auto contact = std::make_shared<QZContact>(7, "bob", 1, 0);
  const VisioContact record = VisioClientPrivate::makeVisioContact(contact, nullptr);
  // The contact is "bob" without a profile, so this name and e-mail can only come from the
  // server's reply, while the status is still the contact's own.
  EXPECT_EQ(record.name, "Alice Martin");
  EXPECT_EQ(record.email, "alice@example.test");
  EXPECT_TRUE(record.twilio);
  EXPECT_EQ(record.status, 1);
  ASSERT_TRUE(server.waitForCall(QZReadableProfil::kGetUserProfile));
  // Loaded once: the next record uses it.
  VisioClientPrivate::makeVisioContact(contact, nullptr);
  const std::vector<testing_support::FakeCall> calls = server.calls();
  EXPECT_EQ(std::count_if(
                calls.begin(), calls.end(),
                [](const testing_support::FakeCall& call) { return call.code == QZReadableProfil::kGetUserProfile; }),
            1);
  // Stopped here and not left to the fixture, because the server and the context must outlive the
  // link and both end with this test.
  system->Stop();
  context->release();
}

}  // namespace
