/*
 * Checks how a contact folder reads the server's get-contacts and insert-contact replies, and how
 * it falls back to a shorter request. The helpers build reply tables column by column, so a case
 * can bend a single column of an otherwise valid form. Folders report their contacts to the
 * manager, which holds one object per id, so most checks look at both the folder's members and the
 * manager's lookup. Whether the longer request is used is state shared by all folders, and tests
 * that loop must reset it between cases.
 */
#include "QZContactTestSupport.h"

#include "QZAnnuaire.h"
#include "QZContactRep.h"
#include "ZenDate.h"
#include "ZenInet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qz_test;

namespace {

// The kinds of cells of a get-contacts column.
enum class Cell { kId, kLogin, kNumber, kIPv4, kIPv6, kDate, kText };

// The columns of a form of the reply.
std::vector<Cell> cellsOf(uint16_t form) {
  // The form is the number of columns, built up in steps: 2, then 2+1+2+1 = 6 or 2+1+4+1 = 8, and
  // seven profile columns on top give 13 or 15. Other numbers fall through to the layout of 6, so
  // callers must pass one of these five.
  std::vector<Cell> cells = {Cell::kId, Cell::kLogin};
  if (form == 2) return cells;
  cells.push_back(Cell::kNumber);
  if (form == 8 || form == 15) {
    cells.insert(cells.end(), {Cell::kIPv4, Cell::kIPv6, Cell::kIPv4, Cell::kIPv6});
  } else {
    cells.insert(cells.end(), {Cell::kIPv4, Cell::kIPv4});
  }
  cells.push_back(Cell::kNumber);
  if (form == 13 || form == 15) {
    cells.insert(cells.end(),
                 {Cell::kText, Cell::kText, Cell::kDate, Cell::kText, Cell::kText, Cell::kText, Cell::kText});
  }
  return cells;
}

std::unique_ptr<ZenMsgType> cellOf(Cell kind, int row) {
  switch (kind) {
    case Cell::kId:
      return std::make_unique<ZenInt4>(7 + row);
    case Cell::kLogin:
      return std::make_unique<ZenString>("user" + std::to_string(7 + row));
    case Cell::kNumber:
      return std::make_unique<ZenInt4>(2);
    case Cell::kIPv4:
      return std::make_unique<ZenInet>(0xC0000200u + static_cast<uint32_t>(row));
    case Cell::kIPv6:
      return std::make_unique<ZenInet6>(ZenInet(std::string("2001:db8::") + std::to_string(row + 1)));
    case Cell::kDate:
      return std::make_unique<ZenDate>(1, 2, 2003);
    case Cell::kText:
      return std::make_unique<ZenString>("text");
  }
  // Reached only for a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return nullptr;
}

// With zero rows this is an empty collection, which is still a valid column.
std::unique_ptr<ZenList> columnOf(Cell kind, int rows) {
  auto column = std::make_unique<ZenList>(static_cast<uint16_t>(rows));
  for (int row = 0; row < rows; ++row) column->set(static_cast<uint32_t>(row), cellOf(kind, row));
  return column;
}

// A table of the columns with the rows; a column of kind nullopt is a number where a collection belongs.
std::shared_ptr<ZenList> tableOf(const std::vector<std::optional<Cell>>& columns, int rows) {
  auto list = std::make_shared<ZenList>(static_cast<uint16_t>(columns.size()));
  for (uint32_t index = 0; index < columns.size(); ++index) {
    if (columns[index]) {
      list->set(index, columnOf(*columns[index], rows));
    } else {
      list->set(index, std::make_unique<ZenInt4>(1));
    }
  }
  return list;
}

std::shared_ptr<ZenList> formTable(uint16_t form, int rows = 2) {
  const std::vector<Cell> cells = cellsOf(form);
  // Wraps each kind in an optional, because tableOf reads an absent kind as a column that is not a
  // collection.
  return tableOf(std::vector<std::optional<Cell>>(cells.begin(), cells.end()), rows);
}

// The form's table of two rows with the column at the index replaced by one of the kind and rows.
std::shared_ptr<ZenList> withColumn(uint16_t form, uint32_t index, std::optional<Cell> kind, int rows = 2) {
  const std::vector<Cell> cells = cellsOf(form);
  std::vector<std::optional<Cell>> columns(cells.begin(), cells.end());
  // The index must lie below the form's column count, as nothing checks it here.
  columns[index] = kind;
  auto list = tableOf(columns, 2);
  // The table is first built with two rows throughout, then this one column is replaced. For
  // example, form 13 with column 4 and one row gives twelve columns of two cells and one of a
  // single cell.
  if (kind && rows != 2) list->set(index, columnOf(*kind, rows));
  return list;
}

// Lets a test load a folder on its own and see how many parameters each request carried: three for
// the extended request, two for the short one.
class QZContactRepTest : public QZContactFixture {
 protected:
  // A folder the manager holds, created without the load AddDirectory starts.
  std::shared_ptr<QZContactRep> standaloneFolder(uint32_t id) {
    return std::make_shared<QZContactRep>(manager(), id, "folder" + std::to_string(id));
  }

