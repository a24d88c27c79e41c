/*
 * Exercises a cache of contacts grouped by folder and read by section and row, as a picker does. A
 * merge rebuilds the groups, an update changes entries in place, and a filter decides which groups
 * and entries the section and row numbers refer to, while selection and expanded flags stay with
 * the underlying groups. The cache is also saved to a binary file and loaded back, with damaged
 * files refused and the previous content kept. The last tests cover the single shared instance and
 * use from three threads.
 */
#include "VisioContacts.h"

#include "AllocationCounter.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

using testing_support::hexBytes;
using testing_support::readFile;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;

VisioContact contact(const std::string& login, const std::string& name, const std::string& folder,
                     const std::string& description = "") {
  VisioContact made;
  made.login = login;
  made.name = name;
  made.folder = folder;
  made.email = login + "@mail.test";
  made.phonenumber = "+33 1 23 45";
  made.function = "nurse";
  made.description = description;
  made.status = 1;
  made.twilio = true;
  return made;
}

// Each group as its name followed by the names of its entries, by section and row as the picker reads them.
std::vector<std::vector<std::string>> sections(const VisioContacts& contacts) {
  std::vector<std::vector<std::string>> shown;
  for (int32_t section = 0; section < contacts.getGroupCount(); ++section) {
    std::vector<std::string>& names = shown.emplace_back();
    // The section is below the count, so the optional holds a group. That is true for one thread
    // only: a merge elsewhere could remove the group between the two calls.
    names.push_back(contacts.getGroup(section)->name);
    for (int32_t row = 0; row < contacts.getContactCount(section); ++row)
      names.push_back(contacts.getContact(section, row)->name);
  }
  return shown;
}

// Leaves out the selected and expanded flags, since a load starts them over and two otherwise
// equal groups may differ there.
bool sameEntries(const VisioContactGroup& a, const VisioContactGroup& b) {
  // Equal sizes are required before the loop, which indexes both vectors with one counter.
  if (a.name != b.name || a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const VisioContactEntry& x = a.entries[i];
    const VisioContactEntry& y = b.entries[i];
    if (x.login != y.login || x.name != y.name || x.folder != y.folder || x.email != y.email ||
        x.phonenumber != y.phonenumber || x.function != y.function || x.description != y.description ||
        x.status != y.status || x.twilio != y.twilio || x.emailServer != y.emailServer)
      return false;
  }
  return true;
}

// The framework builds a new fixture for each test, so each starts with its own folder and an
// empty cache.
class VisioContactsTest : public ::testing::Test {
 protected:
  // Save and load take the folder; the cache itself appends this file name.
  std::string path() const { return folder.str() + "/contacts.bin"; }

  TemporaryDirectory folder;
  VisioContacts contacts;
};

// Byte order puts upper case before lower case, so folder "B" comes before "a". Inside a folder
// the login decides between equal names.
TEST_F(VisioContactsTest, MergeGroupsFoldersInByteOrderWithEntriesByNameThenLogin) {
  contacts.mergeContacts({contact("b1", "Zoe", "B"), contact("a1", "Paul", "A"), contact("l1", "Ann", "a"),
                          contact("a3", "Ann", "A"), contact("a2", "Paul", "A"), contact("b2", "Abel", "B")});

  EXPECT_EQ(sections(contacts), (std::vector<std::vector<std::string>>{
                                    {"A", "Ann", "Paul", "Paul"}, {"B", "Abel", "Zoe"}, {"a", "Ann"}}));
  // Homonyms of one folder are both kept, by login.
  EXPECT_EQ(contacts.getContact(0, 1)->login, "a1");
  EXPECT_EQ(contacts.getContact(0, 2)->login, "a2");
  const VisioContactEntry entry = *contacts.getContact(0, 0);
  // An entry does not repeat its folder, which is already the name of its group.
  EXPECT_EQ(entry.folder, "");
  EXPECT_EQ(entry.email, "a3@mail.test");
  EXPECT_EQ(entry.status, 1);
  EXPECT_TRUE(entry.twilio);
  EXPECT_FALSE(entry.selected);
  EXPECT_FALSE(contacts.getGroup(0)->expanded);
}

