/*
 * Drives the contact picker as a user would, through its table, search bar and toolbar buttons,
 * against a contacts cache loaded from a file built byte by byte. The fixture writes the file,
 * loads the global cache from it and then presents the picker. The tests tap rows and compare what
 * the cells show with the cache, which holds the expanded and selected flags and the filter. A
 * recording delegate notes which contacts a button hands over and whether the picker was still
 * presented at that moment.
 */
#include "CallContactsViewController.h"
#include "ChevronView.h"
#include "ContactCell.h"
#include "FakeVisioClient.h"
#include "ScreenTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::IndexPath;
using ReloadKind = ui::TableView::ReloadKind;

// Writes the cache's file by hand, which alone can hold a group without entries.
class ContactsFile {
 public:
  // The entry count is written as given and is not checked against the entry calls that follow.
  // The bytes hold no separators, so a count of 2 needs exactly two entries before the next group.
  ContactsFile& group(const std::string& name, uint32_t entries) {
    text(name);
    number(entries);
    return *this;
  }
  ContactsFile& entry(const std::string& login, const std::string& name, const std::string& email,
                      const std::string& phone, int32_t status, bool twilio) {
    // The order of these seven strings is the file's layout. The three empty ones are fields the
    // tests do not use; each still takes its four length bytes, so none can be left out.
    for (const auto& field : {login, name, std::string(), email, phone, std::string(), std::string()}) text(field);
    number(static_cast<uint32_t>(status));
    bytes.push_back(twilio ? 1 : 0);
    return *this;
  }
  // The header goes in front of bytes already gathered, so it is built in a second object and
  // joined at the end. The group count is the caller's to keep right and includes groups without
  // entries, hence 3 in the fixture.
  std::string withHeader(uint32_t groups) const {
    ContactsFile header;
    header.number(1);
    header.number(groups);
    return header.bytes + bytes;
  }

 private:
  void number(uint32_t value) {
    // Writes the lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  // A string is its length in bytes followed by the bytes, with no terminator: "12" becomes 02 00
  // 00 00 and then the two characters.
  void text(const std::string& value) {
    number(static_cast<uint32_t>(value.size()));
    bytes += value;
  }

  std::string bytes;
};

// Keeps the logins as copies, so a record can still be read after the picker has closed and the
// selection is cleared.
struct Choice {
  std::string operation;
  std::vector<std::string> logins;
  bool pickerStillShown;
};

class RecordingDelegate : public CallContactsViewControllerDelegate {
 public:
  // Holds a reference, so the root controller has to outlive every call made to this delegate.
  explicit RecordingDelegate(const ui::ViewController& root) : root(root) {}
  void onCall(const std::vector<VisioContactEntry>& contacts) override { record("onCall", contacts); }
  void onSendEmail(const std::vector<VisioContactEntry>& contacts) override { record("onSendEmail", contacts); }

  std::vector<Choice> choices;

 private:
  void record(const std::string& operation, const std::vector<VisioContactEntry>& contacts) {
    // The presented controller is looked up during the call itself. Once the picker has closed it
    // is null, so this flag is what shows that the hand-over came first.
    Choice choice{operation, {}, root.presentedViewController() != nullptr};
    for (const auto& contact : contacts) choice.logins.push_back(contact.login);
    choices.push_back(choice);
  }

