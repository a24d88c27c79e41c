#include "ChildProcess.h"
#include "EnglishProgram.h"
#include "FakeWebService.h"
#include "Md5.h"
#include "PngCodec.h"
#include "TestSupport.h"
#include "UnacceptingListener.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous for a loaded machine running sanitized builds, and together within the test's time-out.
constexpr std::chrono::seconds kStepBound{40};
constexpr std::chrono::seconds kEndBound{30};

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// The program as a person starts it, in folders of its own, against the web-service double and with a fixed
// network, drawing its window into a screenshots folder; ended as the system ends it.
class SanavistaProgramTest : public ::testing::Test {
 protected:
  ~SanavistaProgramTest() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    if (checkHost >= 0) close(checkHost);
  }

  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {
        SANAVISTA_PROGRAM,
        "--data-root",
        (folder.path() / "data").string(),
        "--config-root",
        (folder.path() / "config").string(),
        "--resources",
        VISIO_APP_RESOURCES,
        "--ca-file",
        webService.caFile().string(),
        "--web-service",
        webService.url("/login.php"),
        "--check-host",
        "127.0.0.1:" + std::to_string(checkPort),
        "--media-port",
        "0",
        "--stun-port",
        "0",
        "--whiteboard-port",
        "0",
        "--network",
        "wifi",
        "--screenshots",
        shots().string(),
    };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid = testing_support::startEnglishProgram(arguments, folder.path() / "program.out");
    ASSERT_GT(pid, 0);
  }

  // Ends the program with the signal; its wait status, or -1 when it did not end in time.
  int endWith(int sig, std::chrono::milliseconds bound) {
    kill(pid, sig);
    int status = 0;
    if (!app_test::waitForChild(pid, status, bound)) return -1;
    pid = -1;
    return status;
  }

  fs::path shots() const { return folder.path() / "shots"; }
  fs::path logs() const { return folder.path() / "data" / "Mobile" / "logs"; }

  std::string logText() const {
    std::string text;
    for (const auto& file : filesIn(logs())) text += testing_support::readFile(file);
    return text;
  }

  std::string output() const { return testing_support::readFile(folder.path() / "program.out"); }

  std::optional<fs::path> shotOf(const std::string& controller) const {
    for (const auto& file : filesIn(shots())) {
      if (file.filename().string().ends_with("-" + controller + ".png")) return file;
    }
    return std::nullopt;
  }

  testing_support::TemporaryDirectory folder;
  testing_support::FakeWebService webService;
  uint16_t checkPort = 0;
  int checkHost = testing_support::listenOnLoopback(8, checkPort);
  pid_t pid = -1;
};

TEST_F(SanavistaProgramTest, StartsReportsShowsTheTermsAndEndsOnSigterm) {
  start();

  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        const std::string text = logText();
        return text.find("Package: sanavista") != std::string::npos &&
               text.find("Hardware sample rate:") != std::string::npos;
      },
      kStepBound))
      << output();
  const std::string report = logText();
  EXPECT_NE(report.find("Writting logs in " + logs().string()), std::string::npos) << report;
  // Nothing gave the session server's CA: the terminal says where it is expected.
  EXPECT_NE(output().find("sanavista: no root certificate: the session server's CA is expected as " +
                          (folder.path() / "data" / "Mobile" / "RootCertificate.crt").string()),
            std::string::npos)
      << output();
  EXPECT_NE(report.find("Device: "), std::string::npos);

  ASSERT_TRUE(testing_support::waitUntil([&] { return shotOf("LicenseViewController").has_value(); }, kStepBound))
      << output();
  const std::string bytes = testing_support::readFile(*shotOf("LicenseViewController"));
  const auto image =
      platform::PngCodec::decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(image);
  EXPECT_GT(image->width(), 0);
  EXPECT_GT(image->height(), 0);

  const int status = endWith(SIGTERM, kEndBound);
  ASSERT_NE(status, -1) << "still running " << kEndBound.count() << " s after SIGTERM\n" << output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
}

