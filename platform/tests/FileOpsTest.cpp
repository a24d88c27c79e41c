/*
 * Exercises the file operations on real files in a temporary folder that each test gets for
 * itself. Failing calls return false or an empty optional and fill a FileError, whose description
 * names the operation and path and whose reason says why. The later tests cover stricter promises:
 * removal does not follow links, guarded reads refuse links, special files and overlong content,
 * and a read can be stopped between chunks. The last one forks a writer and kills it to show that
 * an atomic write is never seen half done.
 */
#include "FileOps.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <random>

namespace {

namespace fileops = platform::fileops;
namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;

class FileOpsTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return folder.path() / name; }

  TemporaryDirectory folder;
};

TEST_F(FileOpsTest, FailuresDescribeTheOperationAndTheReason) {
  writeFile(at("file"), "content");
  const std::string missing = at("missing").string();
  const std::string file = at("file").string();
  struct Case {
    const char* operation;
    std::function<bool(fileops::FileError*)> run;
    std::string description;
    std::string reason;
  };
  // Each case pairs a call with the exact texts it must report. Calls that return an optional are
  // reduced to has_value(), so one signature fits them all.
  const Case cases[] = {
      {"create under a file", [&](auto error) { return fileops::createFolder(at("file/sub"), error); },
       "Cannot create folder \"" + file + "/sub\"", "Not a directory"},
      {"copy onto an existing file", [&](auto error) { return fileops::copyFile(at("file"), at("file"), error); },
       "Cannot copy \"" + file + "\" to \"" + file + "\"", "File exists"},
      {"copy a missing file", [&](auto error) { return fileops::copyFile(at("missing"), at("copy"), error); },
       "Cannot copy \"" + missing + "\" to \"" + at("copy").string() + "\"", "No such file or directory"},
      {"remove a missing item", [&](auto error) { return fileops::removeItem(at("missing"), error); },
       "Cannot remove \"" + missing + "\"", "No such file or directory"},
      {"list a missing folder", [&](auto error) { return fileops::listFolder(at("missing"), error).has_value(); },
       "Cannot list \"" + missing + "\"", "No such file or directory"},
      {"list a file", [&](auto error) { return fileops::listFolder(at("file"), error).has_value(); },
       "Cannot list \"" + file + "\"", "Not a directory"},
      {"size of a missing file", [&](auto error) { return fileops::fileSize(at("missing"), error).has_value(); },
       "Cannot examine \"" + missing + "\"", "No such file or directory"},
      {"time of a missing file",
       [&](auto error) { return fileops::modificationTime(at("missing"), error).has_value(); },
       "Cannot examine \"" + missing + "\"", "No such file or directory"},
      {"read a missing file", [&](auto error) { return fileops::readFile(at("missing"), error).has_value(); },
       "Cannot read \"" + missing + "\"", "No such file or directory"},
      {"write into a missing folder",
       [&](auto error) { return fileops::writeTextAtomically(at("missing/file"), "text", 0644, error); },
       "Cannot write \"" + missing + "/file\"", "No such file or directory"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.operation);
    // A new error for each case keeps texts left by an earlier failure from passing for this
    // one's.
    fileops::FileError error;
    EXPECT_FALSE(test.run(&error));
    EXPECT_EQ(error.description, test.description);
    EXPECT_EQ(error.reason, test.reason);
  }
  // The refused copy of the file onto itself must not have truncated it.
  EXPECT_EQ(readFile(at("file")), "content");
}

TEST_F(FileOpsTest, FoldersFilesAndTheirFacts) {
  ASSERT_TRUE(fileops::createFolder(at("batch/1/photos")));
  // Creating a folder that already exists succeeds, so callers need not check first.
  EXPECT_TRUE(fileops::createFolder(at("batch/1/photos")));
  for (const char* name : {"b", "B", "a.jpg", "_", "a"}) writeFile(at("batch/1") / name, "12345");
  // Names come back sorted by byte value, folders among them: "B" (66) precedes "_" (95), which
  // precedes "a" (97), and "a" precedes the longer "a.jpg".
  EXPECT_EQ(fileops::listFolder(at("batch/1")), (std::vector<std::string>{"B", "_", "a", "a.jpg", "b", "photos"}));
  EXPECT_EQ(fileops::fileSize(at("batch/1/a")), 5u);
  EXPECT_NEAR(static_cast<double>(*fileops::modificationTime(at("batch/1/a"))), static_cast<double>(time(nullptr)), 60);
  EXPECT_TRUE(fileops::copyFile(at("batch/1/a"), at("batch/copy")));
  EXPECT_EQ(fileops::readFile(at("batch/copy")), "12345");
  EXPECT_TRUE(fileops::exists(at("batch/copy")));
  EXPECT_FALSE(fileops::exists(at("batch/none")));
}

