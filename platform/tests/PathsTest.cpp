/*
 * Checks where the platform looks for data, configuration and resources, and how a resource name
 * becomes a path. Options, environment variables and the bundle identifier are process-wide, so
 * each test must undo what it sets or later lookups would see it. ScopedEnvironment does this for
 * variables, and options are cleared by passing them again with empty values.
 */
#include "DataDirectory.h"
#include "Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables while it lives.
class ScopedEnvironment {
 public:
  // A null value unsets the variable. Each call saves the value found at that moment, keeping an
  // unset variable (nullopt) apart from one set to an empty text.
  void set(const char* name, const char* value) {
    const char* previous = std::getenv(name);
    saved.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Goes backwards so that a variable set twice ends with its oldest value: after A, then B,
    // then C, it goes back to B and then A.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST(Paths, OptionOverEnvironmentOverDefault) {
  platform::setBundleIdentifier("com.example.visio");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* dataVariable;
    const char* configVariable;
    const char* resourcesVariable;
    std::string data;
    std::string configuration;
    std::string resources;
  };
  // The default resources folder lies beside the running executable, so the expected path is taken
  // from the test program itself.
  const std::string programFolder = fs::read_symlink("/proc/self/exe").parent_path().string();
  const Case cases[] = {
      {"defaults",
       {},
       nullptr,
       nullptr,
       nullptr,
       "/home/u/.local/share",
       "/home/u/.config/com.example.visio",
       programFolder + "/resources"},
      {"environment", {}, "/env/data", "/env/config", "/env/res", "/env/data", "/env/config", "/env/res"},
      {"options",
       {"program", "--data-root", "/opt/data", "--config-root=/opt/config", "--resources", "/opt/res", "--other"},
       "/env/data",
       "/env/config",
       "/env/res",
       "/opt/data",
       "/opt/config",
       "/opt/res"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Built anew in each round, so its destructor restores the variables before the next case sets
    // its own.
    ScopedEnvironment environment;
    environment.set("HOME", "/home/u");
    environment.set("XDG_DATA_HOME", nullptr);
    environment.set("XDG_CONFIG_HOME", nullptr);
    environment.set("VISIO_DATA_ROOT", test.dataVariable);
    environment.set("VISIO_CONFIG_ROOT", test.configVariable);
    environment.set("VISIO_RESOURCES", test.resourcesVariable);
    // The options case mixes "--name value" with "--name=value" and ends with an unknown option,
    // which must not disturb the others.
    platform::readPathOptions(test.arguments);
    EXPECT_EQ(platform::applicationSupportDirectory(), test.data);
    EXPECT_EQ(platform::configurationDirectory(), test.configuration);
    EXPECT_EQ(platform::resourcesDirectory(), test.resources);
    // Without this, /opt/config would still win over the XDG_CONFIG_HOME check after the loop.
    platform::readPathOptions({"--data-root=", "--config-root=", "--resources="});
  }
  ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", "/xdg/config");
  // The bundle identifier is appended to the XDG configuration folder, while a folder given by
  // option or VISIO_CONFIG_ROOT is used as it is.
  EXPECT_EQ(platform::configurationDirectory(), "/xdg/config/com.example.visio");
  // An empty identifier falls back to the executable's file name, which also undoes the one set
  // above.
  platform::setBundleIdentifier("");
  EXPECT_EQ(platform::bundleIdentifier(), fs::read_symlink("/proc/self/exe").filename().string());
}

TEST(Paths, ResourcesAreFoundByNameTypeAndFolder) {
  testing_support::TemporaryDirectory resources;
  fs::create_directories(resources.path() / "fr.lproj");
  testing_support::writeFile(resources.path() / "RootCertificate.crt", "root");
  testing_support::writeFile(resources.path() / "fr.lproj" / "logo.png", "logo");
  testing_support::writeFile(resources.path() / "README", "readme");
  platform::readPathOptions({"--resources", resources.str()});
  EXPECT_EQ(platform::pathForResource("RootCertificate", "crt"), resources.path() / "RootCertificate.crt");
  EXPECT_EQ(platform::pathForResource("logo", "png", "fr.lproj"), resources.path() / "fr.lproj" / "logo.png");
  // With an empty type no dot is added to the name.
  EXPECT_EQ(platform::pathForResource("README", ""), resources.path() / "README");
  // logo.png exists only in fr.lproj: neither another folder nor the top level finds it there.
  EXPECT_EQ(platform::pathForResource("logo", "png", "de.lproj"), std::nullopt);
  EXPECT_EQ(platform::pathForResource("logo", "png"), std::nullopt);
  platform::readPathOptions({"--resources="});
}

}  // namespace
