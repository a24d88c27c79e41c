// app_run: the application end to end on loopback. It starts the doubles (web service, session server, media
// server relaying a conference of two, whiteboard host) and two instances of the program, "user" (a 1 kHz tone
// at its microphone) and "peer" (600 Hz), each in a folder of its own under the output folder running a scenario
// through its window: both accept the terms and log in, the user calls the peer, the peer answers, both see the
// other's pictures, the user hangs up. It prints each step as the instances report it, its own checks, and a
// summary.
//
//   app_run [--out DIR] [--kill-peer-in-call | --doubles-only] [--help]
//
// --out is the run's folder (default: run/<date-time> in the build tree); one that already holds a run is refused,
// so that every file the summary counts is this run's.
//
// --kill-peer-in-call kills the peer's process once both are in the call, as a crash would: the session server
// sees the peer's connection drop, and the user must be back on the main screen within the reply time-out; the
// rest of the user's scenario is not run.
//
// --doubles-only starts the doubles alone and prints, for each account, the command line of an instance that logs
// in through its scenario, for a person to start; the doubles serve until SIGINT or SIGTERM (exit status 0).
//
// Standard output carries the steps, the summary, the failed steps and, last, the path of the run's log; standard
// error the refusals. Once the run's folder is made, the doubles' logs and the libraries' notices go to "run.log"
// in it (added to its end: scripts/run.sh writes the build's output there first), and each instance's output to
// "program.log" in its folder. The summary, from its heading to the line that ends the run ("app run done" or
// "app run failed at ..."), is also written as "summary.txt" in the run's folder, as the terminal showed it. It
// tells how much of the machine the run had, which a late picture may owe to.
// Exit status: 0 after a good run, 1 when a step failed, 2 for a bad command line, a folder that cannot be used or
// doubles that could not start.
#include "AppInstance.h"
#include "AppScenario.h"
#include "AppWorld.h"
#include "MachineLoad.h"
#include "PrintedText.h"
#include "Md5.h"
#include "RunRecordFile.h"
#include "RunSummary.h"
#include "ScreenshotSet.h"
#include "TestSupport.h"
#include "XVidCodec.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each scenario step bounds itself; this bounds an instance that stops reporting altogether.
constexpr std::chrono::seconds kSilenceBound{120};
constexpr std::chrono::seconds kEndBound{30};
constexpr std::chrono::milliseconds kPollPeriod{20};
constexpr std::chrono::seconds kUploadBound{60};
// The session client's reply time-out: the end of a call must reach the other side within it.
constexpr std::chrono::seconds kReplyTimeout{15};
// What each instance's microphone hears.
constexpr double kUserTone = 1000;
constexpr double kPeerTone = 600;

// Each file the user's record says was uploaded is held by the web service with the same MD5, at least one batch
// was e-mailed, and an e-mailed batch's folder is gone from the user's data.
bool batchDelivered(AppWorld& world, const AppInstance& instance, const AppWorld::Account& account) {
  const RunRecordFile record = RunRecordFile::read(instance.record());
  if (record.batchesEmailed.empty()) return false;
  for (const RunRecordFile::Upload& upload : record.uploads) {
    const std::optional<std::string> held = world.webService().upload(account.login, upload.batch, upload.file);
    if (!held || platform::md5Hex(*held) != upload.md5) return false;
  }
  const fs::path batches = instance.folder() / "data" / "Mobile" / "batch";
  return std::none_of(record.batchesEmailed.begin(), record.batchesEmailed.end(),
                      [&](const RunRecordFile::EmailedBatch& emailed) { return fs::exists(batches / emailed.batch); });
}