// Folder, name and login together identify an entry. The third contact therefore overwrites the
// first, while the one in "B" stays a separate entry.
TEST_F(VisioContactsTest, TheSameFolderNameAndLoginAgainReplacesTheEarlierEntry) {
  contacts.mergeContacts({contact("a1", "Paul", "A", "first"), contact("a1", "Paul", "B"),
                          contact("a1", "Paul", "A", "second")});
  ASSERT_EQ(contacts.getContactCount(0), 1);
  EXPECT_EQ(contacts.getContact(0, 0)->description, "second");
  EXPECT_EQ(contacts.getContactCount(1), 1);
}

// Even an identical contact loses its flags, because the groups are built anew rather than
// patched.
TEST_F(VisioContactsTest, AMergeStartsSelectionAndExpandedFlagsOver) {
  contacts.mergeContacts({contact("a1", "Paul", "A")});
  contacts.toggleSelection(0, 0);
  contacts.setExpanded(0, true);
  contacts.mergeContacts({contact("a1", "Paul", "A")});
  EXPECT_FALSE(contacts.hasSelection());
  EXPECT_FALSE(contacts.getGroup(0)->expanded);
}

TEST_F(VisioContactsTest, UpdateRule) {
  struct Case {
    const char* name;
    VisioContact update;
    // Expected results for login "x", which exists in both groups, after the update.
    std::string nameInA, nameInB, emailServerInA;
  };
  // This description names no e-mail server, and the one already known, smtp1, must survive the
  // update.
  VisioContact inA = contact("x", "New", "A", "note");
  VisioContact everywhere = contact("x", "New", "");
  VisioContact unknown = contact("nobody", "New", "");
  VisioContact newServer = contact("x", "New", "A", "email_server=smtp2");
  const std::vector<Case> cases = {
      {"its folder only", inA, "New", "Old", "smtp1"},
      {"an empty folder: every group", everywhere, "New", "New", "smtp1"},
      {"an unknown login changes nothing", unknown, "Old", "Old", "smtp1"},
      {"a new e-mail server", newServer, "New", "Old", "smtp2"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Each case begins with a merge, which restores the old names and drops the previous
    // selection. Without that, the toggle below would deselect in every second case.
    contacts.mergeContacts({contact("x", "Old", "A", "email_server=smtp1"), contact("x", "Old", "B"),
                            contact("y", "Other", "A")});
    contacts.toggleSelection(0, 0);
    contacts.updateContact(testCase.update);

    const VisioContactEntry a = *contacts.getContact(0, 0);
    EXPECT_EQ(a.name, testCase.nameInA);
    EXPECT_EQ(contacts.getContact(1, 0)->name, testCase.nameInB);
    EXPECT_EQ(a.emailServer, testCase.emailServerInA);
    // Login, folder, selection and order stay.
    EXPECT_EQ(a.login, "x");
    EXPECT_EQ(a.folder, "");
    EXPECT_TRUE(a.selected);
    EXPECT_EQ(contacts.getContact(0, 1)->login, "y");
  }
}

// Each value differs from what contact() puts in, so a field that is not copied keeps its old
// value and is noticed.
TEST_F(VisioContactsTest, UpdateCopiesEveryChangedField) {
  contacts.mergeContacts({contact("x", "Old", "A")});
  VisioContact changed = contact("x", "New", "A", "seen");
  changed.email = "new@example.org";
  changed.phonenumber = "999";
  changed.function = "doctor";
  // Zero and false are real values to copy, not signs of a field left unset.
  changed.status = 0;
  changed.twilio = false;
  contacts.updateContact(changed);
  const VisioContactEntry entry = *contacts.getContact(0, 0);
  EXPECT_EQ(entry.email, "new@example.org");
  EXPECT_EQ(entry.phonenumber, "999");
  EXPECT_EQ(entry.function, "doctor");
  EXPECT_EQ(entry.description, "seen");
  EXPECT_EQ(entry.status, 0);
  EXPECT_FALSE(entry.twilio);
}

// The description is read line by line. Blanks around key and value are dropped, the key is
// case-sensitive, and a line with a second equals sign is ignored. The last line with a non-empty
// value wins: "one" followed by an empty value stays "one".
TEST_F(VisioContactsTest, EmailServerRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x=1\nemail_server = mail", "mail"},
      {"email_server =\t smtp.example.org \r\n", "smtp.example.org"},
      {"email_server =", ""},
      {"email_server = a = b", ""},
      {"Email_server = mail", ""},
      {"email_server=one\nemail_server=two", "two"},
      {"email_server=one\nemail_server=", "one"},
      {"", ""},
  };
  for (const auto& [description, expected] : cases) {
    SCOPED_TRACE(description);
    contacts.mergeContacts({contact("x", "X", "A", description)});
    EXPECT_EQ(contacts.getContact(0, 0)->emailServer, expected);
  }
}

