/*
 * Checks how one translation line is parsed and how the process-wide table of texts is filled from
 * a bundle's files at the first lookup. Each test writes files into a temporary bundle, may set
 * the preferred languages, then looks keys up. The order matters: once a load has found entries,
 * later changes to files or languages stay unseen until clearTranslations. The last test leaves
 * the temporary bundle aside and reads the app's own files.
 */
#include "Helpers.h"
#include "LogCapture.h"
#include "TestBundle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::LogCapture;

// A bundle of its own with a "translations" folder, English preferred, and an empty table.
class TranslationsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder());
    // The table outlives a test, and entries left in it would keep the first lookup from reading
    // this bundle.
    clearTranslations();
  }

  void TearDown() override { clearTranslations(); }

  std::filesystem::path folder() const { return bundle.path() / "translations"; }
  void addFile(const std::string& name, const std::string& content) { bundle.addFile("translations/" + name, content); }
  static void setLanguages(const char* languages) { TestBundle::setLanguages(languages); }

  TestBundle bundle;
  // Takes the log lines of the whole test. A test that checks lines declares its own capture
  // inside, and that one then receives them.
  LogCapture quiet;
};

TEST(TranslationLineTest, KeyAndTextWithTheEscapesInTheirOrder) {
  using Entry = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* line;
    Entry expected;
  };
  // An empty result stands for a line that does not parse. In "OK="Fine" the quote before Fine
  // closes the key, so the equals sign belongs to the key and none is left between key and text.
  const Case cases[] = {
      {R"("OK"="Fine")", Entry({"OK", "Fine"})},
      {R"("OK"   =   "Fine")", Entry({"OK", "Fine"})},
      {"\"OK\"\t= \"Fine\"\r", Entry({"OK", "Fine"})},
      {R"("TWO"="one\ntwo")", Entry({"TWO", "one\ntwo"})},
      {R"("TAB"="a\tb")", Entry({"TAB", "a\tb"})},
      {R"("QUOTE"="say \"hi\"")", Entry({"QUOTE", "say \"hi\""})},
      // The line feeds are turned first: a backslash before \n stays a backslash.
      {R"("PATH"="C:\\new")", Entry({"PATH", "C:\\\new"})},
      {R"("EMPTY"="")", Entry({"EMPTY", ""})},
      // The key is kept as written; the text ends at the line's last quote.
      {R"("A\n"="x" trailing)", Entry({"A\\n", "x"})},
      {R"("K" note = "text")", Entry({"K", "text"})},
      {"", std::nullopt},
      {R"(OK="Fine")", std::nullopt},
      {R"("OK="Fine")", std::nullopt},
      {R"("OK")", std::nullopt},
      {R"("OK" "Fine")", std::nullopt},
      {R"("OK"="Fine)", std::nullopt},
      {R"("OK"=Fine)", std::nullopt},
      {R"("OK)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTranslationLine(c.line), c.expected) << c.line;
}

TEST_F(TranslationsTest, FileEntriesAreStoredAndBadLinesLoggedAndSkipped) {
  LogCapture log;
  // Five lines: a good one, a blank one, one whose text is not closed, one with no equals sign,
  // and a good one that ends without a line feed and must still be stored.
  addFile("extra.txt", "\"GOOD\" = \"kept\"\n\n\"OPEN\" = \"no end\n\"NOTHING\"\n\"LAST\" = \"also kept\"");
  EXPECT_TRUE(loadTranslations((folder() / "extra.txt").string()));

  EXPECT_EQ(loadAllTranslations("GOOD"), "kept");
  EXPECT_EQ(loadAllTranslations("LAST"), "also kept");
  EXPECT_EQ(loadAllTranslations("OPEN"), "[OPEN] not found");
  // The blank line is reported too, which is why the first text ends right after its space.
  const std::vector<std::string> expected = {"Unable to parse line ", "Unable to parse line \"OPEN\" = \"no end",
                                             "Unable to parse line \"NOTHING\""};
  EXPECT_EQ(log.lines(), expected);

  EXPECT_FALSE(loadTranslations((folder() / "absent.txt").string()));
}

TEST_F(TranslationsTest, AMissingKeyGivesItsNameInBrackets) {
  addFile("common.txt", "\"OK\" = \"OK\"\n");
  EXPECT_EQ(loadAllTranslations("NO_SUCH_KEY"), "[NO_SUCH_KEY] not found");
  EXPECT_EQ(translate("NO_SUCH_KEY"), "[NO_SUCH_KEY] not found");
  EXPECT_EQ(translate("OK"), "OK");
}

// Each key shows one step of the order: B the product file over common, C the French common file
// over the product file, D the French product file over the French common one. A exists only in
// common and comes through unchanged.
TEST_F(TranslationsTest, ProductFileAndLanguageFilesOverrideTheBase) {
  addFile("common.txt", "\"A\" = \"common\"\n\"B\" = \"common\"\n\"C\" = \"common\"\n\"D\" = \"common\"\n");
  addFile("sanavista.txt", "\"B\" = \"product\"\n\"C\" = \"product\"\n");
  addFile("common_fr.txt", "\"C\" = \"commun\"\n\"D\" = \"commun\"\n");
  addFile("sanavista_fr.txt", "\"D\" = \"produit\"\n");
  setLanguages("fr");

  EXPECT_EQ(loadAllTranslations("A"), "common");
  EXPECT_EQ(loadAllTranslations("B"), "product");
  EXPECT_EQ(loadAllTranslations("C"), "commun");
  EXPECT_EQ(loadAllTranslations("D"), "produit");
}