// A start leaves what it needs only: its one log file, whole from the first line to the teardown's, and no empty
// folder but the batches' root, which the web-service client makes.
TEST_F(SanavistaProgramTest, EachStartLeavesOneLogFileAndNoEmptyFolderButTheBatchesRoot) {
  constexpr size_t kStarts = 3;
  for (size_t run = 1; run <= kStarts; ++run) {
    SCOPED_TRACE(run);
    fs::remove_all(shots());
    start();
    ASSERT_TRUE(testing_support::waitUntil([&] { return shotOf("LicenseViewController").has_value(); }, kStepBound))
        << output();
    const int status = endWith(SIGTERM, kEndBound);
    ASSERT_NE(status, -1) << output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
  }
  // Two starts within a second share a file name: each file holds whole runs, each opened by its first line.
  const auto count = [](const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
  };
  const std::vector<fs::path> files = filesIn(logs());
  EXPECT_LE(files.size(), kStarts);
  size_t runs = 0;
  for (const fs::path& file : files) {
    const std::string text = testing_support::readFile(file);
    EXPECT_EQ(count(text, "--- Starting session"), count(text, "Writting logs in ")) << file << "\n" << text;
    runs += count(text, "Writting logs in ");
  }
  EXPECT_EQ(runs, kStarts);

  std::vector<fs::path> emptyFolders;
  for (const auto& entry : fs::recursive_directory_iterator(folder.path() / "data")) {
    if (entry.is_directory() && fs::is_empty(entry.path())) emptyFolders.push_back(entry.path());
  }
  // The logger is named no folder but the logs'.
  EXPECT_EQ(emptyFolders, std::vector<fs::path>{folder.path() / "data" / "Mobile" / "batch"});
  EXPECT_EQ(filesIn(folder.path() / "data"), std::vector<fs::path>{folder.path() / "data" / "Mobile"});
}

// A start refused for its scenario or a folder says the user's error first, with nothing before it, and leaves
// nothing it made: no data, configuration or screenshots folder.
TEST_F(SanavistaProgramTest, ARefusedStartSaysTheErrorFirstAndLeavesNothingItMade) {
  const fs::path aFile = folder.path() / "a-file";
  testing_support::writeFile(aFile, "");
  const fs::path aFolder = folder.path() / "a-folder";
  fs::create_directories(aFolder);
  const fs::path notJson = folder.path() / "not.json";
  testing_support::writeFile(notJson, "[{\"do\":");
  const fs::path stepWithoutField = folder.path() / "step.json";
  testing_support::writeFile(stepWithoutField, R"([{"do":"tap","outlet":"vAccept"},{"do":"wait_screen"}])");
  const fs::path missing = folder.path() / "missing.json";
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::string refusal;
    // Said before anything else; a record file is made once the libraries have started and said their versions.
    bool first = true;
  } cases[] = {
      {"a missing scenario",
       {"--scenario", missing.string()},
       "sanavista: " + missing.string() + ": cannot be read: No such file or directory"},
      {"a folder for a scenario", {"--scenario", aFolder.string()}, "sanavista: " + aFolder.string() + ": cannot be read"},
      {"a scenario that is no JSON", {"--scenario", notJson.string()}, "sanavista: " + notJson.string() + ": not valid JSON"},
      {"a step without its field",
       {"--scenario", stepWithoutField.string()},
       "sanavista: " + stepWithoutField.string() + ": step 2 (wait_screen): field \"screen\" is missing"},
      // The data and configuration folders come first, and could be made.
      {"a screenshots folder under a file",
       {"--screenshots", (aFile / "shots").string()},
       "sanavista: the screenshots folder " + (aFile / "shots").string() + " cannot be made: Not a directory"},
      // Every folder could be made.
      {"a record file under a file",
       {"--record", (aFile / "run.jsonl").string()},
       "sanavista: cannot write the record file " + (aFile / "run.jsonl").string() + ": Not a directory\n",
       false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    start(test.extra);
    int status = 0;
    ASSERT_TRUE(app_test::waitForChild(pid, status, kEndBound)) << output();
    pid = -1;
    const std::string said = output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << "\n" << said;
    EXPECT_TRUE(test.first ? said.starts_with(test.refusal) : said.ends_with(test.refusal)) << said;
    EXPECT_EQ(said.find("no root certificate"), std::string::npos) << said;
    for (const char* made : {"data", "config", "shots"})
      EXPECT_FALSE(fs::exists(folder.path() / made)) << made;
  }
}