// Starts with Clinic holding Bob and SMITH, and Home holding Carol and Dan, in that row order.
// Section and row numbers in the tests below refer to this layout until a filter is set.
class VisioContactsFilterTest : public VisioContactsTest {
 protected:
  void SetUp() override {
    VisioContact smith = contact("jsmith", "SMITH", "Clinic");
    smith.phonenumber = "+33 555 01";
    VisioContact ext = contact("bob", "Bob", "Clinic");
    // Letters in a phone number let the filter test show that case matters for this field.
    ext.phonenumber = "ext-12";
    ext.email = "";
    VisioContact carol = contact("carol", "Carol", "Home");
    carol.function = "Surgeon";
    // Differs from the login, so that "cc@" can be found through the e-mail alone.
    carol.email = "cc@mail.example";
    carol.phonenumber = "";
    contacts.mergeContacts({smith, ext, carol, contact("dan", "Dan", "Home")});
  }
};

// An entry stays when the text occurs in one of its searched fields, and a group without such an
// entry disappears. The folder is not searched: "o" occurs in "Home", yet Dan is not found.
// Upper-casing turns "ext" into "EXT", which "ext-12" does not contain.
TEST_F(VisioContactsFilterTest, FilterRule) {
  using Sections = std::vector<std::vector<std::string>>;
  const std::vector<std::pair<std::string, Sections>> cases = {
      {"smi", {{"Clinic", "SMITH"}}},
      {"555", {{"Clinic", "SMITH"}}},
      {"surg", {{"Home", "Carol"}}},
      {"cc@", {{"Home", "Carol"}}},
      {"o", {{"Clinic", "Bob"}, {"Home", "Carol"}}},
      {"DAN", {{"Home", "Dan"}}},
      // A phone number is matched as written, the text upper-cased.
      {"ext", {}},
      {"zzz", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // Each call searches all the contacts again, not the previous result: "surg" finds Carol
    // although "555" had just hidden her.
    contacts.filter(text);
    EXPECT_TRUE(contacts.isFiltered());
    EXPECT_EQ(sections(contacts), expected);
  }
  // An empty text ends filtering and brings back every group and entry.
  contacts.filter("");
  EXPECT_FALSE(contacts.isFiltered());
  EXPECT_EQ(sections(contacts), (Sections{{"Clinic", "Bob", "SMITH"}, {"Home", "Carol", "Dan"}}));
}

// The filter text outlives the merge. Away and Abe would come first by order, but hidden groups
// and entries take no number, so Carol is section 0, row 0.
TEST_F(VisioContactsFilterTest, AMergeWhileFilteredAppliesTheFilterToTheNewGroups) {
  contacts.filter("carol");
  ASSERT_EQ(sections(contacts), (std::vector<std::vector<std::string>>{{"Home", "Carol"}}));
  contacts.mergeContacts({contact("z", "Zed", "Away"), contact("a", "Abe", "Home"), contact("carol", "Carol", "Home")});
  EXPECT_TRUE(contacts.isFiltered());
  EXPECT_EQ(sections(contacts), (std::vector<std::vector<std::string>>{{"Home", "Carol"}}));
  EXPECT_EQ(contacts.getContact(0, 0)->login, "carol");
}

TEST_F(VisioContactsFilterTest, TogglingWhileFilteredExpandsTheGroupWhileItHoldsASelection) {
  contacts.filter("o");  // Bob in Clinic, Carol in Home
  // Selects Bob; being filtered, this also expands Clinic and leaves Home alone.
  contacts.toggleSelection(0, 0);
  EXPECT_TRUE(contacts.getGroup(0)->expanded);
  EXPECT_TRUE(contacts.getContact(0, 0)->selected);
  EXPECT_FALSE(contacts.getGroup(1)->expanded);

  contacts.filter("smith");
  // Under this filter the same section and row mean SMITH, so Clinic now holds two selected
  // entries.
  contacts.toggleSelection(0, 0);
  contacts.filter("o");
  // SMITH is still selected though hidden by the filter, and hidden entries count, so the group
  // stays expanded.
  contacts.toggleSelection(0, 0);  // Bob off, SMITH still selected
  EXPECT_TRUE(contacts.getGroup(0)->expanded);
  contacts.filter("smith");
  // Takes away the last selection in Clinic, which collapses the group.
  contacts.toggleSelection(0, 0);
  EXPECT_FALSE(contacts.getGroup(0)->expanded);
  EXPECT_FALSE(contacts.hasSelection());
}

// Without a filter a toggle touches the entry alone: selecting Carol does not open Home, and
// deselecting her does not close it.
TEST_F(VisioContactsFilterTest, TogglingUnfilteredLeavesExpandedAlone) {
  contacts.toggleSelection(1, 0);
  EXPECT_FALSE(contacts.getGroup(1)->expanded);
  contacts.setExpanded(1, true);
  contacts.toggleSelection(1, 0);
  EXPECT_TRUE(contacts.getGroup(1)->expanded);
}

TEST_F(VisioContactsFilterTest, SelectionIsReadWholeWhateverTheFilter) {
  contacts.toggleSelection(1, 1);  // Dan
  contacts.toggleSelection(0, 1);  // SMITH
  contacts.filter("carol");
  // Row 0 of section 0 is Carol while this filter is on.
  contacts.toggleSelection(0, 0);
  std::vector<std::string> logins;
  // Entries come back in group and row order, not in the order they were selected, and include
  // jsmith and dan, which the filter hides.
  for (const VisioContactEntry& entry : contacts.getSelectedContacts()) logins.push_back(entry.login);
  EXPECT_EQ(logins, (std::vector<std::string>{"jsmith", "carol", "dan"}));
  EXPECT_TRUE(contacts.hasSelection());
  // Clears hidden entries too, though the filter is still on.
  contacts.clearSelection();
  EXPECT_FALSE(contacts.hasSelection());
  EXPECT_TRUE(contacts.getSelectedContacts().empty());
}

// Filtered by "dan", section 0 is Home, which is section 1 once the filter is gone. The flag must
// land on the group that was shown, not on the group with the same number.
TEST_F(VisioContactsFilterTest, SetExpandedReachesTheSectionsGroup) {
  contacts.filter("dan");
  EXPECT_TRUE(contacts.setExpanded(0, true));
  contacts.filter("");
  EXPECT_FALSE(contacts.getGroup(0)->expanded);
  EXPECT_TRUE(contacts.getGroup(1)->expanded);
}

TEST_F(VisioContactsFilterTest, SectionsAndRowsOutOfRange) {
  // A copy taken beforehand, to compare with after all the refused calls.
  const VisioContactGroup clinic = *contacts.getGroup(0);
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    contacts.filter(filtered ? "o" : "");
    const int32_t groups = contacts.getGroupCount();
    // The count itself is the first section out of range.
    for (int32_t section : {-1, groups, INT32_MIN, INT32_MAX}) {
      EXPECT_FALSE(contacts.getGroup(section));
      EXPECT_EQ(contacts.getContactCount(section), 0);
      EXPECT_FALSE(contacts.getContact(section, 0));
      EXPECT_FALSE(contacts.setExpanded(section, true));
      contacts.toggleSelection(section, 0);
    }
    // With "o", Clinic shows one row, so row 1 is refused even though SMITH has that row in the
    // unfiltered group.
    for (int32_t row : {-1, contacts.getContactCount(0), INT32_MAX}) {
      EXPECT_FALSE(contacts.getContact(0, row));
      contacts.toggleSelection(0, row);
    }
  }
  EXPECT_FALSE(contacts.hasSelection());
  contacts.filter("");
  EXPECT_TRUE(sameEntries(*contacts.getGroup(0), clinic));
}

