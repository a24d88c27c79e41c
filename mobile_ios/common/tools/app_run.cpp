// app_run: the application end to end on loopback. It starts the doubles of the web service and the session
// server, wb_test_host, and two instances of the program, "user" (a 1 kHz tone at its microphone) and "peer"
// (600 Hz), each in a folder of its own under the output folder, and prints each step and a summary.
//
//   app_run --out DIR
//
// Standard output carries the steps, the summary and a failed step's name; standard error only the doubles'
// notices, and each instance's output goes to "program.log" in its folder.
// Exit status: 0 after a good run, 1 when a step failed, 2 for a bad command line or doubles that could not start.
#include "AppInstance.h"
#include "FakeSessionServer.h"
#include "FakeWebService.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "WhiteboardHostProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The session id the session server gives a call, which the whiteboard host serves.
constexpr int kSessionId = 500;
// Generous for a loaded machine running sanitized builds, and all together within the CI test's time-out.
constexpr std::chrono::seconds kStepBound{30};
constexpr std::chrono::seconds kEndBound{20};

int usage() {
  std::printf("usage: app_run --out DIR\n");
  return 2;
}

// The doubles the instances reach, each on an ephemeral loopback port.
struct World {
  testing_support::FakeWebService webService;
  testing_support::FakeSessionServer sessionServer;
  std::unique_ptr<consultation::WhiteboardHostProcess> whiteboardHost;
  uint16_t checkPort = 0;
  int checkHost = testing_support::listenOnLoopback(8, checkPort);

  explicit World(const fs::path& folder) {
    const fs::path hostFolder = folder / "whiteboard-host";
    fs::create_directories(hostFolder);
    const testing_support::TestCredentialFiles files =
        testing_support::TestPki::makeLeaf(sessionServer.ca(), "whiteboard").writeTo(hostFolder, "whiteboard");
    whiteboardHost = std::make_unique<consultation::WhiteboardHostProcess>(
        WB_TEST_HOST,
        std::vector<std::string>{"--id", std::to_string(kSessionId), "--cert", files.certificate.string(), "--key",
                                 files.key.string(), "--report", (hostFolder / "report.jsonl").string()});
    const std::optional<std::string> ready = whiteboardHost->readLine();
    if (!ready || !ready->starts_with("ready port="))
      throw std::runtime_error("the whiteboard host did not start: " + ready.value_or("no line"));
  }
  ~World() {
    if (checkHost >= 0) close(checkHost);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  std::vector<std::string> optionsFor(double toneHertz) const {
    return {"--ca-file",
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
            "--tone",
            std::to_string(toneHertz)};
  }
};

// Prints the steps as they end, with the time since the run began, and keeps the first that failed.
class StepPrinter {
 public:
  bool step(const AppInstance& instance, const std::string& name, const std::function<bool()>& body) {
    const bool done = body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("[%s] %6.1f s  %-28s %s\n", instance.name().c_str(), seconds, name.c_str(), done ? "ok" : "FAILED");
    std::fflush(stdout);
    if (!done && failed.empty()) failed = "[" + instance.name() + "] " + name;
    return done;
  }
  const std::string& failedStep() const { return failed; }

 private:
  std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
  std::string failed;
};

bool showsTerms(const AppInstance& instance) {
  return testing_support::waitUntil([&] { return instance.hasShown("LicenseViewController"); }, kStepBound);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> out;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--out" && index + 1 < argc) {
      out = argv[++index];
    } else {
      return usage();
    }
  }
  if (!out) return usage();

  try {
    fs::create_directories(*out);
    World world(*out);
    AppInstance user("user", *out / "user");
    AppInstance peer("peer", *out / "peer");
    StepPrinter steps;

    const std::string sessionCa = testing_support::readFile(world.sessionServer.caFile());
    bool good = steps.step(user, "started", [&] {
      user.start(SANAVISTA_PROGRAM, sessionCa, world.optionsFor(1000));
      return true;
    });
    good = good && steps.step(peer, "started", [&] {
      peer.start(SANAVISTA_PROGRAM, sessionCa, world.optionsFor(600));
      return true;
    });
    good = good && steps.step(user, "terms shown", [&] { return showsTerms(user); });
    good = good && steps.step(peer, "terms shown", [&] { return showsTerms(peer); });
    // Both are ended whatever came before, as the system ends a program.
    const bool userEnded =
        steps.step(user, "ended by SIGTERM, status 0", [&] { return user.terminate(kEndBound) == 0; });
    const bool peerEnded =
        steps.step(peer, "ended by SIGTERM, status 0", [&] { return peer.terminate(kEndBound) == 0; });
    good = good && userEnded && peerEnded;

    std::printf("\nsummary\n");
    for (const AppInstance* instance : {&user, &peer}) {
      std::printf("%s: screenshots (one PNG per screen change): %zu in %s; its output in %s\n",
                  instance->name().c_str(), instance->screenshotFiles().size(), instance->screenshots().c_str(),
                  (instance->folder() / "program.log").c_str());
    }
    std::printf("The call, the photo and the e-mailed batch are not part of this run yet.\n");
    if (!good) {
      std::printf("app run failed at step: %s\n", steps.failedStep().c_str());
      return 1;
    }
    std::printf("app run done\n");
    return 0;
  } catch (const std::exception& error) {
    std::printf("the doubles could not start: %s\n", error.what());
    return 2;
  }
}
