/*
 * Loads one folder's contacts and inserts new ones, turning server replies into rows and rows into
 * contacts the manager holds. Load asks through LoadContacts, whose reply readContactsReply
 * matches against the known column layouts and reads as a table; InsertContact gets a single row
 * from readInsertReply. Both paths end in AddContact, which creates the contact in the manager if
 * it is new and then lists it here. The loaded flag separates the silent first fill from later
 * additions, which raise an event.
 */
#include "QZContactRep.h"

#include "QZAnnuaire.h"
#include "QZContactManager.h"
#include "QZReply.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenInt4.h"

#include <array>
#include <utility>

namespace {

// A profile as a contacts row gives it: the user's id always, the values and the loaded mark when the row has
// profile columns, so that a profile without them is fetched on first demand.
class RowProfile : public QZReadableProfil {
 public:
  RowProfile(uint32_t id, const std::optional<QZContactRep::ProfileColumns>& columns) {
    userId = static_cast<int32_t>(id);
    if (!columns) return;
    lastName = columns->lastName;
    firstName = columns->firstName;
    date = columns->date;
    email = columns->email;
    phonenumber = columns->phonenumber;
    function = columns->function;
    description = columns->description;
    loaded = true;
  }
};

// Where a get-contacts form keeps its fields: each index is a column of the root list.
struct ContactsForm {
  uint16_t columns;
  bool withStatus;       // columns 2 (status) and, last but the profile, the network type
  bool pairedAddresses;  // addresses built from (IPv4, IPv6) column pairs rather than taken whole
  bool withProfile;      // the last seven columns
};

// The counts add up from blocks: id and login make 2; status, two addresses and network type bring
// 6; four address halves instead of two addresses bring 8; the seven profile columns turn 6 into
// 13 and 8 into 15. The counts must differ, because readContactsReply recognises a form by its
// count alone.
constexpr std::array<ContactsForm, 5> kContactsForms = {{
    {2, false, false, false},
    {6, true, false, false},
    {8, true, true, false},
    {13, true, false, true},
    {15, true, true, true},
}};

// The columns of a get-contacts reply, each a collection, and the cells read from them by row.
class ContactsTable {
 public:
  // Keeps pointers into the reply, which must outlive the table. A root item that is no collection
  // leaves a null, so allCollections has to pass before the other methods are called.
  ContactsTable(const QZValueList& root, const ContactsForm& form) : form(form) {
    for (uint16_t index = 0; index < form.columns; ++index) columns.push_back(root.itemAs<ZenCollection>(index));
  }

  bool allCollections() const {
    for (const ZenCollection* column : columns) {
      if (!column) return false;
    }
    return true;
  }

  // Every column as long as the first one.
  bool rectangular() const {
    for (const ZenCollection* column : columns) {
      if (column->getCount() != rowCount()) return false;
    }
    return true;
  }

  uint16_t rowCount() const { return columns[0]->getCount(); }