TEST_F(VisioContactsFilterTest, WhatIsHandedOutIsACopy) {
  VisioContactGroup group = *contacts.getGroup(0);
  group.expanded = true;
  group.entries[0].selected = true;
  VisioContactEntry entry = *contacts.getContact(0, 0);
  entry.selected = true;
  // Merging an empty list empties the cache, so the copies taken above must hold their own strings
  // to remain readable.
  contacts.mergeContacts({});
  EXPECT_EQ(group.entries[0].name, "Bob");
  EXPECT_EQ(entry.name, "Bob");
  EXPECT_EQ(contacts.getGroupCount(), 0);
}

TEST_F(VisioContactsTest, AnEmptyCacheSavesAsVersionAndNoGroup) {
  ASSERT_TRUE(contacts.save(folder.str()));
  // Two 32-bit little-endian numbers: version 1, then a group count of 0.
  const std::string bytes = readFile(path());
  EXPECT_EQ(testing_support::hexOf({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}),
            "01 00 00 00 00 00 00 00");
}

// The file's layout, written by hand: a later version, a group "A" with one entry.
const char* const kVersion2File =
    "02000000 01000000 | 01000000 41 | 01000000"
    " | 01000000 78 | 01000000 58 | 00000000 | 00000000 | 02000000 3132 | 00000000"
    " | 11000000 656d61696c5f7365727665723d736d7470 | feffffff | 01";

