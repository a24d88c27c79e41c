/*
 * Checks that MadeFolders, on destruction, removes the folders it made unless keep was called.
 * Each test holds it in an inner block, so any removal is over before the folders are examined.
 */
#include "MadeFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;

class MadeFoldersTest : public ::testing::Test {
 protected:
  fs::path at(const fs::path& relative) const { return root.path() / relative; }

  testing_support::TemporaryDirectory root;
};

TEST_F(MadeFoldersTest, ARefusedStartRemovesTheLevelsItMadeAndNothingAbove) {
  fs::create_directories(at("there"));
  {
    MadeFolders made;
    platform::fileops::FileError error;
    ASSERT_TRUE(made.make(at("there/a/b/c"), error)) << error.reason;
    // Level a was made by the call above, so only d is new here; the trailing slash must not count
    // as a further level.
    ASSERT_TRUE(made.make(at("there/a/d/"), error)) << error.reason;
    // An existing folder is a success, but does not become one to remove.
    ASSERT_TRUE(made.make(at("there"), error)) << error.reason;
    EXPECT_TRUE(fs::is_directory(at("there/a/b/c")));
    EXPECT_TRUE(fs::is_directory(at("there/a/d")));
  }
  EXPECT_FALSE(fs::exists(at("there/a")));
  // Empty, but there before: not the start's to remove.
  EXPECT_TRUE(fs::is_directory(at("there")));
}

TEST_F(MadeFoldersTest, AKeptStartLeavesWhatItMade) {
  {
    MadeFolders made;
    platform::fileops::FileError error;
    ASSERT_TRUE(made.make(at("a/b"), error)) << error.reason;
    made.keep();
  }
  EXPECT_TRUE(fs::is_directory(at("a/b")));
}

// Another process may fill a folder this start made, or make one of its levels first: what it holds stays, and so
// do the folders above it.
TEST_F(MadeFoldersTest, AFolderAnotherProcessFilledStaysWithItsParents) {
  const struct {
    const char* name;
    fs::path file;
    fs::path gone;  // the innermost level that is removed, when any
  } cases[] = {
      {"a file in the outermost level made", "a/theirs.txt", "a/b"},
      {"a file in the innermost level made", "a/b/c/theirs.txt", {}},
      {"a folder of theirs in a level made", "a/b/theirs/file.txt", "a/b/c"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(at("a"));
    {
      MadeFolders made;
      platform::fileops::FileError error;
      ASSERT_TRUE(made.make(at("a/b/c"), error)) << error.reason;
      // Makes a folder only in the third case, a/b/theirs. There c is empty and goes, while b
      // stays because it holds theirs, and a because it holds b.
      fs::create_directories(at(test.file).parent_path());
      testing_support::writeFile(at(test.file), "not the start's");
    }
    EXPECT_TRUE(fs::is_regular_file(at(test.file)));
    if (!test.gone.empty()) {
      EXPECT_FALSE(fs::exists(at(test.gone)));
    }
  }
}

TEST_F(MadeFoldersTest, AFolderThatCannotBeMadeSaysWhyAndLeavesNothing) {
  testing_support::writeFile(at("a-file"), "");
  {
    MadeFolders made;
    platform::fileops::FileError error;
    ASSERT_TRUE(made.make(at("fine/then"), error)) << error.reason;
    // The failed call does not undo the earlier one at once or prevent its undoing: fine/then is
    // removed when the block ends.
    EXPECT_FALSE(made.make(at("a-file/a/b"), error));
    EXPECT_EQ(error.reason, "Not a directory");
  }
  EXPECT_TRUE(fs::is_regular_file(at("a-file")));
  EXPECT_FALSE(fs::exists(at("fine")));
}

}  // namespace
