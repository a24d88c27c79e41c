#include "EnglishProgram.h"
#include "RunRecordFile.h"
#include "RunSummary.h"
#include "SanitizedBuild.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Five seconds of pictures at the session's rate, which each side waits for.
constexpr size_t kFramesEachWay = 75;

struct RunResult {
  int status = -1;
  std::string output;
  std::string notices;

  // The lines that start with the prefix, in order, without it.
  std::vector<std::string> linesOf(const std::string& prefix) const {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
  }
};

// app_run in a folder of the test's, its standard output read to the end; the program bounds each of its steps.
RunResult runApp(const fs::path& out, const std::string& options = "") {
  RunResult result;
  const fs::path notices = out.parent_path() / "notices.log";
  const std::string command =
      std::string(APP_RUN_PROGRAM) + " --out '" + out.string() + "' " + options + " 2>'" + notices.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, read);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.notices = testing_support::readFile(notices);
  return result;
}

// Whether each expected step has a line of its own, in this order, that ends the step well ("<step> ... ok").
void expectStepsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& steps) {
  size_t at = 0;
  for (const std::string& step : steps) {
    while (at < lines.size() && lines[at].find("  " + step + " ... ") == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << "no line for " << step;
    EXPECT_NE(lines[at].find(" ... ok"), std::string::npos) << lines[at];
    ++at;
  }
}

// Accepting the terms and logging in as the account.
std::vector<std::string> loggingInThen(const std::string& login, const std::vector<std::string>& steps) {
  std::vector<std::string> all = {"wait_screen LicenseViewController",
                                  "screenshot 01-terms.png",
                                  "tap vAccept",
                                  "wait_screen LoginViewController",
                                  "segment vSegments 1",
                                  "screenshot 02-login.png",
                                  "type vLoginField \"" + login + "@clinic.test\"",
                                  "type vPasswordField \"********\"",
                                  "tap vOK",
                                  "wait_screen ViewController",
                                  "screenshot 03-main-connecting.png",
                                  "wait_text vMessageLabel \"Press the button to\"",
                                  "screenshot 04-main-connected.png"};
  all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

const std::vector<std::string> kUserSteps = loggingInThen(
    "user", {"tap vCallButton", "wait_screen CallContactsViewController", "row vTable \"Contacts\"",
             "row vTable \"Paula Test\"", "screenshot 05-contacts.png", "tap vCallButton",
             "wait_screen ViewController", "screenshot 06-calling.png", "wait_screen CameraViewController",
             "screenshot 07-call-setup.png", "wait_frames 75", "screenshot 08-in-call.png", "tap vPhotoButton",
             "screenshot 09-photo-dialog.png",
             "wait_screen CameraViewController", "wait_frames 45", "tap vHangupButton", "wait_screen ViewController",
             "tap vCallButton", "wait_screen CallContactsViewController", "row vTable \"Paula Test\"",
             "tap vSendEmailButton", "wait_screen CameraViewController", "tap vPhotoButton",
             "wait_screen CaptureViewController", "screenshot 10-offline-capture.png", "tap sendBatch",
             "wait_screen ViewController", "screenshot 11-main-final.png"});
const std::vector<std::string> kPeerSteps = loggingInThen(
    "peer", {"wait_button vCallButton ringing", "screenshot 05-ringing.png", "tap vCallButton",
             "wait_screen CameraViewController", "screenshot 06-call-setup.png", "wait_frames 75",
             "screenshot 07-in-call.png", "wait_button vGalleryButton shown", "tap vGalleryButton",
             "wait_screen GalleryViewController", "screenshot 08-gallery.png", "wait_screen ViewController",
             "screenshot 09-main-final.png"});

// The screenshot steps among the steps, as the files they write.
std::vector<std::string> shotsOf(const std::vector<std::string>& steps) {
  std::vector<std::string> files;
  for (const std::string& step : steps)
    if (step.starts_with("screenshot ")) files.push_back(step.substr(std::string("screenshot ").size()));
  return files;
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator(); ++entry)
    names.push_back(entry->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The frame counters an instance's record says it showed, in order.
std::vector<int> countersShown(const fs::path& record) {
  std::vector<int> counters;
  std::ifstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.value("event", "") == "frame_shown") counters.push_back(entry.value("counter", -1));
  }
  return counters;
}

// The longest capture-to-picture time allowed after a call's first second, the in-call photo included: far above
// what the bounded queues let through, so that only a picture held or shown again long after its frame fails. A
// sanitised build encodes and decodes several times slower, and eight of its runs at once on a loaded machine
// took up to 3.3 s.
#ifdef VISIO_SANITIZED_BUILD
constexpr std::chrono::microseconds kWorstCaptureToPicture = std::chrono::seconds(8);
#else
constexpr std::chrono::microseconds kWorstCaptureToPicture = std::chrono::seconds(1);
#endif

// Checks the pictures one side showed of the other's frames, those whose counter reads right as the summary takes
// them: a position's counters never go back, and from the first second after the first picture each comes within
// the bound of the latest hand-over of its counter.
void expectPicturesInOrderAndInTime(const fs::path& senderRecord, const fs::path& receiverRecord) {
  const RunRecordFile sent = RunRecordFile::read(senderRecord);
  const RunRecordFile shown = RunRecordFile::read(receiverRecord);
  ASSERT_FALSE(shown.framesShown.empty());
  std::map<uint16_t, std::vector<int64_t>> handedOver;
  for (const RunRecordFile::SentFrame& frame : sent.framesSent) handedOver[frame.counter].push_back(frame.timeUs);
  const int64_t settled = shown.framesShown.front().timeUs + 1'000'000;
  std::map<int32_t, uint16_t> lastCounter;
  for (const RunRecordFile::ShownFrame& frame : picturesReadRight(sent, shown)) {
    const auto last = lastCounter.find(frame.position);
    if (last != lastCounter.end()) {
      EXPECT_GE(frame.counter, last->second) << "at position " << frame.position;
    }
    lastCounter[frame.position] = frame.counter;
    if (frame.timeUs < settled) continue;
    const std::vector<int64_t>& times = handedOver[frame.counter];
    const auto after = std::upper_bound(times.begin(), times.end(), frame.timeUs);
    ASSERT_NE(after, times.begin()) << "counter " << frame.counter << " shown before it was handed over";
    EXPECT_LT(frame.timeUs - *std::prev(after), kWorstCaptureToPicture.count()) << "counter " << frame.counter;
  }
}

// The whole run: the doubles, both instances through their scenarios, the run's own checks and both ended. Run
// three times, each holding the same screenshots.
class AppRunWholeTest : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(ThreeRuns, AppRunWholeTest, ::testing::Range(0, 3));

TEST_P(AppRunWholeTest, TheUserCallsThePeerBothSeeAndHearTheOtherThenTheUserEmailsAPhoto) {
  testing_support::TemporaryDirectory folder;
  const fs::path out = folder.path() / "run";
  const RunResult run = runApp(out);
  ASSERT_EQ(run.status, 0) << run.output << run.notices;
  EXPECT_NE(run.output.find("app run done"), std::string::npos) << run.output;

  const std::vector<std::string> user = run.linesOf("[user] ");
  const std::vector<std::string> peer = run.linesOf("[peer] ");
  expectStepsInOrder(user, kUserSteps);
  expectStepsInOrder(peer, kPeerSteps);
  expectStepsInOrder(run.linesOf("[run] "),
                     {"call routed by the session server", "batch held by the web service and its folder gone"});
  // The summary's figures were all within their checks: pictures, the other side's sound, the photo at both ends,
  // the uploads before the e-mail.
  for (const char* figure : {"video, user to peer: ", "video, peer to user: ", "audio, peer to user: ",
                             "audio, user to peer: ", "received with the same MD5", "email_batch "})
    EXPECT_NE(run.output.find(figure), std::string::npos) << figure << "\n" << run.output;
  for (const auto* lines : {&user, &peer})
    expectStepsInOrder(*lines, {"screenshots as the scenario takes them", "ended by SIGTERM, status 0"});
  // The verdicts end the summary; times may fall outside their good range on a loaded sanitised build.
  EXPECT_NE(run.output.find("verdict, each figure against its good range:\n  pictures, user to peer: "),
            std::string::npos)
      << run.output;
  // A good run's terminal says nothing that reads as an error.
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* alarming : {"error", "fatal", "failed"})
      EXPECT_EQ(lower.find(alarming), std::string::npos) << line;
  }

  for (const char* instance : {"user", "peer"}) {
    SCOPED_TRACE(instance);
    // One shot of each screen and state the scenario passes through, in order: the same files in every run.
    EXPECT_EQ(filesIn(out / instance / "screenshots"), shotsOf(instance == std::string("user") ? kUserSteps : kPeerSteps));
    EXPECT_NE(run.output.find((out / instance / "screenshots").string()), std::string::npos) << run.output;
    // The other side's pictures, their counters rising but where a lost frame makes the decoder show the last
    // good one again.
    const std::vector<int> counters = countersShown(out / instance / "record.jsonl");
    EXPECT_GE(counters.size(), kFramesEachWay);
    size_t rising = 0;
    for (size_t index = 1; index < counters.size(); ++index) rising += counters[index] > counters[index - 1] ? 1 : 0;
    EXPECT_GE(rising, kFramesEachWay / 2) << testing::PrintToString(counters);
    // The password kept for the next start is the user's alone, and written nowhere else.
    const fs::path secrets = out / instance / "config" / "secrets";
    EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(secrets / "secrets.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string password = std::string(instance) + "-pw";
    EXPECT_NE(testing_support::readFile(secrets / "secrets.json").find(password), std::string::npos);
    EXPECT_EQ(testing_support::readFile(out / instance / "program.log").find(password), std::string::npos);
    const fs::path logs = out / instance / "data" / "Mobile" / "logs";
    for (const std::string& log : filesIn(logs))
      EXPECT_EQ(testing_support::readFile(logs / log).find(password), std::string::npos) << log;
  }
  // The user's photo in the call holds no picture back, either way.
  expectPicturesInOrderAndInTime(out / "user" / "record.jsonl", out / "peer" / "record.jsonl");
  expectPicturesInOrderAndInTime(out / "peer" / "record.jsonl", out / "user" / "record.jsonl");
  EXPECT_EQ(run.output.find("-pw"), std::string::npos) << run.output;
  EXPECT_EQ(run.notices.find("-pw"), std::string::npos);
}