void printUsage() {
  std::printf(
      "usage: app_run [--out DIR] [--kill-peer-in-call | --doubles-only] [--help]\n"
      "\n"
      "Runs the application end to end on loopback: the doubles and two instances of the program, \"user\" and\n"
      "\"peer\", in one consultation; prints each step, the run's checks and a summary.\n"
      "\n"
      "  --out DIR            the run's folder (default: run/<date-time> in the build tree), which keeps the summary\n"
      "                       as summary.txt and the doubles' logs as run.log; a folder that already holds a run is\n"
      "                       refused\n"
      "  --kill-peer-in-call  kills the peer once both are in the call; the user must be back on the main screen\n"
      "                       within the session client's reply time-out\n"
      "  --doubles-only       starts the doubles alone and prints each account's command line; they serve until\n"
      "                       SIGINT or SIGTERM\n"
      "  --help               this text\n"
      "\n"
      "Exit status: 0 after a good run, 1 when a step failed, 2 for a bad command line, a folder that cannot be used\n"
      "or doubles that could not start.\n");
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "app_run: %s\nTry 'app_run --help'.\n", why.c_str());
  return 2;
}

// What a run writes into its folder: a folder holding one of them holds a run, whose files a second run would take
// for its own.
constexpr std::array<const char*, 5> kRunEntries = {"user/", "peer/", "media-server/", "whiteboard-host/",
                                                    "summary.txt"};

// Makes the run's folder; why it cannot be used, or none.
std::optional<std::string> unusableFolder(const fs::path& out) {
  std::error_code error;
  for (const char* entry : kRunEntries) {
    if (fs::exists(out / entry, error))
      return out.string() + " already holds a run (" + entry + "): remove it or choose another --out";
  }
  fs::create_directories(out, error);
  if (error) return "cannot make the folder " + out.string() + ": " + error.message();
  if (access(out.c_str(), W_OK | X_OK) != 0)
    return "cannot write in the folder " + out.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

// The run's log file, which takes the process's standard error from when it is opened: the doubles' logs and the
// libraries' notices, and those of the processes started later, go there.
struct RunLog {
  fs::path path;

  // None, with errno set, when the file cannot be opened for adding to it.
  static std::optional<RunLog> open(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0) return std::nullopt;
    const bool taken = dup2(descriptor, STDERR_FILENO) == STDERR_FILENO;
    const int error = errno;
    close(descriptor);
    errno = error;
    if (!taken) return std::nullopt;
    return RunLog{file};
  }
};

// A fresh folder of the build tree, named after the local time as scripts/run.sh names its own.
fs::path defaultFolder() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
  return fs::path(APP_RUN_DEFAULT_FOLDER) / name;
}

// An argument as a POSIX shell reads it back: quoted when it holds more than plain path characters.
std::string shellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("/._-:=@,+").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The doubles alone, with each account's command line printed; they serve until SIGINT or SIGTERM.
int serveDoublesOnly(const fs::path& out) {
  // Blocked before the doubles' threads start, which inherit the mask, so that only the wait below takes them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  AppWorld world(out);
  std::printf("doubles ready; each account's instance, which accepts the terms and logs in through its scenario:\n");
  for (const auto& [account, tone] : {std::pair{&AppWorld::kUser, kUserTone}, std::pair{&AppWorld::kPeer, kPeerTone}}) {
    AppInstance instance(account->login, out / account->login);
    std::string line;
    for (const std::string& argument : instance.prepare(
             SANAVISTA_PROGRAM, world.sessionCa(), AppScenario::loggingIn(*account).file(), world.optionsFor(tone)))
      line += (line.empty() ? "" : " ") + shellWord(argument);
    std::printf("%s: %s\n", account->login.c_str(), line.c_str());
  }
  std::printf("SIGINT or SIGTERM ends the doubles\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ending, &signal);
  std::printf("doubles ended\n");
  return 0;
}

// The run's standard output; from the summary's heading on it is kept as well, for the run's folder.
class Terminal {
 public:
  void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (keeping) kept += text;
  }
  void keepFromHere() { keeping = true; }
  const std::string& keptText() const { return kept; }

 private:
  bool keeping = false;
  std::string kept;
};

using consultation::PrintedText;

// Prints the steps as they end, with the time since the run began, and keeps those that failed.
class StepPrinter {
 public:
  explicit StepPrinter(Terminal& terminal) : terminal(terminal) {}

