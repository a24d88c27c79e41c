#pragma once

#include "Serializer.h"

#include <cstdio>
#include <string>

// A Serializer over a file. A read past the end of the file, and a write or seek the file refuses, throw
// SerializerException; so does any use after close.
class FileArchive : public Serializer {
 public:
  // Opens the file with the fopen mode ("rb" to load, "wb" to save); throws std::runtime_error "File not found"
  // when it cannot be opened.
  FileArchive(const std::string& path, const std::string& mode);
  ~FileArchive() override;

  FileArchive(const FileArchive&) = delete;
  FileArchive& operator=(const FileArchive&) = delete;

  void writeBytes(const void* data, size_t count) override;
  void readBytes(void* buffer, size_t count) override;
  void skip(size_t count) override;
  void rewind() override;
  // Closes the file; returns fclose's result, 0 when already closed.
  int close() override;
  // From the file's size and the current position; nothing for a stream that is not a regular file.
  std::optional<uint64_t> remainingBytes() const override;

 private:
  // The open file; throws once the archive is closed.
  FILE* requireFile() const;

  FILE* file;
};
