/*
 * Carries a serializer's bytes to and from a C stream that the archive owns from construction
 * until close. Reads, writes and seeks obtain the stream through requireFile, so after close they
 * throw instead of using a null pointer.
 */
#include "FileArchive.h"

#include "ZenHelpers.h"

#include <sys/stat.h>
#include <stdexcept>

FileArchive::FileArchive(const std::string& path, const std::string& mode) : file(openFile(path, mode)) {
  if (!file) throw std::runtime_error("File not found");
}

// Drops fclose's result; a caller that must know whether buffered writes reached the file calls
// close itself.
FileArchive::~FileArchive() { close(); }

FILE* FileArchive::requireFile() const {
  if (!file) throw SerializerException("The archive is closed");
  return file;
}

void FileArchive::writeBytes(const void* data, size_t count) {
  const size_t written = std::fwrite(data, 1, count, requireFile());
  if (written != count) throw SerializerException(formatString("Only %zu of %zu bytes written", written, count));
}

void FileArchive::readBytes(void* buffer, size_t count) {
  const size_t read = std::fread(buffer, 1, count, requireFile());
  if (read != count)
    throw SerializerException(formatString("Unexpected end of file: %zu of %zu bytes read", read, count));
}

void FileArchive::skip(size_t count) {
  // The limit keeps the count from turning negative as a seek offset. A seek past the end of a
  // regular file succeeds; the next read then fails.
  if (count > static_cast<size_t>(INT64_MAX) || fseeko(requireFile(), static_cast<off_t>(count), SEEK_CUR) != 0)
    throw SerializerException(formatString("Unable to skip %zu bytes", count));
}

void FileArchive::rewind() {
  if (fseeko(requireFile(), 0, SEEK_SET) != 0) throw SerializerException("Unable to rewind the file");
}

int FileArchive::close() {
  if (!file) return 0;
  const int result = std::fclose(file);
  file = nullptr;
  return result;
}

std::optional<uint64_t> FileArchive::remainingBytes() const {
  struct stat status {};
  if (fstat(fileno(requireFile()), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const off_t position = ftello(file);
  if (position < 0) return std::nullopt;
  // A skip may have moved past the end: at position 120 of a 100-byte file the difference, -20,
  // would become a huge unsigned number.
  if (position > status.st_size) return 0;
  return static_cast<uint64_t>(status.st_size - position);
}