  // The parameter counts of the get-contacts calls received, in order.
  std::vector<uint16_t> contactsCallSizes() {
    std::vector<uint16_t> sizes;
    for (const FakeCall& call : server.calls()) {
      if (call.code == QZContactRep::kGetContactsCall) sizes.push_back(call.arguments->getCount());
    }
    return sizes;
  }
};

}  // namespace

TEST_F(QZContactRepTest, ContactsRepliesAsATable) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool loaded;
    size_t contacts;
    std::vector<uint16_t> calls;  // parameters of each get-contacts call
  };
  // A known form is settled by the first call, hence {3}. An unknown form, a wrong cell type or a
  // refusal leads to a second, shorter call, hence {3, 2}; the same handler answers it, so it
  // fails too and the folder stays unloaded. Columns of unequal length are different: the form is
  // recognised, so the folder counts as loaded but takes no contacts and does not retry.
  const std::vector<Case> cases = {
      {"2 columns", FakeReply::ok(formTable(2)), true, 2, {3}},
      {"6 columns", FakeReply::ok(formTable(6)), true, 2, {3}},
      {"8 columns", FakeReply::ok(formTable(8)), true, 2, {3}},
      {"13 columns", FakeReply::ok(formTable(13)), true, 2, {3}},
      {"15 columns", FakeReply::ok(formTable(15)), true, 2, {3}},
      {"columns as arrays",
       FakeReply::ok([] {
         auto list = std::make_shared<ZenList>(2);
         auto ids = std::make_unique<ZenArray>(1, ZEN_TYPE_INT4);
         ids->set(0, std::make_unique<ZenInt4>(7));
         auto logins = std::make_unique<ZenArray>(1, ZEN_TYPE_STRING);
         logins->set(0, std::make_unique<ZenString>("user7"));
         list->set(0, std::move(ids));
         list->set(1, std::move(logins));
         return list;
       }()),
       true,
       1,
       {3}},
      {"no rows", FakeReply::ok(formTable(6, 0)), true, 0, {3}},
      {"13 columns, column 4 one short", FakeReply::ok(withColumn(13, 4, Cell::kIPv4, 1)), true, 0, {3}},
      {"9 columns",
       FakeReply::ok(tableOf({Cell::kId, Cell::kLogin, Cell::kNumber, Cell::kIPv4, Cell::kIPv6, Cell::kIPv4,
                              Cell::kIPv6, Cell::kNumber, Cell::kText},
                             2)),
       false,
       0,
       {3, 2}},
      {"1 column", FakeReply::ok(tableOf({Cell::kId}, 2)), false, 0, {3, 2}},
      {"status as text", FakeReply::ok(withColumn(6, 2, Cell::kText)), false, 0, {3, 2}},
      {"user id as text", FakeReply::ok(withColumn(2, 0, Cell::kText)), false, 0, {3, 2}},
      {"login as number", FakeReply::ok(withColumn(15, 1, Cell::kNumber)), false, 0, {3, 2}},
      {"address as number", FakeReply::ok(withColumn(8, 4, Cell::kNumber)), false, 0, {3, 2}},
      {"date as text", FakeReply::ok(withColumn(13, 8, Cell::kText)), false, 0, {3, 2}},
      {"profile text as date", FakeReply::ok(withColumn(15, 14, Cell::kDate)), false, 0, {3, 2}},
      {"column not a collection", FakeReply::ok(withColumn(6, 3, std::nullopt)), false, 0, {3, 2}},
      {"refused", FakeReply::refused(7, formTable(2)), false, 0, {3, 2}},
  };
  server.setContactBook(FakeContactBook());
  connect(server);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The choice of request is static, so a case that dropped the extended form would otherwise
    // make the next one start with two parameters.
    QZContactRep::ResetExtendedContactsRequest();
    // A loaded manager that a stop empties of the contacts of the case before.
    manager().Stop();
    manager().LoadDirectories();
    // Counted after the directories are loaded, so that only the calls made by this folder are
    // compared.
    const size_t before = contactsCallSizes().size();
    server.setHandler(QZContactRep::kGetContactsCall, [reply = test.reply](const FakeCall&) { return reply; });
    const auto folder = standaloneFolder(5);
    folder->Load();
    EXPECT_EQ(folder->IsLoaded(), test.loaded);
    EXPECT_EQ(memberIds(*folder).size(), test.contacts);
    std::vector<uint16_t> sizes = contactsCallSizes();
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<long>(before));
    EXPECT_EQ(sizes, test.calls);
    // Only a refusal or a reply of no known form makes the request shorter.
    EXPECT_EQ(QZContactRep::IsExtendedContactsRequest(), test.calls.size() == 1);
    // Id 7 is in the first row of the test tables. The contact becomes known to the manager even
    // though the folder itself was never added there.
    EXPECT_EQ(manager().FindContactById(7) != nullptr, test.contacts > 0);
  }
}

