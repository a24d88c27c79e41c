/*
 * Exercises Preferences against real files in a temporary folder: ordinary values go to
 * preferences.json and the password to secrets/secrets.json. Most tests write through one instance
 * and read through a new one, so that the answer comes from disk and not from memory. Others plant
 * a file first and check how loading treats old, damaged or oversized content. The fixture
 * collects log lines, which several tests compare word for word.
 */
#include "JsonReader.h"
#include "PlatformLog.h"
#include "Preferences.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using platform::Preferences;
using testing_support::readFile;
using testing_support::writeFile;

// The log sink captures this, so the destructor restores the previous one while the members are
// still alive.
class PreferencesTest : public ::testing::Test {
 protected:
  PreferencesTest() {
    previousSink = platform::setLogSink([this](const std::string& line) { logged.push_back(line); });
  }
  ~PreferencesTest() override { platform::setLogSink(previousSink); }

  // Each call gives a separate instance over the same two paths, which stands for a restart of the
  // program.
  std::unique_ptr<Preferences> open() { return std::make_unique<Preferences>(file, secretFolder); }
  // Keeps only the permission bits. A path that cannot be read gives 0, which fails a comparison
  // with 0600 or 0700.
  static mode_t modeOf(const fs::path& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
  }

  // Must stay first: members are initialised in order of declaration, and the paths below are
  // built from it.
  testing_support::TemporaryDirectory folder;
  const fs::path file = folder.path() / "preferences.json";
  const fs::path secretFolder = folder.path() / "secrets";
  const fs::path secretFile = secretFolder / "secrets.json";
  platform::LogSink previousSink;
  std::vector<std::string> logged;
};

TEST_F(PreferencesTest, ValuesLastAcrossReopen) {
  {
    // The block destroys this instance before the file is opened again, so two instances never
    // hold the file at once.
    auto preferences = open();
    EXPECT_EQ(preferences->stringForKey("login"), std::nullopt);
    EXPECT_FALSE(preferences->boolForKey("licenseAccepted"));
    preferences->setString("login", "dr.house");
    preferences->setBool("licenseAccepted", true);
    preferences->setBool("usePhoneNumber", false);
    preferences->setString("phoneNumber", "0612345678");
    preferences->remove("phoneNumber");
    EXPECT_TRUE(preferences->synchronize());
  }
  auto preferences = open();
  EXPECT_EQ(preferences->stringForKey("login"), "dr.house");
  EXPECT_TRUE(preferences->boolForKey("licenseAccepted"));
  EXPECT_FALSE(preferences->boolForKey("usePhoneNumber"));
  EXPECT_EQ(preferences->stringForKey("phoneNumber"), std::nullopt);
}

TEST_F(PreferencesTest, ReadsBooleansAndTextsAsThePlatformDoes) {
  // For texts, " +0007x" is true because the blank, the sign and the zeros are passed over and a 7
  // follows, while "000" has nothing after its zeros. A number is true unless it is zero, so 0.5
  // counts. JSON booleans read as the texts "1" and "0", and a list or null reads like an absent
  // key.
  writeFile(file, R"({"yes": "YES", "no": "NO", "true": "true", "t": " +0007x", "zero": "000", "empty": "",
                      "one": 1, "none": 0, "half": 0.5, "yesBool": true, "noBool": false, "list": [1], "nil": null})");
  auto preferences = open();
  struct Case {
    const char* key;
    bool asBool;
    std::optional<std::string> asString;
  };
  const Case cases[] = {
      {"yes", true, "YES"},         {"no", false, "NO"},
      {"true", true, "true"},       {"t", true, " +0007x"},
      {"zero", false, "000"},       {"empty", false, ""},
      {"one", true, "1"},           {"none", false, "0"},
      {"half", true, "0.5"},        {"yesBool", true, "1"},
      {"noBool", false, "0"},       {"list", false, std::nullopt},
      {"nil", false, std::nullopt}, {"absent", false, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.key);
    EXPECT_EQ(preferences->boolForKey(test.key), test.asBool);
    EXPECT_EQ(preferences->stringForKey(test.key), test.asString);
  }
}

TEST_F(PreferencesTest, PasswordGoesToTheSecretStoreOnly) {
  {
    auto preferences = open();
    preferences->setString("login", "dr.house");
    preferences->setString("password", "s3cr3t");
    EXPECT_TRUE(preferences->synchronize());
  }
  // Neither the key nor the value may show in the ordinary file.
  EXPECT_EQ(readFile(file).find("password"), std::string::npos);
  EXPECT_EQ(readFile(file).find("s3cr3t"), std::string::npos);
  EXPECT_NE(readFile(secretFile).find("s3cr3t"), std::string::npos);
  EXPECT_EQ(modeOf(secretFile), 0600u);
  EXPECT_EQ(modeOf(secretFolder), 0700u);
  auto preferences = open();
  EXPECT_EQ(preferences->stringForKey("password"), "s3cr3t");
  // Removal uses the same call as for other keys and must reach the secrets file, which the new
  // instance below confirms.
  preferences->remove("password");
  EXPECT_TRUE(preferences->synchronize());
  EXPECT_EQ(open()->stringForKey("password"), std::nullopt);
}

