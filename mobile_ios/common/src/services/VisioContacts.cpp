/*
 * Holds the contact list as groups of entries, filled from a server list by mergeContacts or from
 * a file by load, and answers queries by section and row. While a filter text is set, sections and
 * rows number only the matches, and groupIndex and entryIndex translate them back to places in the
 * full list. Public methods take the lock and hand out copies, while applyFilter, groupIndex and
 * entryIndex expect it to be held already. Any change that moves groups or entries must rebuild or
 * clear the filtered sections, since these store plain indexes.
 */
#include "VisioContacts.h"

#include "FileArchive.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <utility>

namespace {

std::mutex sharedContactsLock;
// Owns the shared list. Callers get bare pointers that are valid until destroyInstance, and
// getInstance gives null before createInstance has run.
std::unique_ptr<VisioContacts> sharedContacts;

// The fewest bytes a group and an entry take in the file: empty strings and a zero count, status and flag.
constexpr uint64_t kMinGroupBytes = 4 + 4;
// Seven strings with a 4-byte length each, a 4-byte status and a 1-byte flag make 33 bytes. It has
// to follow the fields of writeEntry: a value too large would refuse good files.
constexpr uint64_t kMinEntryBytes = 7 * 4 + 4 + 1;

// The value of the description's last "email_server = value" line, or the previous value when there is none.
std::string emailServerOf(const std::string& description, const std::string& previous) {
  // Starting from the previous value lets updateContact keep a known server when the new
  // description names none. New entries pass an empty one.
  std::string emailServer = previous;
  std::vector<std::string> lines;
  tokenize(description, lines, "\n");
  for (const std::string& line : lines) {
    std::vector<std::string> pieces;
    tokenize(line, pieces, "=");
    // A line that does not split into exactly one key and one value is passed over. From
    // "email_server = abc" the pieces are trimmed to "email_server" and "abc", and the search goes
    // on, so a later such line wins.
    if (pieces.size() != 2) continue;
    trim(pieces[0]);
    if (pieces[0] != "email_server") continue;
    trim(pieces[1]);
    emailServer = pieces[1];
  }
  return emailServer;
}

// An entry made from the session server's list, which carries the folder as its group's name instead.
VisioContactEntry entryFrom(const VisioContact& contact) {
  VisioContactEntry entry;
  // Copies only the part shared with VisioContact; the fields the entry adds keep their defaults
  // until set below.
  static_cast<VisioContact&>(entry) = contact;
  entry.folder.clear();
  entry.emailServer = emailServerOf(contact.description, std::string());
  return entry;
}

// A count read from the file, refused when the bytes left could not hold that many items.
uint32_t readCount(Serializer& serializer, uint64_t minItemBytes, const char* what) {
  uint32_t count = 0;
  serializer.readU32(count);
  // Checked before the caller sizes a vector from the count, so a damaged file cannot ask for a
  // huge allocation: 1000 entries need at least 33000 bytes left. The product is computed in 64
  // bits and cannot wrap. When the serializer cannot tell what remains, the count is accepted as
  // read.
  const std::optional<uint64_t> remaining = serializer.remainingBytes();
  if (remaining && count * minItemBytes > *remaining)
    throw SerializerException(formatString("%u %s cannot fit in the %llu bytes that remain", count, what,
                                           static_cast<unsigned long long>(*remaining)));
  return count;
}

// The order and types here are the file format, and readEntry must mirror them exactly. The email
// server is not written, because it is derived again from the description on reading.
void writeEntry(Serializer& serializer, const VisioContactEntry& entry) {
  serializer.writeString(entry.login)
      .writeString(entry.name)
      .writeString(entry.folder)
      .writeString(entry.email)
      .writeString(entry.phonenumber)
      .writeString(entry.function)
      .writeString(entry.description)
      .writeI32(entry.status)
      .writeBool(entry.twilio);
}

VisioContactEntry readEntry(Serializer& serializer) {
  VisioContactEntry entry;
  serializer.readString(entry.login)
      .readString(entry.name)
      .readString(entry.folder)
      .readString(entry.email)
      .readString(entry.phonenumber)
      .readString(entry.function)
      .readString(entry.description)
      .readI32(entry.status)
      .readBool(entry.twilio);
  entry.emailServer = emailServerOf(entry.description, std::string());
  return entry;
}

}  // namespace

VisioContacts* VisioContacts::createInstance() {
  std::lock_guard<std::mutex> guard(sharedContactsLock);
  if (!sharedContacts) sharedContacts = std::make_unique<VisioContacts>();
  return sharedContacts.get();
}

VisioContacts* VisioContacts::getInstance() {
  std::lock_guard<std::mutex> guard(sharedContactsLock);
  return sharedContacts.get();
}

void VisioContacts::destroyInstance() {
  std::lock_guard<std::mutex> guard(sharedContactsLock);
  sharedContacts.reset();
}