TEST_F(SanavistaProgramTest, SigintEndsItAsWell) {
  start();
  ASSERT_TRUE(testing_support::waitUntil([&] { return shotOf("LicenseViewController").has_value(); }, kStepBound))
      << output();
  const int status = endWith(SIGINT, kEndBound);
  ASSERT_NE(status, -1) << "still running " << kEndBound.count() << " s after SIGINT\n" << output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
}

// What is refused or answered before the program starts: its output and exit status, nothing left running. A
// refusal names the program and the path once, and points to --help instead of printing the usage.
TEST_F(SanavistaProgramTest, HelpAndUnusableStartUpsEndAtOnceWithTheReason) {
  const fs::path aFile = folder.path() / "a-file";
  testing_support::writeFile(aFile, "");
  const fs::path noScenario = folder.path() / "no-scenario.json";
  const struct {
    std::vector<std::string> extra;
    int status;
    // The last lines said; for a refusal, its path is named once.
    std::string said;
    std::string path;
  } cases[] = {
      {{"--help"}, 0, "  --help\n      this text\n", ""},
      {{"--network", "cable"},
       2,
       "sanavista: --network cable: not one of wifi, mobile, none, system\nsanavista --help lists the options\n",
       ""},
      {{"--colour"}, 2, "sanavista: unknown option --colour\nsanavista --help lists the options\n", ""},
      {{"--data-root"}, 2, "sanavista: --data-root needs a value (DIR)\nsanavista --help lists the options\n", ""},
      {{"--config-root", "--network", "wifi"},
       2,
       "sanavista: --config-root needs a value (DIR)\nsanavista --help lists the options\n",
       ""},
      {{"--data-root", (aFile / "data").string()},
       2,
       "sanavista: the data folder " + (aFile / "data" / "Mobile").string() + " cannot be made: Not a directory\n",
       aFile.string()},
      {{"--config-root", (aFile / "config").string()},
       2,
       "sanavista: the configuration folder " + (aFile / "config").string() + " cannot be made: Not a directory\n",
       aFile.string()},
      {{"--screenshots", (aFile / "shots").string()},
       2,
       "sanavista: the screenshots folder " + (aFile / "shots").string() + " cannot be made: Not a directory\n",
       aFile.string()},
      {{"--scenario", noScenario.string()},
       2,
       "sanavista: " + noScenario.string() + ": cannot be read: No such file or directory\n",
       noScenario.string()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.extra.front());
    start(test.extra);
    int status = 0;
    ASSERT_TRUE(app_test::waitForChild(pid, status, kEndBound)) << output();
    pid = -1;
    const std::string said = output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == test.status) << status << "\n" << said;
    EXPECT_TRUE(said.ends_with(test.said)) << said;
    if (!test.path.empty()) {
      EXPECT_EQ(said.find(test.path), said.rfind(test.path)) << said;
    }
    EXPECT_EQ(said.find("Writting logs"), std::string::npos) << said;
  }
}

// Accepts the terms and logs in as alice@example.com, then takes a screenshot "logged-in.png".
const char kLoginScenario[] = R"json([
    {"do":"wait_screen","screen":"LicenseViewController","timeout_ms":30000},
    {"do":"tap","outlet":"vAccept"},
    {"do":"wait_screen","screen":"LoginViewController"},
    {"do":"segment","outlet":"vSegments","index":1},
    {"do":"type","outlet":"vLoginField","text":"alice@example.com"},
    {"do":"tap","outlet":"vOK"},
    {"do":"alert","key":"OK"},
    {"do":"type","outlet":"vPasswordField","text":"secret"},
    {"do":"tap","outlet":"vOK"},
    {"do":"wait_screen","screen":"ViewController"},
    {"do":"wait_text","outlet":"vPhoneLabel","text":"alice@example.com"},
    {"do":"screenshot","file":"logged-in.png"}
  ])json";