// Strings are stored as a 32-bit little-endian length and their bytes: 11000000 is 17, the length
// of "email_server=smtp". The status is signed, so feffffff reads as -2. Version 2 must load as
// well, although save writes 1.
TEST_F(VisioContactsTest, TheFileIsReadWhateverItsVersion) {
  const std::vector<uint8_t> bytes = hexBytes(kVersion2File);
  // The size is passed explicitly because the data is full of zero bytes, which would end a C
  // string.
  writeFile(path(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(contacts.load(folder.str()));
  ASSERT_EQ(contacts.getGroupCount(), 1);
  EXPECT_EQ(contacts.getGroup(0)->name, "A");
  const VisioContactEntry entry = *contacts.getContact(0, 0);
  EXPECT_EQ(entry.login, "x");
  EXPECT_EQ(entry.name, "X");
  EXPECT_EQ(entry.phonenumber, "12");
  EXPECT_EQ(entry.description, "email_server=smtp");
  // The file has no field for the server; it is worked out again from the description.
  EXPECT_EQ(entry.emailServer, "smtp");
  EXPECT_EQ(entry.status, -2);
  EXPECT_TRUE(entry.twilio);
}

TEST_F(VisioContactsTest, ARoundTripKeepsTheContactsAndStartsThePickersStateOver) {
  VisioContact described = contact("a1", "Paul", "A", "email_server = smtp\nnote");
  described.status = -1;
  described.twilio = false;
  // A two-byte UTF-8 letter and a line break inside a folder name both survive, since strings are
  // stored by length and not by separator.
  contacts.mergeContacts({described, contact("a2", "Paul", "A"), contact("b1", "\xC3\x89lise", "B\n")});
  contacts.toggleSelection(0, 0);
  contacts.setExpanded(1, true);
  ASSERT_TRUE(contacts.save(folder.str()));

  VisioContacts loaded;
  // Set before the load to show that a successful load drops the filter; otherwise "B\n" would
  // stay hidden and the group count below would be 1.
  loaded.filter("paul");
  ASSERT_TRUE(loaded.load(folder.str()));
  EXPECT_FALSE(loaded.isFiltered());
  ASSERT_EQ(loaded.getGroupCount(), 2);
  for (int32_t section = 0; section < 2; ++section) {
    EXPECT_TRUE(sameEntries(*loaded.getGroup(section), *contacts.getGroup(section)));
    EXPECT_FALSE(loaded.getGroup(section)->expanded);
  }
  EXPECT_EQ(loaded.getContact(0, 0)->emailServer, "smtp");
  EXPECT_FALSE(loaded.hasSelection());
}

// A missing file returns false quietly and keeps the cache, whereas a damaged one is logged.
TEST_F(VisioContactsTest, NoFileIsFalseWithNothingLogged) {
  testing_support::LogCapture log;
  contacts.mergeContacts({contact("a1", "Paul", "A")});
  EXPECT_FALSE(contacts.load(folder.str()));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(contacts.getGroupCount(), 1);
}

// Save does not create the folder. It returns false and logs one line naming the full path.
TEST_F(VisioContactsTest, AnUnwritableFolderIsLogged) {
  testing_support::LogCapture log;
  const std::string missing = folder.str() + "/missing";
  EXPECT_FALSE(contacts.save(missing));
  EXPECT_EQ(log.countStartingWith("Exception while writing " + missing + "/contacts.bin: "), 1u);
}

// Every cut of a good file fails, is logged and leaves the cache as it was.
TEST_F(VisioContactsTest, ATruncatedFileLeavesTheCacheAsItWas) {
  contacts.mergeContacts({contact("a1", "Paul", "A", "email_server=x"), contact("b1", "Zoe", "B")});
  ASSERT_TRUE(contacts.save(folder.str()));
  const std::string whole = readFile(path());

  VisioContacts cache;
  cache.mergeContacts({contact("kept", "Kept", "K")});
  // Selection and filter are set as well as content, so a load that fails halfway would be noticed
  // in each of them.
  cache.toggleSelection(0, 0);
  cache.filter("kep");
  testing_support::LogCapture log;
  // Runs from an empty file to one byte short of the whole. Even a cut between two groups fails,
  // because the group count at the start promises more.
  for (size_t size = 0; size < whole.size(); ++size) {
    writeFile(path(), whole.substr(0, size));
    EXPECT_FALSE(cache.load(folder.str())) << size;
  }
  // One line for each failed load, none missing and none doubled.
  EXPECT_EQ(log.countStartingWith("Exception while reading " + path() + ": "), whole.size());
  EXPECT_TRUE(cache.isFiltered());
  EXPECT_EQ(sections(cache), (std::vector<std::vector<std::string>>{{"K", "Kept"}}));
  EXPECT_TRUE(cache.getContact(0, 0)->selected);
}

// A count or length read from the file has to be compared with the bytes that remain before memory
// is reserved for it; ffffffff would otherwise ask for about 4 GiB.
TEST_F(VisioContactsTest, CountsAndLengthsBeyondTheFileAreRefusedBeforeAnyAllocation) {
  if (!testing_support::AllocationCounter::available()) GTEST_SKIP() << "allocations are not counted in this build";
  // In the last file the 58 digits are 29 zero bytes. With the 4 bytes of the login length they
  // make 33, the size of the smallest entry: seven string lengths, a 4-byte status and a 1-byte
  // flag. The entry count is thus plausible, and the login length alone is wrong.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"a 4 GiB group name", "01000000 01000000 ffffffff"},
      {"a 4 GiB group name with room for the group", "01000000 01000000 ffffffff 00000000"},
      {"4 G groups", "01000000 ffffffff 00000000 00000000"},
      {"4 G entries", "01000000 01000000 00000000 ffffffff 00000000"},
      {"a 4 GiB login", "01000000 01000000 00000000 01000000 ffffffff" + std::string(58, '0')},
  };
  testing_support::LogCapture log;
  for (const auto& [name, hex] : files) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = hexBytes(hex);
    writeFile(path(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // Created after the file is written, so that preparing the data does not count against the
    // limit of 65,536 bytes.
    testing_support::AllocationCounter counter;
    EXPECT_FALSE(contacts.load(folder.str()));
    EXPECT_LT(counter.allocatedBytes(), 64u * 1024);
  }
  EXPECT_EQ(contacts.getGroupCount(), 0);
}

// Here getInstance never creates: it returns null until createInstance is called, and a second
// createInstance returns the same object.
TEST(VisioContactsInstanceTest, CreateMakesOneInstanceUntilDestroyed) {
  EXPECT_EQ(VisioContacts::getInstance(), nullptr);
  VisioContacts* made = VisioContacts::createInstance();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(VisioContacts::createInstance(), made);
  EXPECT_EQ(VisioContacts::getInstance(), made);
  EXPECT_EQ(made->getGroupCount(), 0);
  EXPECT_FALSE(made->isFiltered());
  // Also leaves the process without an instance, which the first check of this test needs if it
  // runs again.
  VisioContacts::destroyInstance();
  EXPECT_EQ(VisioContacts::getInstance(), nullptr);
}

// The actions thread merges, the messages thread updates, the main thread's picker reads and selects.
TEST(VisioContactsThreadsTest, ThreeThreadsUseTheCacheAtOnce) {
  VisioContacts contacts;
  constexpr int kRounds = 300;
  // Two threads are started and the main thread is the third to arrive.
  std::latch start(3);
  std::thread actions([&] {
    start.arrive_and_wait();
    // Bob moves between folders: odd rounds put him in A, giving one group, and even rounds in B,
    // giving two. The number of sections thus changes under the reader.
    for (int round = 0; round < kRounds; ++round)
      contacts.mergeContacts({contact("a", "Ann", "A"), contact("b", "Bob", round % 2 ? "A" : "B")});
  });
  std::thread messages([&] {
    start.arrive_and_wait();
    // With an empty folder the update reaches Bob in whichever group he is at that moment, and
    // does nothing before the first merge.
    for (int round = 0; round < kRounds; ++round) contacts.updateContact(contact("b", "Bob", ""));
  });
  start.arrive_and_wait();
  for (int round = 0; round < kRounds; ++round) {
    // Rounds 0, 3, 6 and so on filter by "b"; the others remove the filter.
    contacts.filter(round % 3 ? "" : "b");
    for (int32_t section = 0; section < contacts.getGroupCount(); ++section) {
      // The group may vanish after it was counted, so each optional is tested before use. A call
      // on a section that is gone is simply refused.
      if (const std::optional<VisioContactGroup> group = contacts.getGroup(section)) {
        EXPECT_FALSE(group->name.empty());
        // The flag comes from a copy and may be out of date by now, so nothing is asserted about
        // the result.
        contacts.setExpanded(section, !group->expanded);
      }
      if (const std::optional<VisioContactEntry> entry = contacts.getContact(section, 0)) {
        EXPECT_FALSE(entry->login.empty());
      }
      contacts.toggleSelection(section, 0);
    }
    // The result is dropped; the call is there to read all groups while the other threads write.
    contacts.getSelectedContacts();
  }
  // Both threads use the cache by reference and must finish before it is destroyed.
  actions.join();
  messages.join();
}

}  // namespace