// Replaces the whole list, sorted by folder, then name, then login, in byte order. The new groups
// are built before the lock is taken, so readers wait only for the swap and the new filtering. The
// old groups end up in merged, which is destroyed after the lock is released.
void VisioContacts::mergeContacts(const std::vector<VisioContact>& contacts) {
  // Folder, then name and login: two contacts of one folder may bear the same name.
  std::map<std::string, std::map<std::pair<std::string, std::string>, VisioContactEntry>> folders;
  for (const VisioContact& contact : contacts) {
    // A later contact with the same folder, name and login replaces the earlier one.
    folders[contact.folder][{contact.name, contact.login}] = entryFrom(contact);
  }

  std::vector<VisioContactGroup> merged;
  merged.reserve(folders.size());
  for (auto& [folder, entries] : folders) {
    VisioContactGroup& group = merged.emplace_back();
    group.name = folder;
    group.entries.reserve(entries.size());
    for (auto& named : entries) group.entries.push_back(std::move(named.second));
  }

  std::lock_guard<std::mutex> guard(lock);
  groups.swap(merged);
  // The old sections would point at other contacts.
  applyFilter();
}

// Changes entries in place and moves none, so the indexes held by the filtered sections stay
// valid.
void VisioContacts::updateContact(const VisioContact& contact) {
  std::lock_guard<std::mutex> guard(lock);
  for (VisioContactGroup& group : groups) {
    // A contact without a folder is looked for in every group; otherwise only the group of that
    // name is searched.
    if (!contact.folder.empty() && group.name != contact.folder) continue;
    for (VisioContactEntry& entry : group.entries) {
      if (entry.login != contact.login) continue;
      entry.name = contact.name;
      entry.email = contact.email;
      entry.phonenumber = contact.phonenumber;
      entry.function = contact.function;
      entry.description = contact.description;
      entry.twilio = contact.twilio;
      entry.status = contact.status;
      entry.emailServer = emailServerOf(contact.description, entry.emailServer);
      // Leaves this group only: the same login may also stand in other groups, which are still
      // visited.
      break;
    }
  }
}

bool VisioContacts::save(const std::string& folder) {
  const std::string path = folder + "/" + kFileName;
  try {
    FileArchive archive(path, "wb");
    // serialize takes the lock itself, so save must not hold it.
    serialize(archive);
    // Buffered bytes reach the disk only here: a failed close is a failed save.
    if (archive.close() != 0) throw SerializerException(errorText(errno));
    return true;
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while writing %s: %s", path.c_str(), error.what());
    return false;
  }
}

bool VisioContacts::load(const std::string& folder) {
  const std::string path = folder + "/" + kFileName;
  // A missing file gives false without an error in the log, unlike one that cannot be read.
  if (!fileExists(path)) return false;
  try {
    FileArchive archive(path, "rb");
    deserialize(archive);
    return true;
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while reading %s: %s", path.c_str(), error.what());
    return false;
  }
}

// Writes the version and the group count, then for each group its name, its entry count and its
// entries. Selection and expansion are not stored.
void VisioContacts::serialize(Serializer& serializer) {
  std::lock_guard<std::mutex> guard(lock);
  serializer.writeU32(kFileVersion).writeU32(static_cast<uint32_t>(groups.size()));
  for (const VisioContactGroup& group : groups) {
    serializer.writeString(group.name).writeU32(static_cast<uint32_t>(group.entries.size()));
    for (const VisioContactEntry& entry : group.entries) writeEntry(serializer, entry);
  }
}

// Reads into a local list and takes the lock only for the swap. An exception on the way, such as a
// refused count, therefore leaves the current contacts and filter untouched.
void VisioContacts::deserialize(Serializer& serializer) {
  uint32_t version = 0;
  // Any version reads: later ones only append.
  serializer.readU32(version);
  std::vector<VisioContactGroup> loaded(readCount(serializer, kMinGroupBytes, "groups"));
  for (VisioContactGroup& group : loaded) {
    serializer.readString(group.name);
    group.entries.resize(readCount(serializer, kMinEntryBytes, "entries"));
    for (VisioContactEntry& entry : group.entries) entry = readEntry(serializer);
  }

  std::lock_guard<std::mutex> guard(lock);
  groups.swap(loaded);
  // Unlike mergeContacts, loading drops the filter; its sections would hold indexes into the
  // replaced groups.
  filterText.clear();
  filteredSections.clear();
}

void VisioContacts::filter(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  // Raised to upper case once here, so that applyFilter can compare it with upper-cased fields. An
  // empty text turns filtering off.
  filterText = toUpper(text);
  applyFilter();
}

