#pragma once

#include "BarButtonItem.h"
#include "SearchBar.h"
#include "TableView.h"
#include "ViewController.h"
#include "VisioContacts.h"

#include <memory>
#include <vector>

// Hears the contacts chosen in the picker, before the picker closes.
class CallContactsViewControllerDelegate {
 public:
  virtual ~CallContactsViewControllerDelegate() = default;
  virtual void onCall(const std::vector<VisioContactEntry>& contacts) = 0;
  virtual void onSendEmail(const std::vector<VisioContactEntry>& contacts) = 0;
};

// The contact picker: the cached contacts by group, each group a header row that opens or closes it (while no
// search text is given) followed by its contacts, a search bar that filters them, and buttons that call the
// selected contacts, send them an e-mail or cancel. The cache may change between the table's questions, so every
// row is read afresh and a row the cache no longer holds shows empty.
class CallContactsViewController : public ui::ViewController,
                                   private ui::TableViewDataSource,
                                   private ui::TableViewDelegate,
                                   private ui::SearchBarDelegate {
 public:
  static constexpr const char* kContactCellIdentifier = "myCell";
  static constexpr const char* kHeaderCellIdentifier = "myCellHeader";

  CallContactsViewController();

  void viewDidLoad() override;

  void onCallClicked();
  void onSendEmailClicked();
  void onCancelClicked();

  std::weak_ptr<CallContactsViewControllerDelegate> delegate;

  std::shared_ptr<ui::TableView> vTable;
  std::shared_ptr<ui::BarButtonItem> vCallButton;
  std::shared_ptr<ui::BarButtonItem> vSendEmailButton;
  std::shared_ptr<ui::BarButtonItem> vCancelButton;
  std::shared_ptr<ui::SearchBar> vSearchBar;

 private:
  int numberOfSections(ui::TableView& table) override;
  int numberOfRows(ui::TableView& table, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, ui::IndexPath path) override;
  void willDisplayCell(ui::TableView& table, ui::TableViewCell& cell, ui::IndexPath path) override;
  void didSelectRow(ui::TableView& table, ui::IndexPath path) override;

  void textDidChange(ui::SearchBar& bar, const std::string& text) override;
  void searchButtonClicked(ui::SearchBar& bar) override;
  void cancelButtonClicked(ui::SearchBar& bar) override;

  // Call needs a selection and the call right, e-mail only a selection.
  void updateButtons();
  // Hands the selection to the delegate through the chosen operation, clears it and closes the picker.
  void finishWith(void (CallContactsViewControllerDelegate::*choice)(const std::vector<VisioContactEntry>&));
};
