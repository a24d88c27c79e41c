/*
 * Wraps POSIX calls and std::filesystem so that file-system failures come back as false, none or
 * -1, with the details in an optional FileError. Both fail overloads fill that error and return
 * false, so a bool function can return their result directly. The whole-file readers open a
 * descriptor, read to the end and close it. The atomic writer fills a temporary file beside the
 * target, syncs it, renames it over the target and then syncs the folder. openRegularFile leaves
 * its descriptor for the caller to close.
 */
#include "FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::fileops {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

bool fail(FileError* error, std::string description, int code) {
  if (error) *error = FileError{std::move(description), std::strerror(code)};
  return false;
}

bool fail(FileError* error, std::string description, const std::error_code& code) {
  if (error) *error = FileError{std::move(description), code.message()};
  return false;
}

// write may take fewer bytes than it is given, so the loop goes on with the rest: of 10 bytes with
// 4 taken, 6 are offered next. On failure errno is left for the caller to read.
bool writeAll(int descriptor, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

// Reads the open file to its end and closes it.
std::optional<std::string> readAll(int descriptor, const std::string& description, FileError* error) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, since close may change errno.
      const int code = errno;
      ::close(descriptor);
      fail(error, description, code);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(descriptor);
  return content;
}

// Makes the rename of a file in the folder durable.
void syncFolder(const fs::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Not reported as a failure: the renamed file is already in place, and only its durability is in
  // question.
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

bool createFolder(const fs::path& path, FileError* error) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code) return fail(error, "Cannot create folder " + quoted(path), code);
  return true;
}

bool copyFile(const fs::path& from, const fs::path& to, FileError* error) {
  std::error_code code;
  fs::copy_file(from, to, fs::copy_options::none, code);
  if (code) return fail(error, "Cannot copy " + quoted(from) + " to " + quoted(to), code);
  return true;
}

bool exists(const fs::path& path) {
  // An error counts as absence, so false may also mean that the path could not be examined. Links
  // are followed, and one whose target is gone gives false.
  std::error_code ignored;
  return fs::exists(path, ignored);
}

bool removeItem(const fs::path& path, FileError* error) {
  const std::string description = "Cannot remove " + quoted(path);
  std::error_code code;
  // remove_all takes a missing path for success, so absence is caught here. symlink_status looks
  // at the link itself, which lets a link with no target be removed too. ENOENT serves when the
  // call left no code.
  if (!fs::exists(fs::symlink_status(path, code))) return fail(error, description, code ? code.value() : ENOENT);
  fs::remove_all(path, code);
  if (code) return fail(error, description, code);
  return true;
}

std::optional<std::vector<std::string>> listFolder(const fs::path& path, FileError* error) {
  std::error_code code;
  std::vector<std::string> names;
  // An error while opening or stepping ends the loop with code set, so a folder read in part gives
  // none, not a short list.
  for (fs::directory_iterator entry(path, code), end; !code && entry != end; entry.increment(code)) {
    names.push_back(entry->path().filename().string());
  }
  if (code) {
    fail(error, "Cannot list " + quoted(path), code);
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<uint64_t> fileSize(const fs::path& path, FileError* error) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    fail(error, "Cannot examine " + quoted(path), errno);
    return std::nullopt;
  }
  return static_cast<uint64_t>(status.st_size);
}

std::optional<int64_t> modificationTime(const fs::path& path, FileError* error) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    fail(error, "Cannot examine " + quoted(path), errno);
    return std::nullopt;
  }
  return static_cast<int64_t>(status.st_mtime);
}

std::optional<std::string> readFile(const fs::path& path, FileError* error) {
  const std::string description = "Cannot read " + quoted(path);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    fail(error, description, errno);
    return std::nullopt;
  }
  return readAll(descriptor, description, error);
}

