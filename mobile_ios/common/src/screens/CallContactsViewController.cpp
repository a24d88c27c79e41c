/*
 * Shows the contact cache as a table for picking people to call or email, one section a group,
 * with a header in row 0 and contacts below it. Selection, filter and expansion live in the cache,
 * not here, so a change goes to the cache first and the affected rows are then reloaded. Choosing
 * call or email hands the selected contacts to the delegate and closes the screen; cancelling only
 * drops the selection.
 */
#include "CallContactsViewController.h"

#include "ChevronView.h"
#include "ContactCell.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "LayoutLoader.h"

#include <optional>
#include <string>

namespace {

// A contact's telephone number is usable by the telephony service from this length on.
constexpr size_t kMinimumTelephonyNumber = 3;
constexpr double kDimmed = 0.5;

// The cache of the process; none before it is made, which shows an empty picker.
VisioContacts* cache() { return VisioContacts::getInstance(); }

double iconAlpha(bool available) { return available ? 1 : kDimmed; }

}  // namespace

CallContactsViewController::CallContactsViewController() : ui::ViewController("CallContactsViewController") {
  // The kind is registered here, before cellForRow loads a contact cell from its layout.
  ContactCell::registerLayoutKind();
  declareOutlet("vTable", vTable);
  declareOutlet("vCallButton", vCallButton);
  declareOutlet("vSendEmailButton", vSendEmailButton);
  declareOutlet("vCancelButton", vCancelButton);
  declareOutlet("vSearchBar", vSearchBar);
  declareAction("onCallClicked:", [this](ui::UiObject*, const ui::Event*) { onCallClicked(); });
  declareAction("onSendEmailClicked:", [this](ui::UiObject*, const ui::Event*) { onSendEmailClicked(); });
  declareAction("onCancelClicked:", [this](ui::UiObject*, const ui::Event*) { onCancelClicked(); });
}

void CallContactsViewController::viewDidLoad() {
  vCallButton->setTitle(translate("CALL"));
  vCancelButton->setTitle(translate("CANCEL"));
  vSendEmailButton->setTitle(translate("SEND_EMAIL"));
  vSearchBar->textField().setTextColor(ui::Color::white());
  vSearchBar->setDelegate(this);
  vTable->setDataSource(this);
  vTable->setDelegate(this);
  vTable->reloadData();
  updateButtons();
}

int CallContactsViewController::numberOfSections(ui::TableView&) { return cache() ? cache()->getGroupCount() : 0; }

// Under a filter, a section without matches has no rows, not even its header, and expansion is
// ignored. Otherwise the header stays even when the group is collapsed. A group of 5 has 6 rows
// expanded and 1 collapsed; with 2 matches under a filter it has 3.
int CallContactsViewController::numberOfRows(ui::TableView&, int section) {
  if (!cache()) return 0;
  if (cache()->isFiltered()) {
    const int32_t contacts = cache()->getContactCount(section);
    return contacts > 0 ? contacts + 1 : 0;
  }
  const auto group = cache()->getGroup(section);
  if (!group) return 0;
  return group->expanded ? static_cast<int>(group->entries.size()) + 1 : 1;
}

// Only supplies a cell of the right kind, reused or new; willDisplayCell fills in its contents.
// The two identifiers keep headers and contact cells from being reused for each other.
std::shared_ptr<ui::TableViewCell> CallContactsViewController::cellForRow(ui::TableView& table, ui::IndexPath path) {
  if (path.row == 0) {
    if (auto reused = table.dequeueReusableCell(kHeaderCellIdentifier)) return reused;
    auto header = std::make_shared<ui::TableViewCell>(ui::TableViewCell::Style::kSubtitle, kHeaderCellIdentifier);
    header->setSelectionStyle(ui::TableViewCell::SelectionStyle::kNone);
    header->setBackgroundColor(ui::Color::black());
    header->textLabel().setTextColor(ui::Color::white());
    return header;
  }
  if (auto reused = table.dequeueReusableCell(kContactCellIdentifier)) return reused;
  auto cell = std::dynamic_pointer_cast<ContactCell>(ui::LayoutLoader::loadFirstObject("ContactCell", nullptr));
  if (cell) cell->setReuseIdentifier(kContactCellIdentifier);
  return cell;
}