TEST_F(FileOpsTest, AtomicWriteReplacesContentWithTheModeAndLeavesNoTemporary) {
  ASSERT_TRUE(fileops::writeTextAtomically(at("settings"), "old"));
  // The second write replaces the mode as well as the content, although the file already exists.
  ASSERT_TRUE(fileops::writeTextAtomically(at("settings"), "new é", 0600));
  EXPECT_EQ(readFile(at("settings")), "new é");
  struct stat status;
  ASSERT_EQ(stat(at("settings").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The parent here is a regular file, so this write fails. The listing after it shows that
  // neither the failed write nor the two good ones left a temporary file behind.
  EXPECT_FALSE(fileops::writeTextAtomically(at("settings/inside"), "x"));
  EXPECT_EQ(fileops::listFolder(folder.path()), (std::vector<std::string>{"settings"}));
}

TEST_F(FileOpsTest, RemovingATreeLeavesWhatItsLinksPointTo) {
  fs::create_directories(at("outside/kept"));
  writeFile(at("outside/kept/photo.jpg"), "photo");
  fs::create_directories(at("tree/sub"));
  writeFile(at("tree/sub/file"), "x");
  // One link leads to a folder and one to a file, at different depths. Removal must delete the
  // links themselves, since following either would destroy the photo outside the tree.
  fs::create_directory_symlink(at("outside"), at("tree/sub/link"));
  fs::create_symlink(at("outside/kept/photo.jpg"), at("tree/photo-link"));
  EXPECT_TRUE(fileops::removeItem(at("tree")));
  EXPECT_FALSE(fileops::exists(at("tree")));
  EXPECT_EQ(readFile(at("outside/kept/photo.jpg")), "photo");
  // A dangling link is an item too.
  fs::create_symlink(at("nowhere"), at("dangling"));
  EXPECT_TRUE(fileops::removeItem(at("dangling")));
}

TEST_F(FileOpsTest, OnlyRegularFilesWithinTheLimitAreReadWithoutFollowingLinks) {
  writeFile(at("photo.jpg"), "12345");
  writeFile(at("empty.jpg"), "");
  fs::create_symlink(at("photo.jpg"), at("link.jpg"));
  fs::create_directory(at("folder.jpg"));
  ASSERT_EQ(mkfifo(at("fifo.jpg").c_str(), 0600), 0);
  // The limit is inclusive: five bytes pass with a maximum of 5 and fail with 4. An empty file is
  // a success with empty content, distinct from the empty optional of a refusal.
  const struct {
    const char* name;
    uint64_t maximum;
    std::optional<std::string> content;
    const char* reason;
  } cases[] = {
      {"photo.jpg", 5, "12345", ""},
      {"empty.jpg", 5, "", ""},
      {"photo.jpg", 4, std::nullopt, "it is longer than 4 bytes"},
      {"link.jpg", 5, std::nullopt, "it is a symbolic link"},
      {"folder.jpg", 5, std::nullopt, "it is no regular file"},
      // Refused without waiting for a writer.
      {"fifo.jpg", 5, std::nullopt, "it is no regular file"},
      {"missing.jpg", 5, std::nullopt, "No such file or directory"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fileops::FileError error;
    EXPECT_EQ(fileops::readRegularFile(at(test.name), test.maximum, &error), test.content);
    EXPECT_EQ(error.reason, test.reason);
  }
}

// The read asks for a stop before each chunk, and asks no more once told to stop.
TEST_F(FileOpsTest, AReadEndsAtTheChunkWhereItsStopIsSaid) {
  // Three full chunks and five bytes more make a fourth, short chunk.
  const std::string content(3 * fileops::kReadChunk + 5, 'x');
  writeFile(at("large.jpg"), content);
  int asks = 0;
  // The callback's count is never below zero, so it counts the asks without ever stopping the
  // read.
  EXPECT_EQ(fileops::readRegularFile(at("large.jpg"), content.size(), nullptr, [&asks] { return ++asks < 0; }),
            content);
  // Four chunks, and the look for a byte past the size.
  EXPECT_EQ(asks, 5);
  // Stops before the first chunk, before the third, and at the final look past the end. Even in
  // the last case, with all the content read, the result is empty.
  for (const int stopAt : {1, 3, 5}) {
    SCOPED_TRACE(stopAt);
    asks = 0;
    fileops::FileError error;
    EXPECT_EQ(fileops::readRegularFile(at("large.jpg"), content.size(), &error, [&] { return ++asks >= stopAt; }),
              std::nullopt);
    EXPECT_EQ(asks, stopAt);
    EXPECT_EQ(error.reason, "stopped");
  }
}

TEST_F(FileOpsTest, OnlyARegularFileOpensAsOneAndAtOnce) {
  writeFile(at("photo.jpg"), "12345");
  fs::create_symlink(at("photo.jpg"), at("link.pdf"));
  fs::create_symlink("/dev/null", at("device.pdf"));
  // Nobody opens this pipe for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo(at("fifo.pdf").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"photo.jpg", ""},
               {"link.pdf", "it is a symbolic link"},
               {"device.pdf", "it is a symbolic link"},
               {"fifo.pdf", "it is no regular file"},
               {"missing.pdf", "No such file or directory"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fileops::FileError error;
    const int descriptor = fileops::openRegularFile(at(test.name), &error);
    // An empty reason in the table marks the case that must yield a descriptor.
    EXPECT_EQ(descriptor >= 0, *test.reason == 0);
    EXPECT_EQ(error.reason, test.reason);
    if (descriptor >= 0) {
      char bytes[8];
      // The buffer has room for eight bytes, so getting five shows that reading starts at the
      // beginning and that the flags used to open the file do not disturb it.
      EXPECT_EQ(read(descriptor, bytes, sizeof bytes), 5);
      // Close-on-exec keeps the descriptor from leaking into programs started while it is open.
      // The caller owns it and closes it.
      EXPECT_NE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
      close(descriptor);
    }
  }
  fileops::FileError error;
  // Named directly, the device is refused for its type. Above, it was reached through a link and
  // refused for that.
  EXPECT_EQ(fileops::readRegularFile("/dev/null", 10, &error), std::nullopt);
  EXPECT_EQ(error.reason, "it is no regular file");
}

// A process killed at any moment of a write leaves the old content or the new one.
TEST_F(FileOpsTest, KilledWriterLeavesOldOrNewContent) {
  // Each content is one repeated letter of the same length, so a truncated or mixed file equals
  // neither.
  const std::string oldContent(64 * 1024, 'o');
  const std::string newContent(64 * 1024, 'n');
  // The fixed seed repeats the same draws in every run, though the moment of the kill still varies
  // with scheduling.
  std::mt19937 random(12345);
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(fileops::writeTextAtomically(at("data"), oldContent));
    // The child sends one byte through this pipe after each finished write, which lets the parent
    // count them.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      // The file starts out old, so the child writes new content first and then alternates. Every
      // write thus changes the content: after three writes the file is new and the fourth puts the
      // old back.
      bool fresh = true;
      while (true) {
        fileops::writeTextAtomically(at("data"), fresh ? newContent : oldContent);
        fresh = !fresh;
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process. The loop has no other way out, so the code below runs in the parent alone.
        if (write(ready[1], "w", 1) != 1) _exit(1);
      }
    }
    // With the parent's copy of the write end closed, a child that died early makes the read below
    // return 0 instead of blocking forever.
    close(ready[1]);
    // Let the child finish a random number of writes, then kill it at a random point of the next.
    char written;
    for (int writes = std::uniform_int_distribution(0, 3)(random); writes > 0; --writes) {
      ASSERT_EQ(read(ready[0], &written, 1), 1);
    }
    // volatile keeps the compiler from dropping the empty countdown. A draw of zero kills at once.
    volatile int spin = std::uniform_int_distribution(0, 2000000)(random);
    while (spin > 0) spin = spin - 1;
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for it ensures
    // that no write is still under way when the file is read.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    const std::string content = readFile(at("data"));
    EXPECT_TRUE(content == oldContent || content == newContent);
  }
}

}  // namespace