  // The row, or nothing when a cell is not of its column's type.
  std::optional<QZContactRep::Row> row(uint16_t index) const {
    QZContactRep::Row read;
    const auto* id = cell<ZenInt4>(0, index);
    const auto* login = cell<ZenString>(1, index);
    if (!id || !login) return std::nullopt;
    read.id = static_cast<uint32_t>(id->getValue());
    read.login = *login;
    // next walks the columns in the form's order, so the reads below must keep theirs. The profile
    // thus starts at column 6 in the 13-column form (2 + 1 + 2 + 1) and at column 8 in the
    // 15-column one.
    uint16_t next = 2;
    if (form.withStatus) {
      const auto* status = cell<ZenInt4>(next++, index);
      std::array<const ZenInet*, 4> addresses{};
      const uint16_t addressColumns = form.pairedAddresses ? 4 : 2;
      for (uint16_t column = 0; column < addressColumns; ++column) addresses[column] = cell<ZenInet>(next++, index);
      const auto* networkType = cell<ZenInt4>(next++, index);
      if (!status || !networkType) return std::nullopt;
      for (uint16_t column = 0; column < addressColumns; ++column) {
        if (!addresses[column]) return std::nullopt;
      }
      read.status = status->getValue();
      read.networkType = static_cast<uint32_t>(networkType->getValue());
      if (form.pairedAddresses) {
        read.firstAddress = ZenInet(*addresses[0], *addresses[1]);
        read.secondAddress = ZenInet(*addresses[2], *addresses[3]);
      } else {
        read.firstAddress = *addresses[0];
        read.secondAddress = *addresses[1];
      }
    }
    if (form.withProfile) {
      const auto* lastName = cell<ZenString>(next++, index);
      const auto* firstName = cell<ZenString>(next++, index);
      const auto* date = cell<ZenDate>(next++, index);
      const auto* email = cell<ZenString>(next++, index);
      const auto* phonenumber = cell<ZenString>(next++, index);
      const auto* function = cell<ZenString>(next++, index);
      const auto* description = cell<ZenString>(next++, index);
      if (!lastName || !firstName || !date || !email || !phonenumber || !function || !description) return std::nullopt;
      read.profile =
          QZContactRep::ProfileColumns{*lastName, *firstName, *date, *email, *phonenumber, *function, *description};
    }
    return read;
  }

 private:
  template <class Value>
  const Value* cell(uint16_t column, uint16_t index) const {
    return columns[column]->getAs<Value>(index);
  }

  const ContactsForm& form;
  std::vector<const ZenCollection*> columns;
};

}  // namespace

std::atomic<bool> QZContactRep::extendedContactsRequest{true};

QZContactRep::QZContactRep(QZContactManager& manager, uint32_t id, std::string name)
    : id(id), name(std::move(name)), manager(manager) {}

QZContactRep::~QZContactRep() = default;

void QZContactRep::Load() {
  // Only an answer tells that the server wants the shorter request; a time-out or a lost connection does not.
  if (LoadContacts() != Outcome::kRefused) return;
  // Set before the second attempt, because LoadContacts reads it to choose between three arguments
  // and two.
  extendedContactsRequest = false;
  LoadContacts();
}

QZContactRep::Outcome QZContactRep::LoadContacts() {
  if (loaded) return Outcome::kLoaded;
  // Read once: another folder may clear the flag meanwhile, and the list's size must match the
  // arguments set below.
  const bool extended = extendedContactsRequest;
  ZenList arguments(extended ? 3 : 2);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(id)));
  arguments.set(1, std::make_unique<ZenBool>(1));
  if (extended) arguments.set(2, std::make_unique<ZenBool>(1));
  std::unique_ptr<ZenMessage> answer = manager.GetSystem().CallServer(kGetContactsCall, arguments);
  if (!answer) return Outcome::kUnanswered;
  const std::optional<std::vector<Row>> rows =
      manager.GetSystem().ReadReply(kGetContactsCall, std::move(answer), readContactsReply);
  if (!rows) return Outcome::kRefused;
  // loaded is still false here, so AddContact raises no event for these rows.
  for (const Row& row : *rows) AddContact(row);
  loaded = true;
  return Outcome::kLoaded;
}

