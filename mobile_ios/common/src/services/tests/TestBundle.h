#pragma once

#include "Paths.h"
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// A bundle of resources in a temporary folder and the user's preferred languages, both in force while it lives.
class TestBundle {
 public:
  TestBundle() {
    if (const char* languages = std::getenv("LANGUAGE")) savedLanguages = languages;
    platform::readPathOptions({"--resources", folder.str()});
    setLanguages("en");
  }

  ~TestBundle() {
    platform::readPathOptions({"--resources="});
    if (savedLanguages) {
      setenv("LANGUAGE", savedLanguages->c_str(), 1);
    } else {
      unsetenv("LANGUAGE");
    }
  }

  TestBundle(const TestBundle&) = delete;
  TestBundle& operator=(const TestBundle&) = delete;

  const std::filesystem::path& path() const { return folder.path(); }
  // Most preferred first, separated by colons ("fr-CA:de").
  static void setLanguages(const char* languages) { setenv("LANGUAGE", languages, 1); }

  // Writes the file at the path relative to the bundle, making its folders.
  void addFile(const std::filesystem::path& relative, const std::string& content) const {
    std::filesystem::create_directories((folder.path() / relative).parent_path());
    testing_support::writeFile(folder.path() / relative, content);
  }

 private:
  testing_support::TemporaryDirectory folder;
  std::optional<std::string> savedLanguages;
};