  const ui::ViewController& root;
};

// Three groups: "Cardiology" with two contacts, "Empty" with none, "Radiology" with two.
class CallContactsViewControllerTest : public screens_test::ScreenTest {
 protected:
  // The steps depend on each other: the file must be on disk before the load, and the cache filled
  // before the picker is presented and its table asks for sections.
  CallContactsViewControllerTest() {
    setVisioClient(&client);
    // The four contacts differ in e-mail, number, telephony flag and status, and the icon test
    // relies on these combinations. Names and e-mail addresses also decide what the searches
    // match, so changing one can alter several tests.
    const std::string file = ContactsFile()
                                 .group("Cardiology", 2)
                                 .entry("jdupont", "DUPONT Jean", "jd@example.org", "123", 0, true)
                                 .entry("amartin", "Martin Anne", "", "12", 1, true)
                                 .group("Empty", 0)
                                 .group("Radiology", 2)
                                 .entry("pdurand", "Durand Paul", "pd@example.org", "123", 0, false)
                                 .entry("zlee", "Lee Zoe", "", "", 2, true)
                                 .withHeader(3);
    testing_support::writeFile(dataFolder.str() + "/" + VisioContacts::kFileName, file);
    cache = VisioContacts::createInstance();
    EXPECT_TRUE(cache->load(dataFolder.str()));
    picker = std::make_shared<CallContactsViewController>();
    picker->delegate = delegate;
    present(picker);
  }

  // The body runs before the members are destroyed, so the global client pointer is cleared while
  // `client` still exists. `cache` must not be used after the instance is destroyed here.
  ~CallContactsViewControllerTest() override {
    VisioContacts::destroyInstance();
    setVisioClient(nullptr);
  }

  ui::TableView& table() { return *picker->vTable; }

  // Counts come from the table, header row included: a closed group gives 1, an open one with two
  // contacts 3, and an open group without contacts still 1.
  std::vector<int> rowsPerSection() {
    std::vector<int> rows;
    for (int section = 0; section < table().numberOfSections(); ++section) rows.push_back(table().numberOfRows(section));
    return rows;
  }

  // The path must name a contact row that is showing. Row 0 of a section is its header, so the
  // contacts start at row 1 and the group must be open or the table filtered.
  ContactCell& contactCell(IndexPath path) {
    auto* cell = dynamic_cast<ContactCell*>(table().cellForRow(path));
    EXPECT_NE(cell, nullptr) << path.section << "," << path.row;
    return *cell;
  }

  // Null means either no header cell or a header without a chevron. The tests ask again after each
  // tap, since a reload may replace the cell.
  const ChevronView* chevron(int section) {
    auto* header = table().cellForRow({section, 0});
    return header ? dynamic_cast<const ChevronView*>(header->accessoryView().get()) : nullptr;
  }

  testing_support::FakeVisioClient client;
  VisioContacts* cache = nullptr;
  // Dereferences `root` during member initialisation, which relies on the base class's constructor
  // having set it.
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(*root);
  std::shared_ptr<CallContactsViewController> picker;
};

TEST_F(CallContactsViewControllerTest, HeadersShowTheGroupAndAChevronAndOpenOrCloseTheirGroup) {
  EXPECT_EQ(rowsPerSection(), (std::vector<int>{1, 1, 1}));
  const char* const names[] = {"Cardiology", "Empty", "Radiology"};
  for (int section = 0; section < 3; ++section) {
    auto* header = table().cellForRow({section, 0});
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->reuseIdentifier(), CallContactsViewController::kHeaderCellIdentifier);
    EXPECT_EQ(header->textLabel().text(), names[section]);
    EXPECT_EQ(header->selectionStyle(), ui::TableViewCell::SelectionStyle::kNone);
    ASSERT_NE(chevron(section), nullptr);
    EXPECT_FALSE(chevron(section)->pointsUp());
  }

  // Section 2 is tapped last, so the final recorded reload is its own. The empty group opens too:
  // its chevron turns although its row count stays at 1.
  for (int section : {0, 1, 2}) table().selectRow({section, 0});
  EXPECT_EQ(rowsPerSection(), (std::vector<int>{3, 1, 3}));
  for (int section : {0, 1, 2}) EXPECT_TRUE(chevron(section)->pointsUp());
  const auto& reload = table().reloads().back();
  EXPECT_EQ(reload.kind, ReloadKind::kSections);
  EXPECT_EQ(reload.sections, std::vector<int>{2});
  EXPECT_EQ(reload.animation, ui::RowAnimation::kFade);