std::optional<std::vector<QZContactRep::Row>> QZContactRep::readContactsReply(const QZReply& reply) {
  if (!reply.isSuccessOf(kGetContactsCall)) return std::nullopt;
  const QZValueList& root = reply.getItems();
  const ContactsForm* form = nullptr;
  for (const ContactsForm& known : kContactsForms) {
    if (known.columns == root.getCount()) form = &known;
  }
  // An unknown count makes LoadContacts report kRefused, which leads Load to ask again with the
  // shorter request.
  if (!form) return std::nullopt;
  const ContactsTable table(root, *form);
  if (!table.allCollections()) return std::nullopt;
  std::vector<Row> rows;
  // Columns of unequal length give an empty list, not a refusal: the folder counts as loaded
  // without contacts and Load does not ask again.
  if (!table.rectangular()) return rows;
  // Checked whole before the caller applies any row.
  for (uint16_t index = 0; index < table.rowCount(); ++index) {
    std::optional<Row> row = table.row(index);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  return rows;
}

void QZContactRep::AddContact(const Row& row) {
  // create must stay false: with true the lookup could insert the user through the temporary
  // folder and come back into AddContact.
  std::shared_ptr<QZContact> contact = manager.GetContactById(row.id, false);
  // A contact already known, say from another folder, keeps its values; the row's status,
  // addresses and profile are not applied to it.
  if (!contact) {
    manager.CreateContact(row.id, row.login.toUtf8(), row.status, row.networkType);
    // CreateContact returns nothing and may have found a contact made by another thread meanwhile,
    // so the shared object is looked up; a Stop in between leaves none.
    contact = manager.FindContactById(row.id);
    if (!contact) return;
    if (row.firstAddress) contact->SetFirstAddress(*row.firstAddress);
    if (row.secondAddress) contact->SetSecondAddress(*row.secondAddress);
    contact->SetProfile(RowProfile(row.id, row.profile));
  }
  // Contacts inserted after the load are announced one by one; the manager already knows the
  // contact, so a listener can look it up by id.
  if (loaded) manager.RaiseEvent(QZContactManager::kContactAddedEvent, row.id);
  contacts.insert(row.id, contact);
}

bool QZContactRep::InsertContact(const std::string& login) { return InsertContact(ZenString(login)); }

bool QZContactRep::InsertContact(const ZenString& login) {
  ZenList arguments(2);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(id)));
  arguments.set(1, std::make_unique<ZenString>(login));
  std::unique_ptr<ZenMessage> answer = manager.GetSystem().CallServer(kInsertContactCall, arguments);
  if (!answer) return false;
  // The row needs a login that the reply is not read for, so the reader is given the one that was
  // sent.
  const std::optional<Row> row = manager.GetSystem().ReadReply(
      kInsertContactCall, std::move(answer), [&](const QZReply& reply) { return readInsertReply(reply, login); });
  if (!row) return false;
  AddContact(*row);
  return true;
}

std::optional<QZContactRep::Row> QZContactRep::readInsertReply(const QZReply& reply, const ZenString& login) {
  const QZValueList& items = reply.getItems();
  if (!reply.isSuccessOf(kInsertContactCall) || items.getCount() < 5) return std::nullopt;
  // 5 or 6 items: two IPv4 lists; 7 or more: (IPv4, IPv6) of each address.
  const bool paired = items.getCount() >= 7;
  const uint32_t addressItems = paired ? 4 : 2;
  const auto* id = items.itemAs<ZenInt4>(0);
  const auto* status = items.itemAs<ZenInt4>(1);
  // The network type follows the addresses: index 4 with 5 or 6 items, index 6 with 7 or more.
  // Items after it are not read.
  const auto* networkType = items.itemAs<ZenInt4>(2 + addressItems);
  std::array<const ZenInet*, 4> addresses{};
  for (uint32_t index = 0; index < addressItems; ++index) {
    addresses[index] = items.itemAs<ZenInet>(2 + index);
    if (!addresses[index]) return std::nullopt;
  }
  if (!id || !status || !networkType) return std::nullopt;
  Row row;
  row.id = static_cast<uint32_t>(id->getValue());
  row.login = login;
  row.status = status->getValue();
  row.networkType = static_cast<uint32_t>(networkType->getValue());
  const ZenInet none;
  if (paired) {
    row.firstAddress = ZenInet(*addresses[0], *addresses[1]);
    row.secondAddress = ZenInet(*addresses[2], *addresses[3]);
  } else {
    // This form carries no IPv6 part, so a default address fills that half.
    row.firstAddress = ZenInet(*addresses[0], none);
    row.secondAddress = ZenInet(*addresses[1], none);
  }
  return row;
}

bool QZContactRep::InsertContactById(uint32_t userId) {
  // The insert call takes a login, not an id, so the directory has to translate first; a user
  // missing there cannot be inserted this way.
  const std::optional<std::string> login = manager.GetSystem().GetAnnuaire().FindLogin(userId);
  return login && InsertContact(ZenString(*login));
}

void QZContactRep::Clear() { contacts.clear(); }
