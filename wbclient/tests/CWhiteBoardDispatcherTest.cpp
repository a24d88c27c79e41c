/*
 * Checks how a dispatcher routes messages and closes to documents by id and to participant
 * listeners in a list, and which of them it deletes. The fixture registers journal-writing fakes,
 * a test dispatches or changes the tables, and the journal lines then show who was called or
 * deleted and in what order. Documents and non-persistent participants belong to the dispatcher
 * once added, while a persistent participant stays with the fixture. Hooks on the fakes change the
 * tables from inside a dispatch.
 */
#include "CParticipantMessage.h"
#include "CServeurMessage.h"
#include "CWhiteBoardDispatcher.h"
#include "CWhiteBoardMessage.h"
#include "FakeDocument.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using wb_test::FakeDocument;
using wb_test::FakeParticipant;
using wb_test::Journal;
using Lines = wb_test::Lines;
using whiteboard::CWhiteBoardDispatcher;
using whiteboard::DispatchKey;

// Two documents (ids 2 and 7) and two participant listeners, the second persistent, as a connection carries them.
class CWhiteBoardDispatcherTest : public ::testing::Test {
 protected:
  CWhiteBoardDispatcherTest() {
    dispatcher = std::make_unique<CWhiteBoardDispatcher>();
    seven = new FakeDocument(journal, 7, "doc7");
    two = new FakeDocument(journal, 2, "doc2");
    session = new FakeParticipant(journal, "session", false);
    client = new FakeParticipant(journal, "client", true);
    // The document with id 7 is registered before the one with id 2, so the expected lines can
    // tell id order from registration order.
    dispatcher->addListener(seven);
    dispatcher->addListener(two);
    dispatcher->addParticipantListener(session);
    dispatcher->addParticipantListener(client);
  }

  // The dispatcher goes first, while the client it may still list is alive. The client is
  // persistent, so the dispatcher leaves it and it is deleted here; a test that has already
  // deleted it sets the pointer to null.
  ~CWhiteBoardDispatcherTest() override {
    dispatcher.reset();
    delete client;
  }

  Lines takeJournal() { return journal.take(); }

  // The fakes hold a reference to this journal and write to it from their destructors, so it must
  // outlive them.
  Journal journal;
  std::unique_ptr<CWhiteBoardDispatcher> dispatcher;
  FakeDocument* seven;
  FakeDocument* two;
  FakeParticipant* session;
  FakeParticipant* client;
};

