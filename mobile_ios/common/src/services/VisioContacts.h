#pragma once

#include "Serializable.h"
#include "VisioContact.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Serializer;

// A cached contact with the picker's selection and the e-mail server its description names.
struct VisioContactEntry : VisioContact {
  bool selected = false;
  std::string emailServer;
};

// The contacts of one folder, ordered by name then login. Without a search filter the picker shows them only while
// the group is expanded.
struct VisioContactGroup {
  std::string name;
  std::vector<VisioContactEntry> entries;
  bool expanded = false;
};

// The user's contacts grouped by folder, filled from the session server after each login, kept current by contact
// changes and kept in "contacts.bin" so that the last known contacts show before the first login. It also holds
// the picker's state: the search filter, the selection and the expanded groups.
//
// The picker addresses contacts by section and row: unfiltered, section s is group s and row r its entry r;
// filtered, section s is the s-th group with a match and row r its r-th matching entry.
//
// The main thread, the actions thread and the messages thread use it at once: every operation holds the cache's
// lock for its whole run, and what it hands out are copies.
class VisioContacts : public Serializable {
 public:
  static constexpr uint32_t kFileVersion = 1;
  static constexpr const char* kFileName = "contacts.bin";

  VisioContacts() = default;
  VisioContacts(const VisioContacts&) = delete;
  VisioContacts& operator=(const VisioContacts&) = delete;

  // The process-wide cache: made empty by createInstance when there is none, deleted by destroyInstance;
  // getInstance answers null in between.
  static VisioContacts* createInstance();
  static VisioContacts* getInstance();
  static void destroyInstance();

  // Replaces every group with the contacts' folders in byte order, each with its entries by name then login; the
  // same folder, name and login met again replaces the earlier entry. Selections and expanded flags start over;
  // an active filter is applied again to the new groups.
  void mergeContacts(const std::vector<VisioContact>& contacts);
  // Copies a changed contact into the first entry with its login of every group of its folder (of every group
  // when it names no folder); login, folder, selection and order stay.
  void updateContact(const VisioContact& contact);

  // Writes or reads "contacts.bin" in the folder; a failure is logged and answers false. A load that fails leaves
  // the cache as it was; a missing file answers false without a log.
  bool save(const std::string& folder);
  bool load(const std::string& folder);

  // Shows only the entries whose name, login, e-mail or function holds the text in any letter case, or whose
  // phone number holds it as written; an empty text ends filtering.
  void filter(const std::string& text);
  bool isFiltered() const;

  int32_t getGroupCount() const;
  // Copies; nothing when the section (or row) is out of range.
  std::optional<VisioContactGroup> getGroup(int32_t section) const;
  int32_t getContactCount(int32_t section) const;
  std::optional<VisioContactEntry> getContact(int32_t section, int32_t row) const;
  // The picker's header tap; false when the section is out of range.
  bool setExpanded(int32_t section, bool expanded);

  // Flips the entry's selection; while filtered, its group is then expanded exactly when it holds a selection.
  void toggleSelection(int32_t section, int32_t row);
  // Every selected entry, groups and entries in order, whatever the filter.
  std::vector<VisioContactEntry> getSelectedContacts() const;
  bool hasSelection() const;
  void clearSelection();

  // The file's format: version, group count, then each group's name, entry count and entries (login, name, folder,
  // email, phonenumber, function, description, status, twilio). Reading replaces the groups only once the whole
  // cache was read, and ends filtering; it throws SerializerException on a short or inconsistent stream.
  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;

 private:
  struct FilteredSection {
    int32_t group;
    std::vector<int32_t> rows;
  };

  struct EntryIndex {
    size_t group;
    size_t entry;
  };

  // The group, and the entry, that a section and row stand for; nothing when out of range. The caller holds the
  // lock.
  std::optional<size_t> groupIndex(int32_t section) const;
  std::optional<EntryIndex> entryIndex(int32_t section, int32_t row) const;
  // Builds the filtered sections from filterText; the caller holds the lock.
  void applyFilter();

  mutable std::mutex lock;
  std::vector<VisioContactGroup> groups;
  std::vector<FilteredSection> filteredSections;
  // The upper-cased text of the active filter; empty while not filtered.
  std::string filterText;
};