  void print(const std::string& who, const std::string& line) {
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    char time[32];
    std::snprintf(time, sizeof time, "%6.1f s  ", seconds);
    terminal.print("[" + who + "] " + time + line + "\n");
  }
  // Prints the check's line, ending in "ok" or "FAILED"; false when it failed.
  bool check(const std::string& who, const std::string& name, bool done) {
    print(who, name + " ... " + (done ? "ok" : "FAILED"));
    if (!done) fail("[" + who + "] " + name);
    return done;
  }
  void fail(const std::string& step) { failed.push_back(step); }
  // "app run done", or "app run failed at step: <step>" naming every step that failed.
  std::string lastLine() const {
    if (failed.empty()) return "app run done";
    std::string line = failed.size() == 1 ? "app run failed at step: "
                                          : "app run failed at " + std::to_string(failed.size()) + " steps: ";
    for (size_t index = 0; index < failed.size(); ++index) line += (index > 0 ? "; " : "") + failed[index];
    return line;
  }

 private:
  Terminal& terminal;
  Clock::time_point begin = Clock::now();
  std::vector<std::string> failed;
};

// An instance and its scenario as the run follows them: the steps it reported done.
struct Follower {
  AppInstance& instance;
  const AppScenario& scenario;
  size_t done = 0;
  bool failed = false;
  Clock::time_point lastHeard = Clock::now();

  bool finished() const { return done == scenario.size(); }

  // Prints the step lines the instance reported since the last look; false once it failed.
  bool follow(StepPrinter& printer) {
    if (failed) return false;
    for (const std::string& line : instance.newStepLines()) {
      printer.print(instance.name(), line);
      lastHeard = Clock::now();
      const size_t end = line.find(" ... ");
      if (line.find(" ... ok ") != std::string::npos) {
        ++done;
      } else {
        printer.fail("[" + instance.name() + "] " + line.substr(0, end));
        failed = true;
        return false;
      }
    }
    if (finished()) return true;
    if (!instance.running()) {
      printer.check(instance.name(),
                    "ended before its scenario's step " + std::to_string(done + 1) + ", " + instance.howItEnded(),
                    false);
      failed = true;
    } else if (Clock::now() - lastHeard > kSilenceBound) {
      printer.check(instance.name(), "reported no step for " + std::to_string(kSilenceBound.count()) + " s", false);
      failed = true;
    }
    return !failed;
  }
};

// Kills the peer in the call, as a crash would, and waits for the user's main screen: the session server sees the
// peer's connection drop and ends the call. False when the user is not back within the reply time-out.
bool userBackAfterPeerKilled(StepPrinter& printer, Follower& userSteps, AppInstance& peer) {
  peer.kill();
  printer.print(peer.name(), "killed in the call");
  // Its scenario ends there, with the main screen's shot.
  testing_support::waitUntil([&] { return !userSteps.follow(printer) || userSteps.finished(); }, kReplyTimeout);
  return printer.check(userSteps.instance.name(),
                       "back on the main screen within " + std::to_string(kReplyTimeout.count()) + " s",
                       userSteps.finished());
}

// Follows the instances until the condition holds; false when one of them failed first.
bool followUntil(StepPrinter& printer, std::vector<Follower*> followers, const std::function<bool()>& condition) {
  bool good = true;
  testing_support::waitUntil(
      [&] {
        for (Follower* follower : followers) good = follower->follow(printer) && good;
        return !good || condition();
      },
      std::chrono::hours(1), kPollPeriod);
  return good && condition();
}

