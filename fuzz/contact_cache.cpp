// Any bytes as the contact cache's file: a load that succeeds saves a file that loads equal and is saved again
// byte for byte; a load that fails leaves the cache as it was.
#include "FuzzSupport.h"
#include "VisioContacts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives each use of the cache file (input, output, seed) its own folder under one named after the
// process id, so fuzzing processes running side by side do not overwrite each other's files.
fs::path workFolder(const std::string& name) {
  // A memory file system keeps the writes cheap.
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path made = base / ("contact_cache-" + std::to_string(getpid())) / name;
  fs::create_directories(made);
  return made;
}

// Truncating matters because the same path is written for each input: a short one after a long one
// would otherwise keep the old tail. The temporary stream closes at the end of the statement, so
// the bytes are in the file before load opens it.
void write(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A file that can't be opened gives an empty string rather than an error, so callers first require
// that save succeeded.
std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Everything the cache answers: the filter, then each section's group and entries with the picker's state.
std::vector<std::string> observe(const VisioContacts& contacts) {
  // The state is flattened to strings so that two caches compare with a plain ==. A group "K" that
  // is expanded gives "K+", and an unselected entry with status 1 and twilio set gives "1tu".
  std::vector<std::string> seen{contacts.isFiltered() ? "filtered" : "all"};
  for (int32_t section = 0; section < contacts.getGroupCount(); ++section) {
    const std::optional<VisioContactGroup> group = contacts.getGroup(section);
    // An index below the count must have an answer; the same holds for the entries below.
    FUZZ_REQUIRE(group.has_value());
    seen.push_back(group->name + (group->expanded ? "+" : "-"));
    for (int32_t row = 0; row < contacts.getContactCount(section); ++row) {
      const std::optional<VisioContactEntry> entry = contacts.getContact(section, row);
      FUZZ_REQUIRE(entry.has_value());
      for (const std::string* field : {&entry->login, &entry->name, &entry->folder, &entry->email,
                                       &entry->phonenumber, &entry->function, &entry->description, &entry->emailServer})
        seen.push_back(*field);
      seen.push_back(std::to_string(entry->status) + (entry->twilio ? "t" : "f") + (entry->selected ? "s" : "u"));
    }
  }
  return seen;
}

VisioContact contact(const std::string& login, const std::string& name, const std::string& folder,
                     const std::string& description) {
  VisioContact made;
  made.login = login;
  made.name = name;
  made.folder = folder;
  made.email = login + "@mail.test";
  made.phonenumber = "+33 6 12 34 56 78";
  made.function = "nurse";
  made.description = description;
  made.status = 1;
  made.twilio = true;
  return made;
}

// The cache a failed load must leave as it was: contacts, a selection, an expanded group and a filter.
void fillBefore(VisioContacts& contacts) {
  // Two folders make two groups, so sections 0 and 1 both exist for the calls below. The filter is
  // set last, after the calls that go by index; "e" occurs in both names.
  contacts.mergeContacts({contact("kept", "Kept", "K", ""), contact("other", "Other", "L", "")});
  contacts.toggleSelection(0, 0);
  contacts.setExpanded(1, true);
  contacts.filter("e");
}

// A real save makes the bytes, so the seed follows the file format; only byte 0 is then replaced
// by the version asked for. Even an empty list must save at least one byte for that write to be
// valid.
fuzz_support::Bytes savedBytes(const std::vector<VisioContact>& list, uint8_t version) {
  VisioContacts contacts;
  contacts.mergeContacts(list);
  const fs::path folder = workFolder("seed");
  FUZZ_REQUIRE(contacts.save(folder.string()));
  const std::string bytes = read(folder / VisioContacts::kFileName);
  fuzz_support::Bytes seed(bytes.begin(), bytes.end());
  seed[0] = version;
  return seed;
}

}  // namespace

// The lists vary what sorting, grouping and parsing may trip on: two contacts with one name,
// folders "A" and "a", a name starting with a two-byte UTF-8 letter, and email_server lines with
// spaces, a second "=" or a CRLF ending.
std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"empty", savedBytes({}, 1)},
      {"groups", savedBytes({contact("b1", "Zoe", "B", ""), contact("a1", "Paul", "A", "x=1\nemail_server = smtp"),
                             contact("a2", "Paul", "A", "email_server=a=b"), contact("l1", "\xC3\x89lise", "a", "")},
                            1)},
      {"version_2", savedBytes({contact("x", "X", "", "email_server=mail\r\n")}, 2)},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path input = workFolder("input");
  static const fs::path output = workFolder("output");
  write(input / VisioContacts::kFileName, data, size);

  VisioContacts contacts;
  fillBefore(contacts);
  // Taken before load, as there is nothing else to compare with after a failure.
  const std::vector<std::string> before = observe(contacts);
  if (!contacts.load(input.string())) {
    FUZZ_REQUIRE(observe(contacts) == before);
    return 0;
  }

  // fillBefore set a filter and a selection, so this shows that a successful load clears both.
  FUZZ_REQUIRE(!contacts.isFiltered() && !contacts.hasSelection());
  FUZZ_REQUIRE(contacts.save(output.string()));
  const std::string saved = read(output / VisioContacts::kFileName);
  VisioContacts reloaded;
  FUZZ_REQUIRE(reloaded.load(output.string()));
  // The reloaded cache started empty while the other had an expanded group, so an expansion left
  // over from fillBefore would show here too.
  FUZZ_REQUIRE(observe(reloaded) == observe(contacts));
  FUZZ_REQUIRE(reloaded.save(output.string()));
  // The second save replaced the first in the same folder, which is why the first is held in
  // memory. The input itself is not compared, only the two saves.
  FUZZ_REQUIRE(read(output / VisioContacts::kFileName) == saved);
  return 0;
}