int openRegularFile(const fs::path& path, FileError* error) {
  const std::string description = "Cannot read " + quoted(path);
  // Not blocking: opening a FIFO would wait for a writer before fstat could refuse it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    const int code = errno;
    // O_NOFOLLOW makes open fail with ELOOP on a link at the path's end; the system's text would
    // speak of too many levels of links.
    if (code == ELOOP) {
      if (error) *error = FileError{description, "it is a symbolic link"};
    } else {
      fail(error, description, code);
    }
    return -1;
  }
  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    const int code = errno;
    ::close(descriptor);
    fail(error, description, code);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    if (error) *error = FileError{description, "it is no regular file"};
    return -1;
  }
  // Reads of a regular file never wait for a writer; blocking ones need no retry loop.
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return descriptor;
}

std::optional<std::string> readRegularFile(const fs::path& path, uint64_t maximumSize, FileError* error,
                                           const StopAsked& stopAsked) {
  const std::string description = "Cannot read " + quoted(path);
  const int descriptor = openRegularFile(path, error);
  if (descriptor < 0) return std::nullopt;
  const auto refuse = [&](std::string reason) -> std::optional<std::string> {
    ::close(descriptor);
    if (error) *error = FileError{description, std::move(reason)};
    return std::nullopt;
  };
  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    const int code = errno;
    ::close(descriptor);
    fail(error, description, code);
    return std::nullopt;
  }
  const std::string tooLong = "it is longer than " + std::to_string(maximumSize) + " bytes";
  if (static_cast<uint64_t>(status.st_size) > maximumSize) return refuse(tooLong);
  // Kept one below the largest size_t so that limit + 1 in the loop cannot wrap to 0.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(maximumSize, SIZE_MAX - 1));
  const auto expected = static_cast<size_t>(status.st_size);
  std::string content;
  // Held once: the byte past the size tells a file that grew since fstat, and only such a file is copied as it grows.
  content.reserve(expected + 1);
  // Reads up to one byte past the limit, which is how growth beyond it shows. With a maximum of 10
  // and a size of 4, the first pass asks for 4 bytes and the next for 1; if that one arrives, the
  // file has grown and the next pass asks for 6, up to 11 in all.
  while (content.size() <= limit) {
    if (stopAsked && stopAsked()) return refuse("stopped");
    const size_t before = content.size();
    const size_t left = before < expected ? expected - before : before == expected ? 1 : kReadChunk;
    const size_t wanted = std::min({kReadChunk, left, limit + 1 - before});
    content.resize(before + wanted);
    ssize_t got;
    do {
      got = ::read(descriptor, content.data() + before, wanted);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int code = errno;
      ::close(descriptor);
      fail(error, description, code);
      return std::nullopt;
    }
    // Cuts off what the read did not fill; a short read just leads to another pass, and only 0
    // means the end.
    content.resize(before + static_cast<size_t>(got));
    if (got == 0) break;
  }
  ::close(descriptor);
  // The size check before the loop cannot see a file that grew while it was read, so the length is
  // checked again.
  if (content.size() > maximumSize) {
    if (error) *error = FileError{description, tooLong};
    return std::nullopt;
  }
  return content;
}

bool writeFileAtomically(const fs::path& path, std::span<const uint8_t> bytes, mode_t mode, FileError* error) {
  const std::string description = "Cannot write " + quoted(path);
  // Kept in the target's folder because rename cannot cross file systems. mkostemp writes the
  // chosen name over the six X's in place, so the string must be modifiable.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return fail(error, description, errno);
  // fchmod gives the exact mode, which the umask does not narrow. The fsync must come before the
  // rename, or a crash could leave the new name on a file whose bytes never reached the disk.
  const bool written = ::fchmod(descriptor, mode) == 0 && writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
  const int code = errno;
  // close stands first in the condition so that it runs even when writing failed.
  if (::close(descriptor) != 0 || !written) {
    // After a good write the error is close's own; otherwise it is the earlier one, saved before
    // close could replace it.
    const int failure = written ? errno : code;
    ::unlink(temporary.c_str());
    return fail(error, description, failure);
  }
  // A failed rename leaves the old target untouched, so only the temporary file needs removing.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temporary.c_str());
    return fail(error, description, failure);
  }
  syncFolder(path.parent_path());
  return true;
}

bool writeTextAtomically(const fs::path& path, std::string_view text, mode_t mode, FileError* error) {
  return writeFileAtomically(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, mode, error);
}

}  // namespace platform::fileops