TEST_F(QZContactRepTest, ContactFieldsFollowTheColumnForm) {
  struct Case {
    uint16_t form;
    int32_t status;
    uint32_t networkType;
    std::string firstIPv4, firstIPv6, secondIPv4, secondIPv6;
    bool profileInRow;
  };
  // The bare form of 2 carries neither status nor addresses, so the contact gets zeros and empty
  // text. Forms 6 and 13 have no IPv6 columns, and only 13 and 15 bring the profile along.
  const Case cases[] = {
      {2, 0, 0, "", "", "", "", false},
      {6, 3, 1, "192.0.2.7", "", "10.0.0.7", "", false},
      {8, 3, 1, "192.0.2.7", "2001:db8::7", "10.0.0.7", "fd00::7", false},
      {13, 3, 1, "192.0.2.7", "", "10.0.0.7", "", true},
      {15, 3, 1, "192.0.2.7", "2001:db8::7", "10.0.0.7", "fd00::7", true},
  };
  connect(server);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.form);
    FakeContactBook book = sampleBook();
    book.contactColumns = test.form;
    server.setContactBook(book);
    // Contact 7 has to be rebuilt from the new form, which takes a stop and a fresh load.
    manager().Stop();
    manager().LoadDirectories();
    const auto bob = manager().FindContactById(7);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->GetLogin(), "bob");
    EXPECT_EQ(bob->GetStatus(), test.status);
    EXPECT_EQ(bob->GetNetworkType(), test.networkType);
    EXPECT_EQ(bob->GetFirstAddress().getIPv4String(), test.firstIPv4);
    EXPECT_EQ(bob->GetFirstAddress().getIPv6String(), test.firstIPv6);
    EXPECT_EQ(bob->GetSecondAddress().getIPv4String(), test.secondIPv4);
    EXPECT_EQ(bob->GetSecondAddress().getIPv6String(), test.secondIPv6);
    // A profile the row did not carry is asked for on first demand.
    const size_t profileCalls = callCount(QZReadableProfil::kGetUserProfile);
    const QZReadableProfil profile = bob->GetProfile();
    EXPECT_EQ(profile.getUserId(), 7);
    EXPECT_EQ(callCount(QZReadableProfil::kGetUserProfile), profileCalls + (test.profileInRow ? 0 : 1));
    // The two sources hold different last names, so the value itself shows where the profile came
    // from: "Last7" from the row, "Martin" from the separate call.
    EXPECT_EQ(profile.getLastName().toUtf8(), test.profileInRow ? "Last7" : "Martin");
    if (test.profileInRow) {
      EXPECT_EQ(profile.getFirstName().toUtf8(), "First7");
      EXPECT_EQ(profile.getDate().toString(), ZenDate(3, 4, 1985).toString());
      EXPECT_EQ(profile.getEmail().toUtf8(), "bob@example.test");
      EXPECT_EQ(profile.getDescription().toUtf8(), "twilio=true");
    }
  }
}