// Rebuilds the sections from the current groups; the caller holds the lock. Groups without a match
// get no section, so numbers shift: if only rows 1 and 4 of group 2 match, section 0 stands for
// group 2, with its rows 0 and 1 leading to entries 1 and 4.
void VisioContacts::applyFilter() {
  filteredSections.clear();
  if (filterText.empty()) return;
  const auto holds = [this](const std::string& field) { return field.find(filterText) != std::string::npos; };
  for (size_t group = 0; group < groups.size(); ++group) {
    FilteredSection section{static_cast<int32_t>(group), {}};
    const std::vector<VisioContactEntry>& entries = groups[group].entries;
    for (size_t row = 0; row < entries.size(); ++row) {
      const VisioContactEntry& entry = entries[row];
      if (holds(toUpper(entry.name)) || holds(toUpper(entry.login)) || holds(toUpper(entry.email)) ||
          holds(toUpper(entry.function)) || holds(entry.phonenumber))
        section.rows.push_back(static_cast<int32_t>(row));
    }
    if (!section.rows.empty()) filteredSections.push_back(std::move(section));
  }
}

bool VisioContacts::isFiltered() const {
  std::lock_guard<std::mutex> guard(lock);
  return !filterText.empty();
}

// A section is the group's own index while no filter is set, and otherwise an index into
// filteredSections. Without a value, the section does not exist.
std::optional<size_t> VisioContacts::groupIndex(int32_t section) const {
  if (section < 0) return std::nullopt;
  const size_t index = static_cast<size_t>(section);
  if (filterText.empty()) return index < groups.size() ? std::optional<size_t>(index) : std::nullopt;
  if (index >= filteredSections.size()) return std::nullopt;
  return static_cast<size_t>(filteredSections[index].group);
}

std::optional<VisioContacts::EntryIndex> VisioContacts::entryIndex(int32_t section, int32_t row) const {
  const std::optional<size_t> group = groupIndex(section);
  if (!group || row < 0) return std::nullopt;
  size_t entry = static_cast<size_t>(row);
  if (!filterText.empty()) {
    // groupIndex has already checked the section against filteredSections, so it can be used as an
    // index here.
    const std::vector<int32_t>& rows = filteredSections[static_cast<size_t>(section)].rows;
    if (entry >= rows.size()) return std::nullopt;
    entry = static_cast<size_t>(rows[entry]);
  }
  if (entry >= groups[*group].entries.size()) return std::nullopt;
  return EntryIndex{*group, entry};
}

int32_t VisioContacts::getGroupCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int32_t>(filterText.empty() ? groups.size() : filteredSections.size());
}

// The copy holds all the group's entries even under a filter, so its rows may differ from those of
// getContactCount and getContact.
std::optional<VisioContactGroup> VisioContacts::getGroup(int32_t section) const {
  std::lock_guard<std::mutex> guard(lock);
  const std::optional<size_t> group = groupIndex(section);
  if (!group) return std::nullopt;
  return groups[*group];
}

int32_t VisioContacts::getContactCount(int32_t section) const {
  std::lock_guard<std::mutex> guard(lock);
  const std::optional<size_t> group = groupIndex(section);
  if (!group) return 0;
  const size_t count = filterText.empty() ? groups[*group].entries.size()
                                          : filteredSections[static_cast<size_t>(section)].rows.size();
  return static_cast<int32_t>(count);
}

std::optional<VisioContactEntry> VisioContacts::getContact(int32_t section, int32_t row) const {
  std::lock_guard<std::mutex> guard(lock);
  const std::optional<EntryIndex> index = entryIndex(section, row);
  if (!index) return std::nullopt;
  return groups[index->group].entries[index->entry];
}

bool VisioContacts::setExpanded(int32_t section, bool expanded) {
  std::lock_guard<std::mutex> guard(lock);
  const std::optional<size_t> group = groupIndex(section);
  if (!group) return false;
  // Set on the group itself, not on the filtered section, so the choice outlasts the filter.
  groups[*group].expanded = expanded;
  return true;
}

void VisioContacts::toggleSelection(int32_t section, int32_t row) {
  std::lock_guard<std::mutex> guard(lock);
  const std::optional<EntryIndex> index = entryIndex(section, row);
  if (!index) return;
  VisioContactGroup& group = groups[index->group];
  group.entries[index->entry].selected = !group.entries[index->entry].selected;
  // Under a filter, the group is then left expanded exactly when one of its entries is still
  // selected, matching or not: clearing its last selection collapses it. Without a filter,
  // expansion stays as it was.
  if (filterText.empty()) return;
  group.expanded = false;
  for (const VisioContactEntry& entry : group.entries) group.expanded = group.expanded || entry.selected;
}

// Goes through the full list, so entries selected earlier count even when the present filter hides
// them.
std::vector<VisioContactEntry> VisioContacts::getSelectedContacts() const {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<VisioContactEntry> selected;
  for (const VisioContactGroup& group : groups)
    for (const VisioContactEntry& entry : group.entries)
      if (entry.selected) selected.push_back(entry);
  return selected;
}

bool VisioContacts::hasSelection() const {
  std::lock_guard<std::mutex> guard(lock);
  for (const VisioContactGroup& group : groups)
    for (const VisioContactEntry& entry : group.entries)
      if (entry.selected) return true;
  return false;
}

void VisioContacts::clearSelection() {
  std::lock_guard<std::mutex> guard(lock);
  for (VisioContactGroup& group : groups)
    for (VisioContactEntry& entry : group.entries) entry.selected = false;
}