TEST_F(PreferencesTest, TheSecretsFolderIsTheUsersOnlyWhereverItWasMadeFirst) {
  // One made earlier open to others, and one whose parent does not exist yet.
  fs::create_directories(secretFolder);
  // Sets the mode to 0777 whatever the umask, so the 0700 expected below can only come from saving
  // the password.
  fs::permissions(secretFolder, fs::perms::all);
  const fs::path nested = folder.path() / "config" / "secrets";
  for (const fs::path& secrets : {secretFolder, nested}) {
    SCOPED_TRACE(secrets);
    Preferences preferences(file, secrets);
    preferences.setString("password", "s3cr3t");
    EXPECT_TRUE(preferences.synchronize());
    EXPECT_EQ(modeOf(secrets), 0700u);
    EXPECT_EQ(modeOf(secrets / "secrets.json"), 0600u);
  }
}

TEST_F(PreferencesTest, PlainPasswordOfAnOlderFileMovesToTheSecretStore) {
  writeFile(file, R"({"login": "dr.house", "password": "s3cr3t"})");
  // Opening and reading is enough to move the password: no setter or synchronize is called before
  // the files are checked. The temporary instance is gone at the end of this statement.
  EXPECT_EQ(open()->stringForKey("password"), "s3cr3t");
  EXPECT_EQ(readFile(file).find("s3cr3t"), std::string::npos);
  EXPECT_EQ(modeOf(secretFile), 0600u);
  EXPECT_EQ(open()->stringForKey("login"), "dr.house");
  EXPECT_EQ(open()->stringForKey("password"), "s3cr3t");
  // Moving the password may be logged, but not its value.
  for (const auto& line : logged) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(PreferencesTest, CorruptFileIsMovedAsideNotOverwritten) {
  const std::string corrupt = R"({"login": "dr.ho)";
  writeFile(file, corrupt);
  // Takes the first free name, so the damaged file has to go to ".corrupt.1" and the earlier copy
  // stays intact.
  writeFile(file.string() + ".corrupt", "an earlier one");
  {
    auto preferences = open();
    EXPECT_EQ(preferences->stringForKey("login"), std::nullopt);
    // There is no synchronize here; the value must still be on disk once the block has ended.
    preferences->setString("login", "new");
  }
  EXPECT_EQ(readFile(file.string() + ".corrupt"), "an earlier one");
  EXPECT_EQ(readFile(file.string() + ".corrupt.1"), corrupt);
  EXPECT_EQ(open()->stringForKey("login"), "new");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), "File " + file.string() + " is not valid JSON; moved to " + file.string() + ".corrupt.1");
  // Valid JSON that is not an object is set aside as well. Two names are taken by now, so it gets
  // ".corrupt.2".
  writeFile(file, "[1, 2]");
  EXPECT_EQ(open()->stringForKey("login"), std::nullopt);
  EXPECT_EQ(readFile(file.string() + ".corrupt.2"), "[1, 2]");
}

TEST_F(PreferencesTest, FileOverTheJsonBoundsIsSetAsideAndTheNextStartIsClean) {
  // Brackets nested this deep stay far below the size limit, so the case meets only the limit of
  // 64 levels. The long case is the opposite: an empty object followed by blanks, two bytes over
  // the size limit.
  const size_t deep = 100'000;
  const struct {
    const char* name;
    std::string content;
    std::string reason;
  } cases[] = {
      // Writing such a value back would overflow the stack.
      {"deep", R"({"a": )" + std::string(deep, '[') + std::string(deep, ']') + "}", "nested deeper than 64 levels"},
      {"long", "{}" + std::string(platform::JsonReader::kMaximumSize, ' '), "longer than 16777216 bytes"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Frees the name, otherwise the second round would move its file to ".corrupt.1" and the
    // expected message would not match.
    fs::remove(file.string() + ".corrupt");
    logged.clear();
    writeFile(file, test.content);
    {
      auto preferences = open();
      EXPECT_FALSE(preferences->boolForKey("licenseAccepted"));
      preferences->setBool("licenseAccepted", true);
      EXPECT_TRUE(preferences->synchronize());
    }
    EXPECT_TRUE(open()->boolForKey("licenseAccepted"));
    // Compares sizes to show that the file was set aside whole, without reading megabytes back.
    EXPECT_EQ(fs::file_size(file.string() + ".corrupt"), test.content.size());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(),
              "File " + file.string() + " is " + test.reason + "; moved to " + file.string() + ".corrupt");
  }
}

