#include "JsonObjectFile.h"

#include "JsonReader.h"
#include "PlatformLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::JsonObjectFile;

// An object nested one level deeper than the bounds keep.
nlohmann::json tooDeep(const std::string& leaf) {
  nlohmann::json value = leaf;
  for (size_t depth = 0; depth < platform::JsonReader::kMaximumDepth; ++depth) value = nlohmann::json::array({value});
  return nlohmann::json{{"deep", value}};
}

class JsonObjectFileTest : public ::testing::Test {
 protected:
  JsonObjectFileTest() {
    previousSink = platform::setLogSink([this](const std::string& line) { logged.push_back(line); });
  }
  ~JsonObjectFileTest() override { platform::setLogSink(previousSink); }

  size_t refusalLines() const {
    const std::string start = "File " + path.string() + " is left as it was: ";
    return static_cast<size_t>(std::count_if(logged.begin(), logged.end(),
                                             [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
  }

  testing_support::TemporaryDirectory folder;
  const fs::path path = folder.path() / "store.json";
  platform::LogSink previousSink;
  std::vector<std::string> logged;
};

// The same refused text tried again (an owner's sync, then its retry as it goes) is refused without a new line; a
// new refused text is logged, and so is the same one once a save came between.
TEST_F(JsonObjectFileTest, ARefusalForTheBoundsIsLoggedOnceForTheSameText) {
  const nlohmann::json kept{{"login", "dr.house"}};
  const nlohmann::json first = tooDeep("first");
  const nlohmann::json second = tooDeep("second");
  const struct {
    const char* name;
    const nlohmann::json* object;
    bool saved;
    size_t lines;
  } steps[] = {
      {"a good store", &kept, true, 0},
      {"refused", &first, false, 1},
      {"the same again", &first, false, 1},
      {"and again", &first, false, 1},
      {"another refused text", &second, false, 2},
      {"the first again after another", &first, false, 3},
      {"a good store between", &kept, true, 3},
      {"the first once more", &first, false, 4},
  };
  JsonObjectFile file(path, 0600);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(file.save(*step.object), step.saved);
    EXPECT_EQ(refusalLines(), step.lines);
    EXPECT_EQ(JsonObjectFile(path, 0600).load(), kept);
  }
  EXPECT_EQ(logged.size(), 4u) << testing::PrintToString(logged);
}

}  // namespace