TEST_F(TranslationsTest, TheFirstLanguageWithFilesIsLoadedAndEnglishStopsTheSearch) {
  addFile("common.txt", "\"WORD\" = \"base\"\n");
  addFile("sanavista.txt", "\"NAME\" = \"base\"\n");
  struct Case {
    const char* languages;
    bool withFrench;
    const char* word;
    const char* name;
  };
  // With "fr-CA:de" the region is dropped and the fr files are found. With "en-GB:fr" English ends
  // the search, so the base stays although French files exist. Without French files "fr:de" goes
  // on to German, and "it:es" finds nothing and keeps the base.
  const Case cases[] = {
      {"fr-CA:de", true, "fr", "fr product"},
      {"en-GB:fr", true, "base", "base"},
      {"fr:de", false, "de", "de product"},
      {"it:es", true, "base", "base"},
  };
  for (const Case& c : cases) {
    // Files of the row before are still in the folder. Removing one that does not exist is no
    // error.
    std::filesystem::remove(folder() / "common_fr.txt");
    std::filesystem::remove(folder() / "sanavista_fr.txt");
    if (c.withFrench) {
      addFile("common_fr.txt", "\"WORD\" = \"fr\"\n");
      addFile("sanavista_fr.txt", "\"NAME\" = \"fr product\"\n");
    }
    addFile("common_de.txt", "\"WORD\" = \"de\"\n");
    addFile("sanavista_de.txt", "\"NAME\" = \"de product\"\n");
    setLanguages(c.languages);
    // Without this the second row would still see the first row's texts.
    clearTranslations();
    LogCapture log;
    EXPECT_EQ(loadAllTranslations("WORD"), c.word) << c.languages;
    EXPECT_EQ(loadAllTranslations("NAME"), c.name) << c.languages;
    // Two such lines are expected in every row, each with a list of two languages, even where the
    // first language settles the search.
    EXPECT_EQ(log.countStartingWith("Language: "), 2u) << c.languages;
  }
}

TEST_F(TranslationsTest, ALanguageCommonFileAloneIsEnough) {
  addFile("common.txt", "\"WORD\" = \"base\"\n");
  addFile("common_fr.txt", "\"WORD\" = \"fr\"\n");
  addFile("common_de.txt", "\"WORD\" = \"de\"\n");
  setLanguages("fr:de");
  EXPECT_EQ(loadAllTranslations("WORD"), "fr");
}

TEST_F(TranslationsTest, ALoadThatFoundNothingRunsAgainAtTheNextLookup) {
  // A load that stored nothing must not count as done, or the file added next would never be read.
  EXPECT_EQ(loadAllTranslations("OK"), "[OK] not found");
  addFile("common.txt", "\"OK\" = \"Fine\"\n");
  EXPECT_EQ(loadAllTranslations("OK"), "Fine");
  // Once loaded, the table stays as it is.
  addFile("common.txt", "\"OK\" = \"Changed\"\n");
  EXPECT_EQ(loadAllTranslations("OK"), "Fine");
}

TEST_F(TranslationsTest, FirstLookupsOnSeveralThreadsAllSeeTheWholeTable) {
  std::string content;
  // Many keys make the load long enough for lookups to overlap, and the last key, K1999, is
  // missing from a table that is only partly filled.
  constexpr int kKeys = 2000;
  for (int key = 0; key < kKeys; ++key) content += "\"K" + std::to_string(key) + "\" = \"v\"\n";
  addFile("common.txt", content);

  const std::string lastKey = "K" + std::to_string(kKeys - 1);
  for (int round = 0; round < 5; ++round) {
    clearTranslations();
    // Sized before the threads start: each one writes its own element, and the references stay
    // valid because the vector does not grow.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& text : seen) threads.emplace_back([&text, &lastKey] { text = loadAllTranslations(lastKey); });
    for (auto& thread : threads) thread.join();
    for (const auto& text : seen) EXPECT_EQ(text, "v");
  }
}

// The bundle's own files: every line parses, and each language file translates only keys of its base file.
TEST_F(TranslationsTest, TheBundleFilesParse) {
  const std::filesystem::path shipped = std::filesystem::path(VISIO_APP_RESOURCES) / "translations";
  for (const char* base : {"common", "sanavista"}) {
    LogCapture log;
    clearTranslations();
    // Only the base file is loaded, so a key that the lookup below finds is a key of that base
    // file.
    ASSERT_TRUE(loadTranslations((shipped / (std::string(base) + ".txt")).string())) << base;
    std::string content = testing_support::readFile(shipped / (std::string(base) + "_fr.txt"));
    ASSERT_FALSE(content.empty()) << base;
    for (size_t start = 0, end; start < content.size(); start = end + 1) {
      end = content.find('\n', start);
      // The last line may lack a line feed; it then ends with the content, and start moves past
      // the end and stops the loop.
      if (end == std::string::npos) end = content.size();
      const auto entry = parseTranslationLine(content.substr(start, end - start));
      ASSERT_TRUE(entry) << base << "_fr: " << content.substr(start, end - start);
      EXPECT_NE(loadAllTranslations(entry->first), "[" + entry->first + "] not found") << base << ": " << entry->first;
    }
    EXPECT_EQ(log.countStartingWith("Unable to parse line"), 0u) << base;
  }
}

}  // namespace