// A reused cell still carries its previous row's contents, so text, accessory and icons are set
// again each time, also when the group or contact is no longer found.
void CallContactsViewController::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath path) {
  if (path.row == 0) {
    const auto group = cache() ? cache()->getGroup(path.section) : std::nullopt;
    cell.textLabel().setText(group ? group->name : "");
    cell.setAccessoryView(group ? std::make_shared<ChevronView>(group->expanded, ui::Color::grey(0.6)) : nullptr);
    return;
  }
  auto* contactCell = dynamic_cast<ContactCell*>(&cell);
  if (!contactCell) return;
  // The header takes row 0, so row 1 is contact 0 of the section.
  const auto contact = cache() ? cache()->getContact(path.section, path.row - 1) : std::nullopt;
  const bool shown = contact.has_value();
  contactCell->vLabel->setText(shown ? contact->name : "");
  contactCell->vEmailIcon->setHidden(!shown);
  contactCell->vTwilioIcon->setHidden(!shown);
  contactCell->vVisioIcon->setHidden(!shown);
  contactCell->vCheckBox->setHidden(!shown);
  if (!shown) return;
  contactCell->vEmailIcon->setAlpha(iconAlpha(!contact->email.empty()));
  // Both conditions must hold: a contact flagged for telephony whose number is "12" is still
  // dimmed, since 2 is under the minimum of 3.
  contactCell->vTwilioIcon->setAlpha(
      iconAlpha(contact->twilio && contact->phonenumber.size() >= kMinimumTelephonyNumber));
  contactCell->vVisioIcon->setAlpha(iconAlpha(contact->status == 0));
  contactCell->vCheckBox->setChecked(contact->selected);
}

// A contact row toggles its selection, which can change what the buttons allow. A header row
// expands or collapses its group, but not under a filter, where the row count does not depend on
// expansion.
void CallContactsViewController::didSelectRow(ui::TableView& table, ui::IndexPath path) {
  if (!cache()) return;
  if (path.row > 0) {
    cache()->toggleSelection(path.section, path.row - 1);
    table.reloadRows({path}, ui::RowAnimation::kNone);
    updateButtons();
    return;
  }
  if (cache()->isFiltered()) return;
  const auto group = cache()->getGroup(path.section);
  // The section is reloaded only when setExpanded returns true, as its number of rows changes with
  // the flag.
  if (group && cache()->setExpanded(path.section, !group->expanded)) {
    table.reloadSections({path.section}, ui::RowAnimation::kFade);
  }
}

// A new filter can change the row count of every section, so the whole table is reloaded.
void CallContactsViewController::textDidChange(ui::SearchBar&, const std::string& text) {
  if (cache()) cache()->filter(text);
  vTable->reloadData();
}

void CallContactsViewController::searchButtonClicked(ui::SearchBar& bar) { bar.textField().resignFirstResponder(); }

void CallContactsViewController::cancelButtonClicked(ui::SearchBar& bar) {
  bar.setText("");
  // The filter is cleared here directly, so the full list returns whether or not setText reports a
  // text change.
  if (cache()) cache()->filter("");
  vTable->reloadData();
  bar.textField().resignFirstResponder();
}

// Sending email needs only a selection, while calling also needs the client to allow a call.
// Without a cache both buttons are disabled.
void CallContactsViewController::updateButtons() {
  const bool selection = cache() && cache()->hasSelection();
  vCallButton->setEnabled(selection && visioClient().canCall());
  vSendEmailButton->setEnabled(selection);
}

void CallContactsViewController::onCallClicked() { finishWith(&CallContactsViewControllerDelegate::onCall); }

void CallContactsViewController::onSendEmailClicked() {
  finishWith(&CallContactsViewControllerDelegate::onSendEmail);
}

void CallContactsViewController::onCancelClicked() {
  // The selection belongs to the process-wide cache and would otherwise outlive this screen.
  if (cache()) cache()->clearSelection();
  dismiss(true);
}

// Shared ending for call and email; choice is the delegate method to invoke.
void CallContactsViewController::finishWith(
    void (CallContactsViewControllerDelegate::*choice)(const std::vector<VisioContactEntry>&)) {
  // Holds the screen until dismiss has returned, even if the listener lets go of its last other
  // reference.
  auto keep = shared_from_this();
  std::vector<VisioContactEntry> chosen;
  if (cache()) {
    // The contacts are taken before the selection is cleared, and the listener runs after, so it
    // must use the list it is given rather than ask the cache. Without a cache it gets an empty
    // list.
    chosen = cache()->getSelectedContacts();
    cache()->clearSelection();
  }
  if (auto listener = delegate.lock()) ((*listener).*choice)(chosen);
  dismiss(true);
}