TEST_F(CWhiteBoardDispatcherTest, DispatchByKey) {
  CWhiteBoardMessage whiteBoardMessage;
  CParticipantMessage participantMessage;
  CServeurMessage serveurMessage;
  // In a key the first number is the id and the second the kind: 0 closes, 1 carries a document
  // message, 3 a participant message. An id of -1 reaches everything for a close but no document
  // for a message. The message's class must fit the kind, or nobody is called.
  const struct {
    const char* name;
    DispatchKey key;
    CMessage* message;
    Lines expected;
  } cases[] = {
      {"message for one document", {7, 1}, &whiteBoardMessage, {"apply doc7 152"}},
      {"message for an unknown id", {3, 1}, &whiteBoardMessage, {}},
      {"message for all ids", {-1, 1}, &whiteBoardMessage, {}},
      {"message of another class", {7, 1}, &participantMessage, {}},
      {"close of one document", {2, 0}, nullptr, {"closed doc2"}},
      {"close of an unknown id", {3, 0}, nullptr, {}},
      {"close of everything", {-1, 0}, nullptr, {"closed doc2", "closed doc7", "closed session", "closed client"}},
      {"participant message, whatever the id", {7, 3}, &participantMessage, {"message session", "message client"}},
      {"participant kind with another class", {-1, 3}, &serveurMessage, {}},
      {"unused kind", {-1, 2}, &whiteBoardMessage, {}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // All cases share one dispatcher. A close only informs the listeners and does not unregister
    // them, which is why doc2 is told again when everything closes.
    dispatcher->dispatch(testCase.key, testCase.message);
    EXPECT_EQ(takeJournal(), testCase.expected);
  }
}

TEST_F(CWhiteBoardDispatcherTest, TablesAsTheCallersSeeThem) {
  EXPECT_EQ(dispatcher->findListener(7), seven);
  EXPECT_EQ(dispatcher->findListener(3), nullptr);
  std::map<uint32_t, CWhiteBoardDoc*> copy = dispatcher->getListeners();
  EXPECT_EQ(copy, (std::map<uint32_t, CWhiteBoardDoc*>{{2, two}, {7, seven}}));
  copy.clear();
  EXPECT_EQ(dispatcher->getListeners().size(), 2u);

  // A listener added twice is called twice, and one removal below takes out both entries.
  dispatcher->addParticipantListener(client);
  CParticipantMessage message;
  dispatcher->dispatch({-1, 3}, &message);
  EXPECT_EQ(takeJournal(), (Lines{"message session", "message client", "message client"}));
  dispatcher->removeParticipantListener(client);
  dispatcher->dispatch({-1, 3}, &message);
  EXPECT_EQ(takeJournal(), (Lines{"message session"}));
}

TEST_F(CWhiteBoardDispatcherTest, SecondDocumentUnderAnIdDisplacesTheFirst) {
  auto* other = new FakeDocument(journal, 7, "other7");
  dispatcher->addListener(other);
  CWhiteBoardMessage message;
  dispatcher->dispatch({7, 1}, &message);
  EXPECT_EQ(takeJournal(), (Lines{"apply other7 152"}));

  // Removal goes by the document's id and not by its identity: seven no longer holds id 7, yet
  // removing it unbinds the document that does.
  dispatcher->removeListener(seven);
  EXPECT_EQ(dispatcher->findListener(7), nullptr);
  dispatcher->dispatch({7, 1}, &message);
  EXPECT_EQ(takeJournal(), Lines{});

  // Both stay the dispatcher's: its destruction deletes them.
  dispatcher.reset();
  // Only doc2 is still in the table and goes first. The two that left it follow in the order they
  // were registered, doc7 before other7.
  EXPECT_EQ(takeJournal(), (Lines{"delete doc2", "delete doc7", "delete other7", "delete session"}));
}

TEST_F(CWhiteBoardDispatcherTest, ListenersMayChangeTheTablesDuringAClose) {
  auto* late = new FakeParticipant(journal, "late", false);
  // The first document unbinds itself and the second; the session removes itself and adds a newcomer.
  two->onClosedHook = [&] {
    dispatcher->removeListener(two);
    dispatcher->removeListener(seven);
  };
  session->hook = [&] {
    dispatcher->removeParticipantListener(session);
    dispatcher->addParticipantListener(late);
  };
  dispatcher->dispatch({-1, 0}, nullptr);
  // The dispatch respects changes made while it runs: doc7, unbound by doc2's hook, is not told,
  // the client after the removed session still is, and the newcomer waits for the next dispatch.
  EXPECT_EQ(takeJournal(), (Lines{"closed doc2", "closed session", "closed client"}));
  EXPECT_TRUE(dispatcher->getListeners().empty());

  CParticipantMessage message;
  dispatcher->dispatch({-1, 3}, &message);
  EXPECT_EQ(takeJournal(), (Lines{"message client", "message late"}));

  // The session left the table: it is the caller's again, as a session that removes itself is deleted by its
  // manager. Documents that left the table go in the order they registered.
  delete session;
  takeJournal();
  dispatcher.reset();
  EXPECT_EQ(takeJournal(), (Lines{"delete doc7", "delete doc2", "delete late"}));
}

TEST_F(CWhiteBoardDispatcherTest, ListenerDeletedByAnotherDuringADispatchIsNotCalled) {
  client->hook = nullptr;
  session->hook = [&] {
    // Removal has to come before the deletion, since the dispatcher, still in the middle of its
    // round, must not reach a deleted listener.
    dispatcher->removeParticipantListener(client);
    delete client;
    // The fixture's destructor deletes this pointer again, which is harmless only for null.
    client = nullptr;
  };
  CParticipantMessage message;
  dispatcher->dispatch({-1, 3}, &message);
  EXPECT_EQ(takeJournal(), (Lines{"message session", "delete client"}));
}

TEST_F(CWhiteBoardDispatcherTest, DestructionDeletesDocumentsThenNonPersistentListeners) {
  // The session is now listed twice and must still be deleted once.
  dispatcher->addParticipantListener(session);
  dispatcher.reset();
  EXPECT_EQ(takeJournal(), (Lines{"delete doc2", "delete doc7", "delete session"}));
}

TEST_F(CWhiteBoardDispatcherTest, DocumentRegisteredElsewhereBelongsToItsNewDispatcher) {
  auto other = std::make_unique<CWhiteBoardDispatcher>();
  // Registering with a second dispatcher takes the document out of the first one's table and
  // ownership. Without that, both destructors would delete it.
  other->addListener(seven);
  EXPECT_EQ(dispatcher->findListener(7), nullptr);

  dispatcher.reset();
  EXPECT_EQ(takeJournal(), (Lines{"delete doc2", "delete session"}));
  other.reset();
  EXPECT_EQ(takeJournal(), (Lines{"delete doc7"}));
}

TEST_F(CWhiteBoardDispatcherTest, DocumentUnderTwoIdsIsDeletedOnce) {
  // The document was added under 7 and is added again under 8. The journal line still says doc7
  // because it uses the name, not the id.
  seven->setWhiteboardId(8);
  dispatcher->addListener(seven);
  dispatcher.reset();
  EXPECT_EQ(takeJournal(), (Lines{"delete doc2", "delete doc7", "delete session"}));
}

}  // namespace
