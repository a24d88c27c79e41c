#pragma once

#include "ZenListener.h"

#include <map>
#include <string>

// The process-wide source of pass phrases for encrypted PEM keys, by key file. When the file being read or
// written has no pass phrase, the listeners of tag 0 are asked first (data: a const std::string* to the
// path); they may enter one with setPassword. Pass phrases are secrets: never log them.
// Not locked: keys are loaded and saved on one thread.
class ZenPasswordRegistry : public ZenListenable<unsigned char> {
 public:
  static constexpr unsigned char kPasswordNeeded = 0;

  // The registry, made on first need; it lives until destroyInstance (the library shut-down).
  static ZenPasswordRegistry* getInstance();
  static void destroyInstance();

  void setPassword(const std::string& path, const std::string& passPhrase);
  void removePassword(const std::string& path);

  // The key file that the next pass-phrase request belongs to.
  void setCurrentPath(const std::string& path) { currentPath = path; }
  const std::string& getCurrentPath() const { return currentPath; }

  // OpenSSL's pem_password_cb; userData is the registry. Copies at most size bytes of the current file's
  // pass phrase and returns their count, or 0 (which fails OpenSSL's read or write) when none is known.
  static int passwordCallback(char* buffer, int size, int direction, void* userData);

  ZenPasswordRegistry(const ZenPasswordRegistry&) = delete;
  ZenPasswordRegistry& operator=(const ZenPasswordRegistry&) = delete;

 private:
  ZenPasswordRegistry() = default;
  ~ZenPasswordRegistry() = default;

  int copyPassword(const std::string& path, char* buffer, int size) const;

  std::string currentPath;
  std::map<std::string, std::string> passwords;
};