  // A second tap closes this group alone, and the last section keeps its three rows.
  table().selectRow({0, 0});
  EXPECT_EQ(rowsPerSection(), (std::vector<int>{1, 1, 3}));
  EXPECT_FALSE(chevron(0)->pointsUp());
  EXPECT_FALSE(cache->getGroup(0)->expanded);
}

TEST_F(CallContactsViewControllerTest, ContactRowsShowTheirNameAndIconsAndTheSelection) {
  // Contact rows exist only while their group is open, so both groups are opened before any cell
  // is asked for.
  table().selectRow({0, 0});
  table().selectRow({2, 0});
  struct Row {
    IndexPath path;
    const char* name;
    double email, telephony, video;
  };
  // An alpha of 1 is a lit icon and 0.5 a dimmed one. Telephony needs the flag and a long enough
  // number together: "12" with the flag and "123" without it both stay dimmed.
  const Row rows[] = {
      {{0, 1}, "DUPONT Jean", 1, 1, 1},      // e-mail, telephony with "123", status 0
      {{0, 2}, "Martin Anne", 0.5, 0.5, 0.5},  // no e-mail, telephony with "12", status 1
      {{2, 1}, "Durand Paul", 1, 0.5, 1},    // not marked for telephony
      {{2, 2}, "Lee Zoe", 0.5, 0.5, 0.5},    // marked without a number, status 2
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ContactCell& cell = contactCell(row.path);
    EXPECT_EQ(cell.reuseIdentifier(), CallContactsViewController::kContactCellIdentifier);
    EXPECT_EQ(cell.vLabel->text(), row.name);
    EXPECT_EQ(cell.vEmailIcon->alpha(), row.email);
    EXPECT_EQ(cell.vTwilioIcon->alpha(), row.telephony);
    EXPECT_EQ(cell.vVisioIcon->alpha(), row.video);
    EXPECT_FALSE(cell.vCheckBox->isChecked());
  }

  // The header taps above already left reloads behind, so the count is taken here to show that one
  // contact tap adds exactly one.
  const size_t reloadsBefore = table().reloads().size();
  table().selectRow({2, 1});
  ASSERT_EQ(table().reloads().size(), reloadsBefore + 1);
  const auto& reload = table().reloads().back();
  EXPECT_EQ(reload.kind, ReloadKind::kRows);
  EXPECT_EQ(reload.rows, (std::vector<IndexPath>{IndexPath{2, 1}}));
  EXPECT_EQ(reload.animation, ui::RowAnimation::kNone);
  EXPECT_TRUE(contactCell({2, 1}).vCheckBox->isChecked());
  EXPECT_FALSE(contactCell({0, 1}).vCheckBox->isChecked());
  // Table row 1 is contact 0 of the group, as the cache does not count the header.
  EXPECT_TRUE(cache->getContact(2, 0)->selected);

  table().selectRow({2, 1});
  EXPECT_FALSE(contactCell({2, 1}).vCheckBox->isChecked());
  EXPECT_FALSE(cache->hasSelection());
}