TEST_F(QZContactRepTest, ExtendedRequestDroppedAfterARefusalForEveryLaterFolder) {
  FakeContactBook book = sampleBook();
  // Makes the double refuse requests that carry the third parameter.
  book.refuseThirdParameter = true;
  server.setContactBook(book);
  connect(server);
  manager().LoadDirectories();
  std::vector<std::string> sent;
  for (const FakeCall& call : server.calls()) {
    if (call.code == QZContactRep::kGetContactsCall) sent.push_back(call.arguments->toString());
  }
  // Folder 1 tries three parameters, is refused and repeats with two. Folder 2 starts with two at
  // once, because the choice is shared between folders.
  EXPECT_EQ(sent, (std::vector<std::string>{"{ 1, true, true }", "{ 1, true }", "{ 2, true }"}));
  EXPECT_FALSE(QZContactRep::IsExtendedContactsRequest());
  // The folder whose first request was refused still ends up complete, thanks to the repeat.
  EXPECT_EQ(memberIds(*manager().GetDirectory("Friends")), (std::vector<unsigned int>{7, 8}));
  EXPECT_EQ(memberIds(*manager().GetDirectory("Work")), (std::vector<unsigned int>{8, 10}));
}

TEST_F(QZContactRepTest, ExtendedRequestKeptWhenTheCallGetsNoAnswer) {
  connect(server);
  // Shortens the wait, since the handler below never answers and the load would otherwise block
  // for the usual timeout.
  system->SetReplyTimeout(1);
  server.setHandler(QZContactRep::kGetContactsCall, [](const FakeCall&) { return FakeReply::none(); });
  const auto unanswered = standaloneFolder(5);
  unanswered->Load();
  EXPECT_FALSE(unanswered->IsLoaded());
  // A timeout says nothing about whether the server understands the third parameter, so there is
  // no shorter retry and the flag stays set.
  EXPECT_EQ(contactsCallSizes(), (std::vector<uint16_t>{3}));
  EXPECT_TRUE(QZContactRep::IsExtendedContactsRequest());

  server.closeConnection(true);
  // Wait until the system has noticed the loss, so that the next load runs on a connection known
  // to be closed.
  ASSERT_TRUE(events.waitFor(QZSystem::kDisconnectedEvent));
  const auto lost = standaloneFolder(6);
  lost->Load();
  EXPECT_FALSE(lost->IsLoaded());
  EXPECT_TRUE(QZContactRep::IsExtendedContactsRequest());
  // Still the one call from before: the load on the closed connection never reached the server.
  EXPECT_EQ(contactsCallSizes().size(), 1u);
}

TEST_F(QZContactRepTest, InsertContactRepliesAsATable) {
  struct Case {
    const char* name;
    std::optional<uint16_t> items;  // the double's reply of that many items; nothing: the custom reply
    FakeReply custom;
    bool inserted;
    std::string firstIPv6, secondIPv6;
  };
  // Five, six and seven items are accepted, and only the seven-item reply carries IPv6 addresses.
  // Four items, a wrong type or a refusal must leave both the folder and the manager without the
  // contact.
  const Case cases[] = {
      {"5 items", 5, {}, true, "", ""},
      {"6 items", 6, {}, true, "", ""},
      {"7 items", 7, {}, true, "2001:db8::9", "fd00::9"},
      {"4 items", std::nullopt,
       FakeReply::ok(makeList(ZenInt4(9), ZenInt4(1), ZenInet(0xC0000209u), ZenInet(0x0A000009u))), false, "", ""},
      {"status as text", std::nullopt,
       FakeReply::ok(makeList(ZenInt4(9), ZenString("1"), ZenInet(0xC0000209u), ZenInet(0x0A000009u), ZenInt4(3))),
       false, "", ""},
      {"address as number", std::nullopt,
       FakeReply::ok(makeList(ZenInt4(9), ZenInt4(1), ZenInt4(1), ZenInet(0x0A000009u), ZenInt4(3))), false, "", ""},
      {"refused", std::nullopt, FakeReply::refused(17), false, "", ""},
  };
  connect(server);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeContactBook book = sampleBook();
    if (test.items) book.insertItems = *test.items;
    server.setContactBook(book);
    // The double's own answers come first: a custom handler stays for the cases after it.
    if (!test.items) {
      server.setHandler(QZContactRep::kInsertContactCall, [reply = test.custom](const FakeCall&) { return reply; });
    }
    // Drops the contact inserted by the case before and reloads from the new book, where Friends
    // again has two members.
    manager().Stop();
    manager().LoadDirectories();
    const auto friends = manager().GetDirectory("Friends");
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->InsertContact("dave"), test.inserted);
    const auto dave = manager().FindContactById(9);
    ASSERT_EQ(dave != nullptr, test.inserted);
    EXPECT_EQ(memberIds(*friends).size(), test.inserted ? 3u : 2u);
    // The rejected cases end here, as there is no contact whose fields could be read.
    if (!dave) continue;
    EXPECT_EQ(dave->GetLogin(), "dave");
    EXPECT_EQ(dave->GetStatus(), 1);
    EXPECT_EQ(dave->GetNetworkType(), 3u);
    EXPECT_EQ(dave->GetFirstAddress().getIPv4String(), "192.0.2.9");
    EXPECT_EQ(dave->GetSecondAddress().getIPv4String(), "10.0.0.9");
    EXPECT_EQ(dave->GetFirstAddress().getIPv6String(), test.firstIPv6);
    EXPECT_EQ(dave->GetSecondAddress().getIPv6String(), test.secondIPv6);
  }
}