TEST_F(SanavistaProgramTest, AScenarioAcceptsTheTermsLogsInAndReportsEachStep) {
  const fs::path scenario = folder.path() / "scenario.json";
  testing_support::writeFile(scenario, kLoginScenario);
  // Accepted, with a session server that refuses the connection: the main screen shows the login all the same.
  webService.script("/login.php", "login",
                    {200, R"({"command": "login", "result": 1, "login": "alice@example.com", "password": "session-pass",
                              "server_host": "127.0.0.1", "server_port": 1})"});
  const fs::path record = folder.path() / "run.jsonl";
  start({"--scenario", scenario.string(), "--record", record.string(), "--name", "user"});

  ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(shots() / "logged-in.png"); }, 60s)) << output();
  const std::vector<std::string> expected = {
      "[user] wait_screen LicenseViewController ... ok ",
      "[user] tap vAccept ... ok ",
      "[user] wait_screen LoginViewController ... ok ",
      "[user] segment vSegments 1 ... ok ",
      "[user] type vLoginField \"alice@example.com\" ... ok ",
      "[user] tap vOK ... ok ",
      // No password yet: the error alert's button, by its translation key.
      "[user] alert OK ... ok ",
      // The password is not shown.
      "[user] type vPasswordField \"********\" ... ok ",
      "[user] tap vOK ... ok ",
      "[user] wait_screen ViewController ... ok ",
      "[user] wait_text vPhoneLabel \"alice@example.com\" ... ok ",
      "[user] screenshot logged-in.png ... ok ",
  };
  ASSERT_TRUE(testing_support::waitUntil([&] { return output().find(expected.back()) != std::string::npos; }, 10s))
      << output();
  size_t at = 0;
  for (const std::string& line : expected) {
    at = output().find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << output();
  }
  // The identification goes to the web service; the label shows the login before the request is made.
  const auto loginSent = [&] {
    for (const auto& request : webService.requests())
      if (request.parameter("cmd") == "login") return true;
    return false;
  };
  EXPECT_TRUE(testing_support::waitUntil(loginSent, kStepBound)) << output();
  // No video before a call: the record is made and empty.
  EXPECT_TRUE(fs::exists(record));
  EXPECT_EQ(testing_support::readFile(record), "");

  // The run stays up once its scenario is done, and ends as the system ends it.
  const int status = endWith(SIGTERM, 20s);
  ASSERT_NE(status, -1) << output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
}

// A session server whose accept queue is full drops the connection request unanswered, and the system would retry it
// for minutes: the program, logged in and connecting, still ends at once and well on SIGTERM. Its probes (the network
// check's, then the socket's) fill the queue of a backlog of 1.
TEST_F(SanavistaProgramTest, SigtermEndsItAtOnceWhileItsSessionServerLeavesTheConnectUnanswered) {
  testing_support::UnacceptingListener sessionServer(1);
  const fs::path scenario = folder.path() / "scenario.json";
  testing_support::writeFile(scenario, kLoginScenario);
  webService.script("/login.php", "login",
                    {200, R"({"command": "login", "result": 1, "login": "alice@example.com", "password": "session-pass",
                              "server_host": "127.0.0.1", "server_port": )" +
                              std::to_string(sessionServer.port()) + R"(, "endpoint": ")" +
                              webService.url("/endpoint.php") + "\"}"});
  // Any CA: the connection never gets as far as the handshake.
  fs::create_directories(folder.path() / "data" / "Mobile");
  testing_support::writeFile(folder.path() / "data" / "Mobile" / "RootCertificate.crt",
                             testing_support::readFile(webService.caFile()));
  start({"--scenario", scenario.string(), "--name", "user"});
  ASSERT_TRUE(testing_support::waitUntil([&] { return sessionServer.queued() == 2; }, 60s)) << output();

  const auto signalled = std::chrono::steady_clock::now();
  const int status = endWith(SIGTERM, testing_support::patience(2s));
  const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               signalled)
                             .count();
  std::printf("connecting to a full accept queue: the program ended %lld ms after SIGTERM\n", took);
  ASSERT_NE(status, -1) << output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
}

