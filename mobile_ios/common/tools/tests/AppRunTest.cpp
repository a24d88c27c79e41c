#include "EnglishProgram.h"
#include "RunRecordFile.h"
#include "RunSummary.h"
#include "SanitizedBuild.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
// The run's sessions: 15 frames a second, coded with 5 frames held back, a key frame every 30.
constexpr VideoPipeline kPipeline{15, 5, 30};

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

// A shell command line run from the clone's root, its standard output and error read to the end.
RunResult runCommand(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(("cd '" + std::string(VISIO_SOURCE_DIR) + "' && " + command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, read);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// Whether the run's machine line says the run's threads were starved of the cores they wanted.
bool machineWasBusy(const std::string& output) {
  const size_t line = output.find("\nmachine: ");
  if (line == std::string::npos) return false;
  return output.substr(line, output.find('\n', line + 1) - line).ends_with(": busy");
}

// Whether every figure outside its good range is a capture-to-picture time the summary puts down to a busy machine:
// a starved machine shows pictures late whatever the program does, and the run then fails on those alone.
bool onlyTimesOutsideOnABusyMachine(const std::string& output) {
  std::istringstream lines(output);
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("OUTSIDE its good range") == std::string::npos) continue;
    if (!line.starts_with("  capture to picture, ") || line.find("; the machine was busy: ") == std::string::npos)
      return false;
    any = true;
  }
  return any;
}

// The hard bound the summary gives: that of a run with the cores it wants, stretched by the share of them the run
// had; 0 when the summary gives none.
double hardBoundIn(const std::string& output) {
  const std::string marker = "a picture shown before its frame was handed over, or ";
  const size_t at = output.find(marker);
  return at == std::string::npos ? 0 : std::strtod(output.c_str() + at + marker.size(), nullptr);
}