// The session server sees the killed peer's connection drop and ends the call: the user is back on the main
// screen without hanging up.
TEST(AppRunTest, APeerKilledInTheCallBringsTheUserBackToTheMainScreen) {
  testing_support::TemporaryDirectory folder;
  const RunResult run = runApp(folder.path() / "run", "--kill-peer-in-call");
  ASSERT_EQ(run.status, 0) << run.output << run.notices;

  expectStepsInOrder(run.linesOf("[peer] "), {"wait_screen CameraViewController"});
  const std::vector<std::string> user = run.linesOf("[user] ");
  expectStepsInOrder(
      user, {"wait_screen CameraViewController", "back on the main screen within 15 s", "ended by SIGTERM, status 0"});
  EXPECT_NE(run.output.find("killed in the call"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("tap vHangupButton"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("app run done"), std::string::npos) << run.output;
}

// The commands of the README's section on the program alone, continued lines joined, with the section's programs
// taken from this build and its folder "/tmp/sv" replaced by the given one.
std::vector<std::string> standAloneCommands(const fs::path& scratch) {
  const std::vector<std::pair<std::string, std::string>> replaced = {
      {"build/dev/mobile_ios/common/src/app/sanavista", SANAVISTA_PROGRAM},
      {"build/dev/mobile_ios/common/tools/app_run", APP_RUN_PROGRAM},
      {"/tmp/sv", scratch.string()}};
  std::ifstream readme(fs::path(VISIO_SOURCE_DIR) / "README.md");
  std::vector<std::string> commands;
  bool inSection = false;
  std::string command;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("#")) inSection = line == "### The program on its own";
    if (!inSection || !line.starts_with("    ")) continue;
    command += line.substr(line.find_first_not_of(' '));
    if (command.ends_with("\\")) {
      command.pop_back();
      continue;
    }
    for (const auto& [from, to] : replaced)
      for (size_t at; (at = command.find(from)) != std::string::npos;) command.replace(at, from.size(), to);
    commands.push_back(command);
    command.clear();
  }
  return commands;
}