TEST_F(PreferencesTest, AFileOfManyKeysSavedAgainLoadsWhole) {
  // As a tampered disk could hold it: just under the bound of a load, over it once pretty-printed.
  const int keys = 100'000;
  // Pads the number to six digits, so 42 becomes "k000042" and each key has the same length.
  const auto key = [](int number) {
    const std::string digits = std::to_string(number);
    return "k" + std::string(6 - digits.size(), '0') + digits;
  };
  // The length is chosen to fit: an entry takes 9 bytes for the quoted key, 1 for the colon, 154
  // for the quoted value and 1 for the comma, 165 in all. With the opening brace, 100,000 entries
  // make 16,500,001 bytes, under the limit of 16,777,216.
  const std::string value(152, 'v');
  std::string content = "{";
  for (int number = 0; number < keys; ++number) content += "\"" + key(number) + "\":\"" + value + "\",";
  // Turns the comma after the last entry into the closing brace.
  content.back() = '}';
  // Pretty-printing adds at least a line end, an indent of 2 and a blank after the colon per key.
  ASSERT_LE(content.size(), platform::JsonReader::kMaximumSize);
  // Four more bytes per key give 16,900,001, over the limit. A plain pretty-printed save would
  // therefore be set aside at the next load, and every value with it.
  ASSERT_GT(content.size() + 4 * keys, platform::JsonReader::kMaximumSize);
  writeFile(file, content);
  {
    auto preferences = open();
    EXPECT_EQ(preferences->stringForKey(key(keys - 1)), value);
    // A change is needed so that synchronize has something to write.
    preferences->setBool("licenseAccepted", true);
    EXPECT_TRUE(preferences->synchronize());
  }
  auto preferences = open();
  EXPECT_TRUE(preferences->boolForKey("licenseAccepted"));
  for (const int number : {0, keys / 2, keys - 1}) EXPECT_EQ(preferences->stringForKey(key(number)), value);
  EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
}

TEST_F(PreferencesTest, AStorePastTheBoundIsNotWrittenAndItsFileStays) {
  {
    auto preferences = open();
    preferences->setString("login", "dr.house");
    preferences->setString("password", "s3cr3t");
    EXPECT_TRUE(preferences->synchronize());
  }
  // This one instance lives through both rounds and the recovery after them, so values that could
  // not be saved are still held in memory.
  auto preferences = open();
  const struct {
    const char* key;
    fs::path file;
  } cases[] = {{"note", file}, {"password", secretFile}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.key);
    const std::string before = readFile(test.file);
    logged.clear();
    // The value alone is as long as the limit, so its key and quotes push the content over it.
    preferences->setString(test.key, std::string(platform::JsonReader::kMaximumSize, 'x'));
    EXPECT_FALSE(preferences->synchronize());
    EXPECT_EQ(readFile(test.file), before);
    // In the second round the oversized note is still held, yet only the secrets file is reported.
    EXPECT_EQ(logged,
              std::vector<std::string>{"File " + test.file.string() +
                                       " is left as it was: the content to save is longer than 16777216 bytes"});
  }
  // Stays pending: a value back within the bound is written.
  preferences->setString("password", "n3w");
  preferences->remove("note");
  EXPECT_TRUE(preferences->synchronize());
  EXPECT_EQ(open()->stringForKey("password"), "n3w");
  EXPECT_EQ(open()->stringForKey("login"), "dr.house");
}

TEST_F(PreferencesTest, PreferencesPutInForceServeTheWholeProcessUntilReplaced) {
  auto first = open();
  Preferences second(folder.path() / "second.json", folder.path() / "second-secrets");
  // Takes a plain pointer, so the test keeps ownership and both instances must outlive their time
  // in force.
  platform::setPreferences(first.get());
  EXPECT_EQ(&platform::preferences(), first.get());
  platform::preferences().setString("login", "dr.house");
  platform::setPreferences(&second);
  EXPECT_EQ(&platform::preferences(), &second);
  // The second instance has its own files, so a login set through the first is not seen here.
  EXPECT_EQ(platform::preferences().stringForKey("login"), std::nullopt);
  // Takes the second instance out of force before the locals are destroyed, so no dangling pointer
  // is left for later tests.
  platform::setPreferences(nullptr);
  EXPECT_EQ(first->stringForKey("login"), "dr.house");
}

}  // namespace