// Checks the pictures one side showed of the other's frames, those whose counter reads right as the summary takes
// them, on any machine: a position's counters never go back, each picture comes after the latest hand-over of its
// counter and within the hard bound. From the first second after the first picture on, each also comes within the
// summary's bound of a machine that is not starved, unless the run's machine was.
void expectPicturesInOrderAndInTime(const fs::path& senderRecord, const fs::path& receiverRecord, bool busyMachine,
                                    double hardBoundMs) {
  const RunRecordFile sent = RunRecordFile::read(senderRecord);
  const RunRecordFile shown = RunRecordFile::read(receiverRecord);
  ASSERT_FALSE(shown.framesShown.empty());
  std::map<uint16_t, std::vector<int64_t>> handedOver;
  for (const RunRecordFile::SentFrame& frame : sent.framesSent) handedOver[frame.counter].push_back(frame.timeUs);
  const int64_t settled = shown.framesShown.front().timeUs + 1'000'000;
  const double tightBoundMs = captureToPictureRange(kPipeline).boundMs;
  std::map<int32_t, uint16_t> lastCounter;
  for (const RunRecordFile::ShownFrame& frame : picturesReadRight(sent, shown)) {
    const auto last = lastCounter.find(frame.position);
    if (last != lastCounter.end()) {
      EXPECT_GE(frame.counter, last->second) << "at position " << frame.position;
    }
    lastCounter[frame.position] = frame.counter;
    const std::vector<int64_t>& times = handedOver[frame.counter];
    const auto after = std::upper_bound(times.begin(), times.end(), frame.timeUs);
    ASSERT_NE(after, times.begin()) << "counter " << frame.counter << " shown before it was handed over";
    const double ms = static_cast<double>(frame.timeUs - *std::prev(after)) / 1000;
    EXPECT_LT(ms, hardBoundMs) << "counter " << frame.counter;
    if (!busyMachine && frame.timeUs >= settled) {
      EXPECT_LT(ms, tightBoundMs) << "counter " << frame.counter;
    }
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
  // On a busy machine, late pictures fail the run with the machine named, and nothing else may be outside.
  const bool busyMachine = machineWasBusy(run.output);
  const bool lateOnABusyMachine = busyMachine && onlyTimesOutsideOnABusyMachine(run.output);
  const fs::path log = out / "run.log";
  ASSERT_EQ(run.status, lateOnABusyMachine ? 1 : 0) << run.output << run.notices << testing_support::readFile(log);
  // The run ends on its log's path; the line before says how it went.
  const std::string logLine = "log (the doubles' logs, the libraries' notices): " + log.string() + "\n";
  ASSERT_TRUE(run.output.ends_with(logLine)) << run.output;
  const std::string beforeLog = run.output.substr(0, run.output.size() - logLine.size());
  const std::string lastLine = beforeLog.substr(beforeLog.rfind('\n', beforeLog.size() - 2) + 1);
  if (lateOnABusyMachine) {
    // Each late figure named, with the machine and what a second run tells.
    EXPECT_TRUE(lastLine.starts_with("app run failed at ")) << lastLine;
    EXPECT_NE(lastLine.find("[run] capture to picture, "), std::string::npos) << lastLine;
    EXPECT_NE(lastLine.find("the machine was busy: "), std::string::npos) << lastLine;
    EXPECT_NE(lastLine.find("run again on a quieter machine: "), std::string::npos) << lastLine;
  } else {
    EXPECT_EQ(lastLine, "app run done\n");
  }
  // The doubles' logs and the libraries' notices are in the run's log, not on the terminal.
  EXPECT_EQ(run.notices, "");
  EXPECT_NE(testing_support::readFile(log).find("\nmedia server: "), std::string::npos);
  EXPECT_EQ(run.output.find("media server: "), std::string::npos) << run.output;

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
  // Every figure within its good range, a sanitised build's times within the wider range the summary gives it.
  EXPECT_NE(run.output.find("verdict, each figure against its good range:\n  pictures, user to peer: good\n"),
            std::string::npos)
      << run.output;
  if (!lateOnABusyMachine) {
    EXPECT_EQ(run.output.find("OUTSIDE its good range"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nall figures good\n"), std::string::npos) << run.output;
  }
  // The summary, kept in the run's folder as the terminal showed it, from its heading to the verdict.
  const std::string kept = testing_support::readFile(out / "summary.txt");
  EXPECT_TRUE(kept.starts_with("summary\n")) << kept;
  // As the terminal showed it, the log's line after it.
  EXPECT_TRUE(run.output.ends_with("\n\n" + kept + logLine)) << kept << "\n---\n" << run.output;
  EXPECT_NE(kept.find("this summary is kept in " + (out / "summary.txt").string() + "\n" + lastLine), std::string::npos)
      << kept;
  EXPECT_NE(kept.find("\nmachine: "), std::string::npos) << kept;
  // A good run's terminal says nothing that reads as an error.
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // The late times' own lines, when the machine was busy.
    if (lateOnABusyMachine && line.find("capture to picture, ") != std::string::npos) continue;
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
  const double hardBoundMs = hardBoundIn(run.output);
  EXPECT_GE(hardBoundMs, consultation::kCaptureToPictureHardBoundMs) << run.output;
  expectPicturesInOrderAndInTime(out / "user" / "record.jsonl", out / "peer" / "record.jsonl", busyMachine,
                                 hardBoundMs);
  expectPicturesInOrderAndInTime(out / "peer" / "record.jsonl", out / "user" / "record.jsonl", busyMachine,
                                 hardBoundMs);
  EXPECT_EQ(run.output.find("-pw"), std::string::npos) << run.output;
  EXPECT_EQ(testing_support::readFile(log).find("-pw"), std::string::npos);
}

// Waits until the doubles started with --doubles-only say they serve, and takes the user's command line they print.
bool waitForTheDoubles(const fs::path& doublesOutput, std::string& userLine) {
  return testing_support::waitUntil(
      [&] {
        std::istringstream lines(testing_support::readFile(doublesOutput));
        for (std::string line; std::getline(lines, line);) {
          if (line.starts_with("user: ")) userLine = line.substr(6);
          if (line == "SIGINT or SIGTERM ends the doubles") return !userLine.empty();
        }
        return false;
      },
      std::chrono::seconds(60));
}

// The README's command line of app_run that holds the text, with this build's programs put in.
std::string readmeAppRunCommandWith(const std::string& text);

// The output line that names the folder of an instance's screenshots: the run's folder is the one above.
fs::path runFolderNamedIn(const std::string& output) {
  const std::string marker = "user: screenshots ";
  const size_t line = output.find(marker);
  if (line == std::string::npos) return {};
  const size_t in = output.find(" in ", line);
  const size_t to = output.find("; ", in);
  if (in == std::string::npos || to == std::string::npos) return {};
  return fs::path(output.substr(in + 4, to - in - 4)).parent_path().parent_path();
}

// Removes the folder when the test ends, passed or not.
struct FolderRemover {
  fs::path folder;
  ~FolderRemover() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// The README's kill-peer run, as written: into a fresh folder of the build tree. The session server sees the
// killed peer's connection drop and ends the call: the user is back on the main screen without hanging up. A
// second run into that folder is refused at once, its files untouched.
TEST(AppRunTest, APeerKilledInTheCallBringsTheUserBackToTheMainScreen) {
  const std::string command = readmeAppRunCommandWith("--kill-peer-in-call");
  ASSERT_FALSE(command.empty()) << "the README gives no app_run command with --kill-peer-in-call";
  const RunResult run = runCommand(command);
  const fs::path out = runFolderNamedIn(run.output);
  ASSERT_FALSE(out.empty()) << run.output;
  // A fresh folder of the build tree, which the test removes.
  const FolderRemover removed{out};
  EXPECT_EQ(out.parent_path(), fs::path(APP_RUN_BUILD_DIR) / "run");
  ASSERT_EQ(run.status, 0) << run.output;

  expectStepsInOrder(run.linesOf("[peer] "), {"wait_screen CameraViewController"});
  const std::vector<std::string> user = run.linesOf("[user] ");
  expectStepsInOrder(
      user, {"wait_screen CameraViewController", "back on the main screen within 15 s", "ended by SIGTERM, status 0"});
  EXPECT_NE(run.output.find("killed in the call"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("tap vHangupButton"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("app run done"), std::string::npos) << run.output;
  const std::string kept = testing_support::readFile(out / "summary.txt");
  EXPECT_TRUE(kept.starts_with("summary: none, the peer having been killed in the call\n")) << kept;
  // The terminal shows the steps and the summary, and ends on the log's path; the doubles' lines are in the log.
  EXPECT_TRUE(run.output.ends_with("\n" + kept + "log (the doubles' logs, the libraries' notices): " +
                                   (out / "run.log").string() + "\n"))
      << kept << "\n---\n" << run.output;
  EXPECT_NE(testing_support::readFile(out / "run.log").find("\nmedia server: "), std::string::npos);
  // The scenario holds the account's password: only the user may read it, as the secrets file.
  for (const char* instance : {"user", "peer"})
    EXPECT_EQ(fs::status(out / instance / "scenario.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << instance;

  const std::string firstLog = testing_support::readFile(out / "user" / "program.log");
  const auto begun = std::chrono::steady_clock::now();
  const RunResult again = runCommand(std::string(APP_RUN_PROGRAM) + " --out '" + out.string() + "'");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10)) << "not refused at once";
  EXPECT_EQ(again.status, 2) << again.output;
  EXPECT_TRUE(again.output.starts_with("app_run: " + out.string() +
                                       " already holds a run (user/): remove it or choose another --out\n"))
      << again.output;
  EXPECT_EQ(testing_support::readFile(out / "user" / "program.log"), firstLog);
}

// The indented command lines of the README's section under the heading, continued lines joined, a comment after
// "#" cut, with the programs of the build trees the README names taken from this build, and the replacements made.
std::vector<std::string> readmeCommands(const std::string& heading,
                                        std::vector<std::pair<std::string, std::string>> replaced = {}) {
  for (const char* tree : {"build/dev", "build/release"}) {
    replaced.emplace_back(std::string(tree) + "/mobile_ios/common/src/app/sanavista", SANAVISTA_PROGRAM);
    replaced.emplace_back(std::string(tree) + "/mobile_ios/common/tools/app_run", APP_RUN_PROGRAM);
  }
  std::ifstream readme(fs::path(VISIO_SOURCE_DIR) / "README.md");
  std::vector<std::string> commands;
  bool inSection = false;
  std::string command;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("#")) inSection = line == heading;
    if (!inSection || !line.starts_with("    ")) continue;
    command += line.substr(line.find_first_not_of(' '));
    if (command.ends_with("\\")) {
      command.pop_back();
      continue;
    }
    if (const size_t comment = command.find(" #"); comment != std::string::npos) command.erase(comment);
    command.erase(command.find_last_not_of(' ') + 1);
    for (const auto& [from, to] : replaced)
      for (size_t at; (at = command.find(from)) != std::string::npos;) command.replace(at, from.size(), to);
    commands.push_back(command);
    command.clear();
  }
  return commands;
}

constexpr const char* kCommandsHeading = "## Commands";

std::string readmeAppRunCommandWith(const std::string& text) {
  for (const std::string& command : readmeCommands(kCommandsHeading))
    if (command.starts_with(APP_RUN_PROGRAM) && command.find(text) != std::string::npos) return command;
  return "";
}

// Each command of the README's commands section is run here or known to be run elsewhere, so that a command added
// there is checked too. A run of scripts/run.sh would build the release tree: its options are checked by its own
// parse, with "--help" after them, which ends it once they were read.
TEST(AppRunTest, TheReadmesCommandsWorkAsWritten) {
  const std::vector<std::string> commands = readmeCommands(kCommandsHeading);
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    if (command.starts_with("scripts/run.sh")) {
      const RunResult parsed = runCommand(command.ends_with(" --help") ? command : command + " --help");
      EXPECT_EQ(parsed.status, 0) << parsed.output;
      EXPECT_TRUE(parsed.output.starts_with("usage: scripts/run.sh ")) << parsed.output;
    } else if (command == "scripts/test.sh" || command == "scripts/test-tsan.sh" ||
               command == "scripts/test-release.sh" || command == "scripts/fuzz-smoke.sh") {
      // CI runs them.
      EXPECT_EQ(access((fs::path(VISIO_SOURCE_DIR) / command).c_str(), X_OK), 0);
    } else if (command == std::string(APP_RUN_PROGRAM) + " --help") {
      const RunResult help = runCommand(command);
      EXPECT_EQ(help.status, 0) << help.output;
      EXPECT_TRUE(help.output.starts_with("usage: app_run ")) << help.output;
    } else if (command != std::string(APP_RUN_PROGRAM) + " --kill-peer-in-call") {
      // (That one runs as written in APeerKilledInTheCallBringsTheUserBackToTheMainScreen.)
      ADD_FAILURE() << "a command this test does not know";
    }
  }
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

// The README's commands as written, on this build: the program's help, the program drawing its first screen, and the
// doubles alone serving an instance started from the line they print for the user; and its example scenario.
TEST(AppRunTest, TheReadmesStandAloneCommandsWorkAsWritten) {
  testing_support::TemporaryDirectory folder;
  const fs::path scratch = folder.path() / "sv";

  const std::vector<std::string> commands =
      readmeCommands("### The program on its own", {{"/tmp/sv", scratch.string()}});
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
  // At its start the program makes and removes a file of its own in the folder, to check that it can write there:
  // a shot is a picture, and once one is taken the program is past its start and handles the signal.
  const auto shotTaken = [&] {
    const std::vector<std::string> names = filesIn(scratch / "shots");
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".png"); });
  };
  EXPECT_TRUE(testing_support::waitUntil(shotTaken, std::chrono::seconds(60)))
      << commands[2] << "\n"
      << testing_support::readFile(programOutput);
  EXPECT_EQ(statusOf(program, SIGTERM), 0) << testing_support::readFile(programOutput);
  // Without a scenario nothing accepts the terms: every shot is of their screen.
  for (const std::string& shot : filesIn(scratch / "shots"))
    EXPECT_NE(shot.find("LicenseViewController"), std::string::npos) << shot;
  EXPECT_NE(testing_support::readFile(programOutput).find("RootCertificate.crt"), std::string::npos);

  const fs::path doublesOutput = folder.path() / "doubles.log";
  const pid_t doubles = startCommand(commands[3], doublesOutput);
  ASSERT_GT(doubles, 0);
  std::string userLine;
  const bool ready = waitForTheDoubles(doublesOutput, userLine);
  EXPECT_TRUE(ready) << commands[3] << "\n" << testing_support::readFile(doublesOutput);
  if (ready) {
    // The README's example scenario is the one the doubles wrote for the user, as its lines read.
    std::string documented;
    for (const std::string& line : readmeCommands("### Scenario files")) documented += line + "\n";
    std::string written;
    std::istringstream lines(testing_support::readFile(scratch / "world" / "user" / "scenario.json"));
    for (std::string line; std::getline(lines, line);) written += line.substr(line.find_first_not_of(' ')) + "\n";
    EXPECT_EQ(documented, written);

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

// The user's login with a wrong password, then the right one. The login dialog shows the password typed before
// again, and typing adds to it: the wrong password is the right one's beginning ("user-pw").
const char kWrongPasswordFirst[] = R"json([
    {"do":"wait_screen","screen":"LicenseViewController","timeout_ms":60000},
    {"do":"tap","outlet":"vAccept"},
    {"do":"wait_screen","screen":"LoginViewController"},
    {"do":"segment","outlet":"vSegments","index":1},
    {"do":"type","outlet":"vLoginField","text":"user@clinic.test"},
    {"do":"type","outlet":"vPasswordField","text":"user-"},
    {"do":"tap","outlet":"vOK"},
    {"do":"wait_alert","key":"LOGIN_ERROR","timeout_ms":60000},
    {"do":"screenshot","file":"refused.png"},
    {"do":"alert","key":"OK"},
    {"do":"wait_screen","screen":"LoginViewController"},
    {"do":"type","outlet":"vPasswordField","text":"pw"},
    {"do":"tap","outlet":"vOK"},
    {"do":"wait_screen","screen":"ViewController"},
    {"do":"wait_text","outlet":"vMessageLabel","text":"Press the button to","timeout_ms":60000}
  ])json";

// A wrong password is refused against the run's doubles as a real account's is: the web service passes no password
// on, the session server refuses the one typed, and the login dialog comes back with the failure's message over it.
// The right password then logs in.
TEST(AppRunTest, AWrongPasswordIsRefusedOnTheScreenThenTheRightOneLogsIn) {
  testing_support::TemporaryDirectory folder;
  const fs::path world = folder.path() / "world";
  const fs::path doublesOutput = folder.path() / "doubles.log";
  const pid_t doubles =
      startCommand(std::string(APP_RUN_PROGRAM) + " --doubles-only --out '" + world.string() + "'", doublesOutput);
  ASSERT_GT(doubles, 0);
  std::string userLine;
  const bool ready = waitForTheDoubles(doublesOutput, userLine);
  ASSERT_TRUE(ready) << testing_support::readFile(doublesOutput);
  testing_support::writeFile(world / "user" / "scenario.json", kWrongPasswordFirst);

  const fs::path instanceOutput = folder.path() / "user.log";
  const pid_t instance = startCommand(userLine, instanceOutput);
  ASSERT_GT(instance, 0);
  const auto said = [&] { return testing_support::readFile(instanceOutput); };
  EXPECT_TRUE(testing_support::waitUntil(
      [&] {
        return said().find("vMessageLabel \"Press the button to\" ... ok") != std::string::npos ||
               said().find(" ... failed after ") != std::string::npos;
      },
      std::chrono::seconds(240)))
      << said();
  EXPECT_EQ(statusOf(instance, SIGTERM), 0) << said();
  EXPECT_EQ(statusOf(doubles, SIGTERM), 0) << testing_support::readFile(doublesOutput);

  std::vector<std::string> steps;
  std::istringstream lines(said());
  // Each step line, indented as app_run prints it.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("[user] ")) steps.push_back("  " + line.substr(7));
  expectStepsInOrder(steps, {"tap vOK", "wait_alert LOGIN_ERROR", "screenshot refused.png", "alert OK",
                             "wait_screen LoginViewController", "tap vOK", "wait_screen ViewController",
                             "wait_text vMessageLabel \"Press the button to\""});
  EXPECT_TRUE(fs::is_regular_file(world / "user" / "screenshots" / "refused.png"));
}

struct RefusalCase {
  const char* what;
  std::string arguments;
  std::string named;
};

// A shell command line run from the clone's root, its standard output read to the end and its standard error
// kept apart in the file.
RunResult runCommandApart(const std::string& command, const fs::path& errors) {
  RunResult result;
  FILE* pipe =
      popen(("cd '" + std::string(VISIO_SOURCE_DIR) + "' && " + command + " 2>'" + errors.string() + "'").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, read);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.notices = testing_support::readFile(errors);
  return result;
}

// Each refusal names what is at fault on standard error, before anything starts, and points to the help; standard
// output says nothing.
void expectRefusals(const std::string& program, const std::string& name, const std::vector<RefusalCase>& cases,
                    const fs::path& errors) {
  for (const RefusalCase& each : cases) {
    SCOPED_TRACE(program + " " + each.arguments);
    const RunResult run = runCommandApart(program + " " + each.arguments, errors);
    EXPECT_EQ(run.status, 2) << run.output << run.notices;
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.notices.find(each.named), std::string::npos) << each.what << "\n" << run.notices;
    EXPECT_TRUE(run.notices.ends_with("Try '" + name + " --help'.\n")) << run.notices;
  }
}