TEST_F(CallContactsViewControllerTest, CallNeedsASelectionAndTheCallRightAndEmailOnlyASelection) {
  EXPECT_EQ(picker->vCallButton->title(), "Call");
  EXPECT_EQ(picker->vSendEmailButton->title(), "Send by e-mail");
  EXPECT_FALSE(picker->vCallButton->isEnabled());
  EXPECT_FALSE(picker->vSendEmailButton->isEnabled());
  table().selectRow({0, 0});
  struct Case {
    bool select;
    bool canCall;
    bool callEnabled;
    bool emailEnabled;
  };
  // Every case taps the same contact, which toggles it, so `select` is the state expected after
  // the tap and must alternate. Reordering the cases would break them.
  const Case cases[] = {
      {true, true, true, true},
      {false, true, false, false},  // deselecting the only selected contact
      {true, false, false, true},
      {false, false, false, false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(testing::Message() << "select " << item.select << " canCall " << item.canCall);
    // The right to call is scripted before the tap, because it is the tap that brings the buttons
    // up to date.
    client.script([&](testing_support::FakeVisioResults& results) { results.canCall = item.canCall; });
    table().selectRow({0, 1});
    EXPECT_EQ(cache->hasSelection(), item.select);
    EXPECT_EQ(picker->vCallButton->isEnabled(), item.callEnabled);
    EXPECT_EQ(picker->vSendEmailButton->isEnabled(), item.emailEnabled);
  }
}

TEST_F(CallContactsViewControllerTest, SearchShowsMatchingSectionsAndCancelBringsEveryGroupBack) {
  // Opened before the search so that the end of the test can tell whether the open state survived
  // it.
  table().selectRow({2, 0});
  picker->vSearchBar->userChangedText("dupont");
  EXPECT_TRUE(cache->isFiltered());
  // One header and one match, although Cardiology was closed: while filtered, matches show
  // whatever the expanded flag says.
  EXPECT_EQ(rowsPerSection(), std::vector<int>{2});
  EXPECT_EQ(table().cellForRow({0, 0})->textLabel().text(), "Cardiology");
  EXPECT_EQ(contactCell({0, 1}).vLabel->text(), "DUPONT Jean");

  // Header taps do nothing while filtered.
  const size_t reloadsBefore = table().reloads().size();
  table().selectRow({0, 0});
  EXPECT_EQ(table().reloads().size(), reloadsBefore);
  EXPECT_FALSE(cache->getGroup(0)->expanded);

  picker->vSearchBar->userChangedText("nobody here");
  EXPECT_EQ(table().numberOfSections(), 0);

  picker->vSearchBar->userPressedCancel();
  EXPECT_EQ(picker->vSearchBar->text(), "");
  EXPECT_FALSE(cache->isFiltered());
  // Radiology is open as before the search, and Cardiology is closed because the tap made while
  // filtered did not count.
  EXPECT_EQ(rowsPerSection(), (std::vector<int>{1, 1, 3}));
}

TEST_F(CallContactsViewControllerTest, ButtonsHandTheSelectionOverBeforeClosingAndClearIt) {
  struct Case {
    const char* button;
    const char* operation;
  };
  const Case cases[] = {{"call", "onCall"}, {"email", "onSendEmail"}, {"cancel", nullptr}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.button);
    delegate->choices.clear();
    // The first round uses the fixture's picker. Later rounds need a new one, as the button of the
    // round before closed it.
    if (!root->presentedViewController()) {
      picker = std::make_shared<CallContactsViewController>();
      picker->delegate = delegate;
      present(picker);
    }
    // Expanded flags outlive the picker: open each group once.
    for (int section : {0, 2}) {
      // A header tap toggles, so tapping a group that is already open would close it and take away
      // the rows selected next.
      if (!cache->getGroup(section)->expanded) table().selectRow({section, 0});
    }
    // Selected in reverse order on purpose for the check below: the hand-over lists "amartin"
    // before "pdurand", so it follows the cache's order and not the order of the taps.
    table().selectRow({2, 1});
    table().selectRow({0, 2});
    const std::string button = item.button;
    auto& bar = button == "call" ? *picker->vCallButton
                                 : button == "email" ? *picker->vSendEmailButton : *picker->vCancelButton;
    ASSERT_TRUE(bar.tap());
    // Lets the closing run to its end, so that the presented controller can be checked for null.
    advance(std::chrono::seconds(2));
    EXPECT_FALSE(cache->hasSelection());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    if (!item.operation) {
      EXPECT_TRUE(delegate->choices.empty());
      continue;
    }
    ASSERT_EQ(delegate->choices.size(), 1u);
    EXPECT_EQ(delegate->choices[0].operation, item.operation);
    EXPECT_EQ(delegate->choices[0].logins, (std::vector<std::string>{"amartin", "pdurand"}));
    EXPECT_TRUE(delegate->choices[0].pickerStillShown);
  }
}