TEST_F(QZContactRepTest, InsertRaisesEvent8OnlyForALoadedFolderAndBeforeListing) {
  connect(server);
  manager().LoadDirectories();
  const auto friends = manager().GetDirectory("Friends");
  ASSERT_TRUE(friends && friends->IsLoaded());
  std::vector<bool> listedWhenRaised;
  // Runs while the event is being raised, which is the only moment at which the order of
  // announcing and listing can be seen.
  managerEvents.action = [&](unsigned char code, uintptr_t id) {
    if (code != QZContactManager::kContactAddedEvent) return;
    QZContactRep::ContactMap& contacts = friends->GetContacts();
    listedWhenRaised.push_back(contacts.find(static_cast<unsigned int>(id)) != contacts.end());
  };
  EXPECT_TRUE(friends->InsertContact("dave"));
  EXPECT_EQ(managerEvents.ids(QZContactManager::kContactAddedEvent), (std::vector<uintptr_t>{9}));
  // False means that the contact was not yet in the folder's map, so a listener for this event
  // must not expect to find it there.
  EXPECT_EQ(listedWhenRaised, (std::vector<bool>{false}));

  // A separate object for folder 2 that was never loaded. It lists only the contact just inserted,
  // not contact 8, which the server also has in that folder.
  const auto unloaded = standaloneFolder(2);
  EXPECT_TRUE(unloaded->InsertContact("erin"));
  EXPECT_EQ(memberIds(*unloaded), (std::vector<unsigned int>{10}));
  // The count stays at the one event from the loaded folder.
  EXPECT_EQ(managerEvents.ids(QZContactManager::kContactAddedEvent).size(), 1u);
}

TEST_F(QZContactRepTest, AKnownContactKeepsItsFieldsWhenAnotherFolderListsIt) {
  connect(server);
  manager().LoadDirectories();
  const auto carol = manager().FindContactById(8);
  ASSERT_TRUE(carol);
  // Works on a copy of the server's book, so the changes take effect only when the copy is set
  // below.
  FakeContactBook changed = server.contactBook();
  for (FakeContact& contact : changed.contacts) {
    if (contact.login != "carol") continue;
    contact.status = 2;
    contact.firstIPv4 = "198.51.100.8";
  }
  // The server must know folder 3, or it could not accept an insert into it.
  changed.folders.push_back({3, "More", {}});
  server.setContactBook(changed);
  const auto more = std::make_shared<QZContactRep>(manager(), 3, "More");
  EXPECT_TRUE(more->InsertContact("carol"));
  // Compares pointers: the new folder shares the object that the other folders already hold,
  // rather than making a second one for the same id.
  EXPECT_EQ(manager().FindContactById(8), carol);
  EXPECT_EQ(carol->GetStatus(), 0);
  EXPECT_EQ(carol->GetFirstAddress().getIPv4String(), "192.0.2.8");
  EXPECT_EQ(memberIds(*more), (std::vector<unsigned int>{8}));
}

TEST_F(QZContactRepTest, InsertByIdTakesTheLoginFromTheUsersDirectory) {
  connect(server);
  manager().LoadDirectories();
  const auto friends = manager().GetDirectory("Friends");
  // The server takes a login, not an id, so without a directory entry for 9 the insert fails
  // before any call is made.
  EXPECT_FALSE(friends->InsertContactById(9));
  EXPECT_EQ(callCount(QZContactRep::kInsertContactCall), 0u);

  system->GetAnnuaire().insert(9, std::make_shared<QZUser>(9, "dave"));
  EXPECT_TRUE(friends->InsertContactById(9));
  const auto call = server.waitForCall(QZContactRep::kInsertContactCall);
  ASSERT_TRUE(call);
  // The request holds the folder's id and the login that was looked up; the number 9 itself is not
  // sent.
  EXPECT_EQ(call->arguments->toString(), "{ 1, dave }");
  EXPECT_TRUE(manager().FindContactById(9));
}
