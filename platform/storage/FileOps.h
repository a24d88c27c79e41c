#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// File-system operations as the application's services use them. A failed operation returns false or none and,
// when asked, fills a FileError.
namespace platform::fileops {

struct FileError {
  // The operation and its path, e.g. Cannot remove "/data/batch/1".
  std::string description;
  // The system's text for the failure, e.g. No such file or directory.
  std::string reason;
};

// Makes the folder and any missing folders above it; an existing folder is no failure.
bool createFolder(const std::filesystem::path& path, FileError* error = nullptr);
// Copies a file; refused when the target exists.
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to, FileError* error = nullptr);
bool exists(const std::filesystem::path& path);
// Removes a file, a link or a whole folder; links are removed, never followed.
bool removeItem(const std::filesystem::path& path, FileError* error = nullptr);
// The names of the folder's entries in byte order.
std::optional<std::vector<std::string>> listFolder(const std::filesystem::path& path, FileError* error = nullptr);
std::optional<uint64_t> fileSize(const std::filesystem::path& path, FileError* error = nullptr);
// Seconds since 1970.
std::optional<int64_t> modificationTime(const std::filesystem::path& path, FileError* error = nullptr);
std::optional<std::string> readFile(const std::filesystem::path& path, FileError* error = nullptr);
// Asked by a long task between two of its bounded steps (a chunk of a file read, a row decoded): true ends the task
// there.
using StopAsked = std::function<bool()>;

// Bytes read at a time by readRegularFile, which asks for a stop before each: a few milliseconds from slow flash.
constexpr size_t kReadChunk = size_t{1} << 20;

// A regular file opened to read (close-on-exec), without following a link at the path's end and checked on the
// open descriptor: a link, a folder, a FIFO or a device is refused at once, never waited on. -1 when refused.
int openRegularFile(const std::filesystem::path& path, FileError* error = nullptr);
// The bytes of a regular file, opened as openRegularFile opens it; a file longer than the maximum is refused unread.
// The read asks stopAsked before each chunk: a stop ends it there with none, the reason "stopped".
std::optional<std::string> readRegularFile(const std::filesystem::path& path, uint64_t maximumSize,
                                           FileError* error = nullptr, const StopAsked& stopAsked = {});
// Replaces the file with the bytes as one step: a reader, or a crash at any moment, leaves the old content or the
// new one, never a mix. The file gets the mode given.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes, mode_t mode = 0644,
                         FileError* error = nullptr);
bool writeTextAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0644,
                         FileError* error = nullptr);

}  // namespace platform::fileops