TEST_F(SanavistaProgramTest, TheRecordHoldsEachFileUploadedThenTheBatchEmailed) {
  // A batch left from an earlier run, marked for e-mail: the login's upload address sends it.
  const fs::path batch = folder.path() / "data" / "Mobile" / "batch" / "1565000000000";
  fs::create_directories(batch);
  const std::string photo = "photo bytes of an earlier run";
  testing_support::writeFile(batch / "1565000000001.jpg", photo);
  testing_support::writeFile(batch / "emails.txt", "&email=a%40b.fr");
  const fs::path scenario = folder.path() / "scenario.json";
  testing_support::writeFile(scenario, kLoginScenario);
  webService.script("/login.php", "login",
                    {200, R"({"command": "login", "result": 1, "login": "alice@example.com", "password": "session-pass",
                              "server_host": "127.0.0.1", "server_port": 1, "endpoint": ")" +
                              webService.url("/endpoint.php") + R"(", "upload_url": ")" +
                              webService.url("/upload.php") + "\"}"});
  const fs::path record = folder.path() / "run.jsonl";
  start({"--scenario", scenario.string(), "--record", record.string(), "--name", "user"});

  const auto records = [&] {
    std::vector<nlohmann::json> lines;
    std::istringstream text(testing_support::readFile(record));
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  };
  const std::vector<nlohmann::json> expected = {{{"event", "file_uploaded"},
                                                 {"batch", "1565000000000"},
                                                 {"file", "1565000000001.jpg"},
                                                 {"size", photo.size()},
                                                 {"md5", platform::md5Hex(photo)}},
                                                {{"event", "batch_emailed"}, {"batch", "1565000000000"}}};
  EXPECT_TRUE(testing_support::waitUntil([&] { return records() == expected; }, 60s))
      << testing_support::readFile(record) << output();
  EXPECT_EQ(webService.upload("alice@example.com", "1565000000000", "1565000000001.jpg"), photo);
  const int status = endWith(SIGTERM, 20s);
  ASSERT_NE(status, -1) << output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
}

TEST_F(SanavistaProgramTest, AFailedStepEndsTheProgramWithAnError) {
  const fs::path scenario = folder.path() / "scenario.json";
  testing_support::writeFile(scenario, R"([{"do":"wait_screen","screen":"CameraViewController","timeout_ms":300}])");
  start({"--scenario", scenario.string(), "--name", "peer"});

  int status = 0;
  ASSERT_TRUE(app_test::waitForChild(pid, status, 60s)) << output();
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output();
  EXPECT_NE(output().find("[peer] wait_screen CameraViewController ... failed after "), std::string::npos) << output();
}

TEST_F(SanavistaProgramTest, AnInvalidScenarioIsRefusedWholeBeforeAnythingRuns) {
  const fs::path scenario = folder.path() / "scenario.json";
  testing_support::writeFile(scenario, R"([{"do":"tap","outlet":"vAccept"},{"do":"wait_text","outlet":"vPhoneLabel"}])");
  start({"--scenario", scenario.string()});

  int status = 0;
  ASSERT_TRUE(app_test::waitForChild(pid, status, 20s));
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_NE(output().find(scenario.string() + ": step 2 (wait_text): field \"text\" is missing"), std::string::npos)
      << output();
  EXPECT_EQ(output().find("tap vAccept"), std::string::npos) << output();
}

}  // namespace