// A shell command line in a process of its own, its output in the file.
pid_t startCommand(const std::string& command, const fs::path& output) {
  return testing_support::startEnglishProgram({"/bin/sh", "-c", "exec " + command}, output);
}

// The process's exit status once it ends by itself, after a SIGTERM when one is given; -1 when it ended by a
// signal or not in time (then it is killed).
int statusOf(pid_t pid, int signal = 0) {
  if (signal != 0) kill(pid, signal);
  int status = 0;
  if (!testing_support::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The README's commands as written, on this build: the run command's help, the program's, the program drawing its
// first screen, and the doubles alone serving an instance started from the line they print for the user.
TEST(AppRunTest, TheReadmesStandAloneCommandsWorkAsWritten) {
  testing_support::TemporaryDirectory folder;
  const fs::path scratch = folder.path() / "sv";

  const pid_t runHelp =
      startCommand(std::string("bash ") + VISIO_SOURCE_DIR + "/scripts/run.sh --help", folder.path() / "run-help.log");
  ASSERT_GT(runHelp, 0);
  EXPECT_EQ(statusOf(runHelp), 0);
  EXPECT_NE(testing_support::readFile(folder.path() / "run-help.log").find("Modes:"), std::string::npos);

  const std::vector<std::string> commands = standAloneCommands(scratch);
  ASSERT_EQ(commands.size(), 4u) << testing::PrintToString(commands);
  // A fresh clone has no build folder: the section configures and builds in one command (not run here, it would
  // build a tree).
  EXPECT_TRUE(commands[0].starts_with("cmake -S . -B build/dev -G Ninja && cmake --build build/dev --target "))
      << commands[0];
  for (const char* program : {"sanavista", "app_run"})
    EXPECT_NE((commands[0] + " ").find(std::string(" ") + program + " "), std::string::npos) << program;

  const fs::path helpOutput = folder.path() / "help.log";
  const pid_t help = startCommand(commands[1], helpOutput);
  ASSERT_GT(help, 0);
  EXPECT_EQ(statusOf(help), 0) << commands[1];
  EXPECT_TRUE(testing_support::readFile(helpOutput).starts_with("usage: sanavista "))
      << testing_support::readFile(helpOutput);

  const fs::path programOutput = folder.path() / "program.log";
  const pid_t program = startCommand(commands[2], programOutput);
  ASSERT_GT(program, 0);
  EXPECT_TRUE(testing_support::waitUntil([&] { return !filesIn(scratch / "shots").empty(); }, std::chrono::seconds(60)))
      << commands[2] << "\n"
      << testing_support::readFile(programOutput);
  EXPECT_EQ(statusOf(program, SIGTERM), 0) << testing_support::readFile(programOutput);
  EXPECT_NE(testing_support::readFile(programOutput).find("RootCertificate.crt"), std::string::npos);

  const fs::path doublesOutput = folder.path() / "doubles.log";
  const pid_t doubles = startCommand(commands[3], doublesOutput);
  ASSERT_GT(doubles, 0);
  std::string userLine;
  const bool ready = testing_support::waitUntil(
      [&] {
        std::istringstream lines(testing_support::readFile(doublesOutput));
        for (std::string line; std::getline(lines, line);) {
          if (line.starts_with("user: ")) userLine = line.substr(6);
          if (line == "SIGINT or SIGTERM ends the doubles") return !userLine.empty();
        }
        return false;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(ready) << commands[3] << "\n" << testing_support::readFile(doublesOutput);
  if (ready) {
    const fs::path instanceOutput = folder.path() / "user.log";
    const pid_t instance = startCommand(userLine, instanceOutput);
    ASSERT_GT(instance, 0);
    EXPECT_TRUE(testing_support::waitUntil(
        [&] {
          return testing_support::readFile(instanceOutput).find("vMessageLabel \"Press the button to\" ... ok") !=
                 std::string::npos;
        },
        std::chrono::seconds(120)))
        << testing_support::readFile(instanceOutput);
    EXPECT_EQ(statusOf(instance, SIGTERM), 0) << testing_support::readFile(instanceOutput);
  }
  EXPECT_EQ(statusOf(doubles, SIGTERM), 0) << testing_support::readFile(doublesOutput);
  EXPECT_NE(testing_support::readFile(doublesOutput).find("doubles ended"), std::string::npos);
}

TEST(AppRunTest, ABadCommandLineIsRefusedWithTheUsage) {
  FILE* pipe = popen(APP_RUN_PROGRAM " --output /tmp", "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  const size_t read = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_NE(std::string(buffer, read).find("usage: app_run --out DIR [--kill-peer-in-call | --doubles-only]"),
            std::string::npos);
}

}  // namespace