// A bad option, a folder that cannot be made and one that already holds a run, for app_run and scripts/run.sh
// alike; the refusals come before the build, the doubles or any file of the run.
TEST(AppRunTest, ABadCommandLineOrRunFolderIsNamedAndRefused) {
  testing_support::TemporaryDirectory folder;
  const std::string file = (folder.path() / "file").string();
  testing_support::writeFile(file, "");
  const std::string heldRun = (folder.path() / "held").string();
  fs::create_directories(fs::path(heldRun) / "user");
  testing_support::writeFile(fs::path(heldRun) / "run.log", "the first run");
  const std::string held = heldRun + " already holds a run (";
  const fs::path errors = folder.path() / "errors.log";

  expectRefusals(APP_RUN_PROGRAM, "app_run",
                 {{"an unknown option", "--output /tmp", "app_run: unknown option '--output'"},
                  {"an option without its value", "--out", "app_run: --out needs a folder"},
                  {"an option for a value", "--out --doubles-only", "app_run: --out needs a folder"},
                  {"modes together", "--kill-peer-in-call --doubles-only --out " + file, "exclude each other"},
                  {"a folder under a file", "--out " + file + "/run",
                   "app_run: cannot make the folder " + file + "/run: Not a directory"},
                  {"a folder that holds a run", "--doubles-only --out " + heldRun,
                   "app_run: " + held + "user/): remove it or choose another --out"}},
                 errors);
  expectRefusals("scripts/run.sh", "scripts/run.sh",
                 {{"an unknown option", "--output /tmp", "scripts/run.sh: unknown option '--output'"},
                  {"an option without its value", "--out", "scripts/run.sh: --out needs a folder"},
                  {"a mode's option in the other mode", "--core --kill-peer-in-call", "goes with --app only"},
                  {"a folder under a file", "--out " + file + "/run",
                   "scripts/run.sh: cannot make the folder " + file + "/run: Not a directory"},
                  {"a folder that holds a run", "--out " + heldRun,
                   "scripts/run.sh: " + held + "run.log): remove it or choose another --out"}},
                 errors);
  // Nothing of a run was written.
  // A run's summary marks its folder as well.
  const std::string summaryOnly = (folder.path() / "summary-only").string();
  fs::create_directories(summaryOnly);
  testing_support::writeFile(fs::path(summaryOnly) / "summary.txt", "the first run's summary");
  expectRefusals(APP_RUN_PROGRAM, "app_run",
                 {{"a folder that holds a run's summary", "--out " + summaryOnly,
                   "app_run: " + summaryOnly + " already holds a run (summary.txt): remove it or choose another --out"}},
                 errors);
  EXPECT_EQ(filesIn(summaryOnly), std::vector<std::string>{"summary.txt"});
  EXPECT_EQ(filesIn(heldRun), (std::vector<std::string>{"run.log", "user"}));
  EXPECT_TRUE(fs::is_empty(fs::path(heldRun) / "user"));
  EXPECT_EQ(testing_support::readFile(fs::path(heldRun) / "run.log"), "the first run");
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
