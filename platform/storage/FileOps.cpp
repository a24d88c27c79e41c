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

// Reads the open file to its end, or to one byte past the limit, and closes it. expectedSize, when known, is reserved
// at once: a large file is held once, never copied as the text grows.
std::optional<std::string> readAll(int descriptor, const std::string& description, FileError* error,
                                   size_t expectedSize = 0, size_t limit = SIZE_MAX - 1) {
  std::string content;
  content.reserve(expectedSize);
  char buffer[65536];
  while (content.size() <= limit) {
    const ssize_t got = ::read(descriptor, buffer, std::min(sizeof(buffer), limit + 1 - content.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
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
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  std::error_code ignored;
  return fs::exists(path, ignored);
}

bool removeItem(const fs::path& path, FileError* error) {
  const std::string description = "Cannot remove " + quoted(path);
  std::error_code code;
  if (!fs::exists(fs::symlink_status(path, code))) return fail(error, description, code ? code.value() : ENOENT);
  fs::remove_all(path, code);
  if (code) return fail(error, description, code);
  return true;
}

std::optional<std::vector<std::string>> listFolder(const fs::path& path, FileError* error) {
  std::error_code code;
  std::vector<std::string> names;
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

std::optional<std::string> readRegularFile(const fs::path& path, uint64_t maximumSize, FileError* error) {
  const std::string description = "Cannot read " + quoted(path);
  // Not blocking: opening a FIFO would wait for a writer before fstat could refuse it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    const int code = errno;
    if (code == ELOOP) {
      if (error) *error = FileError{description, "it is a symbolic link"};
      return std::nullopt;
    }
    fail(error, description, code);
    return std::nullopt;
  }
  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    const int code = errno;
    ::close(descriptor);
    fail(error, description, code);
    return std::nullopt;
  }
  std::string refusal;
  if (!S_ISREG(status.st_mode)) {
    refusal = "it is no regular file";
  } else if (static_cast<uint64_t>(status.st_size) > maximumSize) {
    refusal = "it is longer than " + std::to_string(maximumSize) + " bytes";
  }
  if (!refusal.empty()) {
    ::close(descriptor);
    if (error) *error = FileError{description, refusal};
    return std::nullopt;
  }
  std::optional<std::string> content = readAll(descriptor, description, error, static_cast<size_t>(status.st_size),
                                               static_cast<size_t>(std::min<uint64_t>(maximumSize, SIZE_MAX - 1)));
  // A file that grew since fstat.
  if (content && content->size() > maximumSize) {
    if (error) *error = FileError{description, "it is longer than " + std::to_string(maximumSize) + " bytes"};
    return std::nullopt;
  }
  return content;
}

bool writeFileAtomically(const fs::path& path, std::span<const uint8_t> bytes, mode_t mode, FileError* error) {
  const std::string description = "Cannot write " + quoted(path);
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return fail(error, description, errno);
  const bool written = ::fchmod(descriptor, mode) == 0 && writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
  const int code = errno;
  if (::close(descriptor) != 0 || !written) {
    const int failure = written ? errno : code;
    ::unlink(temporary.c_str());
    return fail(error, description, failure);
  }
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