// The session server saw the call routed: the user created the session and joined it, the peer joined it.
bool callRouted(const testing_support::FakeSessionServer& server) {
  constexpr uint8_t kJoinSession = 7;
  constexpr uint8_t kCreateSession = 20;
  const auto made = [&](const std::string& login, uint8_t code) {
    const std::vector<testing_support::FakeCall> calls = server.calls();
    return std::any_of(calls.begin(), calls.end(),
                       [&](const testing_support::FakeCall& call) { return call.account == login && call.code == code; });
  };
  return made(AppWorld::kUser.login, kCreateSession) && made(AppWorld::kUser.login, kJoinSession) &&
         made(AppWorld::kPeer.login, kJoinSession);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> out;
  bool killPeerInCall = false;
  bool doublesOnly = false;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--help") {
      printUsage();
      return 0;
    } else if (argument == "--out") {
      if (index + 1 == argc || std::string_view(argv[index + 1]).empty() ||
          std::string_view(argv[index + 1]).starts_with("--"))
        return refuse("--out needs a folder");
      out = argv[++index];
    } else if (argument == "--kill-peer-in-call") {
      killPeerInCall = true;
    } else if (argument == "--doubles-only") {
      doublesOnly = true;
    } else {
      return refuse("unknown option '" + argument + "'");
    }
  }
  if (killPeerInCall && doublesOnly) return refuse("--kill-peer-in-call and --doubles-only exclude each other");
  if (!out) out = defaultFolder();
  if (const std::optional<std::string> why = unusableFolder(*out)) return refuse(*why);

  if (doublesOnly) {
    try {
      return serveDoublesOnly(*out);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "app_run: the doubles could not start: %s\n", error.what());
      return 2;
    }
  }
  // From here on the terminal shows the steps and the summary alone.
  const std::optional<RunLog> log = RunLog::open(*out / "run.log");
  if (!log) return refuse("cannot write " + (*out / "run.log").string() + ": " + std::strerror(errno));
  try {
    // From before the doubles start to the summary, as the run's own processes and whatever else runs beside them
    // share the machine.
    const consultation::MachineLoadProbe machine;
    AppWorld world(*out);
    AppInstance user("user", *out / "user");
    AppInstance peer("peer", *out / "peer");
    const AppScenario userScenario = killPeerInCall ? AppScenario::userLosingThePeer(AppWorld::kUser, AppWorld::kPeer)
                                                    : AppScenario::user(AppWorld::kUser, AppWorld::kPeer);
    const AppScenario peerScenario = AppScenario::peer(AppWorld::kPeer);
    Follower userSteps{user, userScenario};
    Follower peerSteps{peer, peerScenario};
    Terminal terminal;
    StepPrinter printer(terminal);

    // The peer must be logged in before the user calls it.
    peer.start(SANAVISTA_PROGRAM, world.sessionCa(), peerScenario.file(), world.optionsFor(kPeerTone));
    printer.print(peer.name(), "started");
    bool good = followUntil(printer, {&peerSteps}, [&] { return peerSteps.done > peerScenario.loggedIn(); });
    if (good) {
      user.start(SANAVISTA_PROGRAM, world.sessionCa(), userScenario.file(), world.optionsFor(kUserTone));
      printer.print(user.name(), "started");
    }
    bool peerKilled = false;
    if (good && killPeerInCall) {
      good = followUntil(printer, {&userSteps, &peerSteps}, [&] {
        return userSteps.done > userScenario.inCall() && peerSteps.done > peerScenario.inCall();
      });
      if (good) {
        good = userBackAfterPeerKilled(printer, userSteps, peer);
        peerKilled = true;
      }
    }
    if (good && !peerKilled) {
      std::vector<Follower*> followers = {&userSteps, &peerSteps};
      good = followUntil(printer, followers, [&] {
        return std::all_of(followers.begin(), followers.end(), [](const Follower* each) { return each->finished(); });
      });
    }

    good = printer.check("run", "call routed by the session server", callRouted(world.sessionServer())) && good;
    if (userSteps.finished() && peerSteps.finished()) {
      // The upload and the e-mail go on after the scenario's last screen.
      good = printer.check("run", "batch held by the web service and its folder gone",
                           testing_support::waitUntil([&] { return batchDelivered(world, user, AppWorld::kUser); },
                                                      kUploadBound)) &&
             good;
    }
    for (const Follower* follower : {&userSteps, &peerSteps}) {
      if (!follower->finished()) continue;
      const std::vector<std::string> faults =
          screenshotSetFaults(follower->instance.screenshots(), follower->scenario.screenshots());
      for (const std::string& fault : faults) printer.print(follower->instance.name(), "screenshots: " + fault);
      good = printer.check(follower->instance.name(), "screenshots as the scenario takes them", faults.empty()) && good;
    }
    // Every instance started is accounted for, however the run went: those still running are ended as the system
    // ends a program and must exit 0; one that ended on its own fails the run, named with its status or signal.
    // One whose scenario failed (and which ends by itself with status 1) has failed already: its end is told.
    for (Follower* follower : {&userSteps, &peerSteps}) {
      AppInstance& instance = follower->instance;
      if (!instance.started() || (peerKilled && &instance == &peer)) continue;
      if (follower->failed) {
        instance.terminate(kEndBound);
        printer.print(instance.name(), "ended: " + instance.howItEnded());
      } else if (!instance.running()) {
        good = printer.check(instance.name(), "ended on its own before the run's end, " + instance.howItEnded(),
                             false) &&
               good;
      } else {
        const bool clean = instance.terminate(kEndBound) == 0;
        good = printer.check(instance.name(), "ended by SIGTERM, status 0" + (clean ? "" : ": " + instance.howItEnded()),
                             clean) &&
               good;
      }
    }

    // The doubles' logs, for the run's log file.
    for (const std::string& line : world.mediaServer().conferenceLog())
      std::fprintf(stderr, "media server: %s\n", line.c_str());
    for (const testing_support::ReceivedRequest& request : world.webService().requests())
      std::fprintf(stderr, "web service: %s %s cmd=%s\n", request.method.c_str(), request.path.c_str(),
                   request.parameter("cmd").value_or("").c_str());
    // The figures need both sides' whole records, there only once both went through their scenarios.
    terminal.keepFromHere();
    if (peerKilled) {
      terminal.print("\nsummary: none, the peer having been killed in the call\n");
    } else if (!userSteps.finished() || !peerSteps.finished()) {
      // A step that waited out its time-out may owe it to a starved machine.
      terminal.print("\nsummary\nmachine: " + machine.reading().describe() + "\n");
    } else {
      const auto filesOf = [](const AppInstance& instance, double own, double other) {
        return RunInstanceFiles{instance.name(), instance.record(), instance.playedWav(), own, other};
      };
      // The world's sessions use the MPEG-4 codec, whose encoder holds frames back to code them as B-frames; a
      // figure outside its good range fails the run.
      const VideoPipeline pipeline{static_cast<uint32_t>(world.sessionServer().sessions().frameRate),
                                   XVidCodec::kMaxBFrames,
                                   static_cast<uint32_t>(world.sessionServer().sessions().keyFrameInterval)};
      PrintedText summary;
      const std::vector<std::string> failedChecks =
          summariseRun(filesOf(user, kUserTone, kPeerTone), filesOf(peer, kPeerTone, kUserTone),
                       AppWorld::kMediaOverDtls, pipeline, machine.reading(), summary.stream());
      terminal.print(summary.text());
      for (const std::string& failedCheck : failedChecks) good = printer.check("run", failedCheck, false) && good;
    }
    for (const AppInstance* instance : {&user, &peer}) {
      terminal.print(instance->name() + ": screenshots (one PNG per screen and state of its scenario): " +
                     std::to_string(instance->screenshotFiles().size()) + " in " + instance->screenshots().string() +
                     "; its output in " + instance->output().string() + "\n");
    }
    const fs::path summaryFile = *out / "summary.txt";
    terminal.print("this summary is kept in " + summaryFile.string() + "\n");
    terminal.print(printer.lastLine() + "\n");
    // The blank line that parts the summary from the steps on the terminal does not begin the file.
    const std::string_view text = terminal.keptText();
    std::ofstream kept(summaryFile, std::ios::binary);
    if (!(kept << text.substr(text.starts_with('\n') ? 1 : 0) << std::flush))
      std::printf("app_run: cannot write %s: %s\n", summaryFile.c_str(), std::strerror(errno));
    std::printf("log (the doubles' logs, the libraries' notices): %s\n", log->path.c_str());
    return good ? 0 : 1;
  } catch (const std::exception& error) {
    std::printf("app_run: the doubles could not start: %s\n", error.what());
    return 2;
  }
}