TEST_F(CallContactsViewControllerTest, RowsTheCacheNoLongerHoldsShowEmpty) {
  table().selectRow({0, 0});
  // A merge on another thread empties the cache before the table asks again.
  cache->mergeContacts({});
  // Reloading single rows leaves the table's row counts as they were, so it asks for cells whose
  // group is gone. The full reload at the end brings the sections down to none.
  table().reloadRows({{0, 0}, {0, 1}}, ui::RowAnimation::kNone);
  EXPECT_EQ(table().cellForRow({0, 0})->textLabel().text(), "");
  EXPECT_EQ(chevron(0), nullptr);
  ContactCell& cell = contactCell({0, 1});
  EXPECT_EQ(cell.vLabel->text(), "");
  EXPECT_TRUE(cell.vCheckBox->isHidden());
  EXPECT_TRUE(cell.vEmailIcon->isHidden());
  // Taps on rows with nothing behind them must be ignored: no contact becomes selected and no
  // group is opened.
  table().selectRow({0, 1});
  table().selectRow({0, 0});
  EXPECT_FALSE(cache->hasSelection());
  table().reloadData();
  EXPECT_EQ(table().numberOfSections(), 0);
}

TEST_F(CallContactsViewControllerTest, ScreenshotWithAGroupOpenASelectionAndASearchText) {
  table().selectRow({0, 0});
  table().selectRow({0, 1});
  // "du" matches DUPONT Jean and Durand Paul but neither Martin Anne nor Lee Zoe, which leaves two
  // sections of a header and one contact each.
  picker->vSearchBar->userChangedText("du");
  settle();
  const auto image = screenshot("contact_picker");
  const ui::Rect screen = ui::Window::screenBounds();
  ASSERT_EQ(image.width(), screen.width);
  ASSERT_EQ(image.height(), screen.height);
  // Converting to a null view gives window coordinates. They can be used as pixel positions
  // because the image was just checked to have the screen's size.
  const ui::Rect tableFrame = table().convertRect(table().bounds(), nullptr);
  const double rowHeight = table().rowHeight();
  // Rows: Cardiology's header, DUPONT Jean (selected), Radiology's header, Durand Paul.
  EXPECT_EQ(rowsPerSection(), (std::vector<int>{2, 2}));
  const auto header = screens_test::meanColour(image, {tableFrame.x + 300, tableFrame.y + 2, 100, 8});
  EXPECT_LT(header.red, 20) << "the black header row";
  const auto contactRow = screens_test::meanColour(image, {tableFrame.x + 300, tableFrame.y + rowHeight + 2, 100, 6});
  // Accepts 20 to 36, which does not overlap the header's limit of below 20, so the two kinds of
  // row cannot be mistaken for each other.
  EXPECT_NEAR(contactRow.red, 28, 8) << "the contact row's dark grey";
  const ui::Rect email = contactCell({0, 1}).vEmailIcon->convertRect(contactCell({0, 1}).vEmailIcon->bounds(), nullptr);
  const auto emailIcon = screens_test::meanColour(image, {email.x + 3, email.y + 3, 4, 4});
  EXPECT_GT(emailIcon.blue, emailIcon.red + 80) << "the blue e-mail tile";
  const ui::Rect box = contactCell({0, 1}).vCheckBox->convertRect(contactCell({0, 1}).vCheckBox->bounds(), nullptr);
  // Section 1 of the filtered table is Radiology, whose contact is not selected. The ticked box is
  // compared with this one from the same image instead of with a fixed colour.
  const ui::Rect emptyBox = contactCell({1, 1}).vCheckBox->convertRect(contactCell({1, 1}).vCheckBox->bounds(), nullptr);
  const auto checked = screens_test::meanColour(image, box);
  const auto unchecked = screens_test::meanColour(image, emptyBox);
  EXPECT_GT(checked.red, unchecked.red + 10) << "the ticked box draws more";
}

}  // namespace
