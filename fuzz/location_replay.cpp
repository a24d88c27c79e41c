// Location replay files as found on disk: any bytes are loaded. A refused file is logged with its reason, naming a
// line the file has when a fix is refused. An accepted file is replayed on a fake clock: every fix reaches the
// delegate once, in the order of its delay (then of the file), with the values it was given.
#include "FakeClock.h"
#include "FuzzSupport.h"
#include "LocationSource.h"
#include "MainLoop.h"
#include "PlatformLog.h"
#include "ScratchFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using fuzz_support::Bytes;

// Appends fixes in the order they arrive, across calls, so that replay can compare them with the
// expected ones index by index.
class RecordingDelegate : public platform::LocationDelegate {
 public:
  void didChangeAuthorization(platform::AuthorizationStatus) override {}
  void didUpdateLocations(const std::vector<platform::Location>& locations) override {
    received.insert(received.end(), locations.begin(), locations.end());
  }
  void didFail(const platform::LocationError&) override {}

  std::vector<platform::Location> received;
};

struct ExpectedFix {
  int64_t afterMs;
  platform::Location location;
  // False when the file gives no integer timestamp; the 0 in location then only fills the field
  // and is not compared.
  bool timed;
};

// What an accepted file must deliver, read here without the loader's own checks.
std::vector<ExpectedFix> expectedFixes(const std::string& text) {
  // Call this only for text the loader accepted: parse and get throw on bad input, and a lookup of
  // an absent key in a const object is undefined.
  const nlohmann::json fixes = nlohmann::json::parse(text);
  std::vector<ExpectedFix> expected;
  for (const nlohmann::json& fix : fixes) {
    const bool timed = fix.contains("timestamp") && fix["timestamp"].is_number_integer();
    // The cast drops the fraction, so delays of 5 and 5.9 both become 5. It has no defined result
    // for a value int64_t cannot hold, such as 1e30.
    expected.push_back({static_cast<int64_t>(fix["after_ms"].get<double>()),
                        {fix["latitude"].get<double>(), fix["longitude"].get<double>(),
                         fix["altitude"].get<double>(), fix["accuracy"].get<double>(),
                         timed ? fix["timestamp"].get<int64_t>() : 0},
                        timed});
  }
  // The sort must be stable: fixes whose delays are equal after truncation keep the order of the
  // file.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const ExpectedFix& a, const ExpectedFix& b) { return a.afterMs < b.afterMs; });
  return expected;
}

void requireNamedLine(const std::string& logged, const std::string& text) {
  const size_t at = logged.find(" refused: line ");
  if (at == std::string::npos) return;
  const size_t line = std::stoul(logged.substr(at + std::string(" refused: line ").size()));
  FUZZ_REQUIRE(line >= 1 && line <= 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

// Plays the whole file without real waiting, by moving the fake clock from one deadline to the
// next, and compares what the delegate got with the expected list.
void replay(platform::LocationSource& source, const std::vector<ExpectedFix>& expected,
            const RecordingDelegate& delegate, platform::MainLoop& loop, testing_support::FakeClock& clock) {
  source.requestWhenInUseAuthorization();
  source.startUpdatingLocation();
  // Runs what is ready before the clock first moves.
  loop.runUntilIdle();
  // The deadline is asked for again after each run, since the work just done may have set a new
  // one; the loop ends when none is left.
  for (auto next = loop.nextDeadline(); next; next = loop.nextDeadline()) {
    clock.set(*next);
    loop.runUntilIdle();
  }
  // Catches lost and repeated fixes, and keeps the indexing of received below within bounds.
  FUZZ_REQUIRE(delegate.received.size() == expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    const platform::Location& got = delegate.received[index];
    const platform::Location& want = expected[index].location;
    // Exact comparison of doubles is meant: both sides come from the same text, and the values
    // must pass through unchanged.
    FUZZ_REQUIRE(got.latitude == want.latitude && got.longitude == want.longitude);
    FUZZ_REQUIRE(got.altitude == want.altitude && got.accuracy == want.accuracy);
    if (expected[index].timed) FUZZ_REQUIRE(got.timestamp == want.timestamp);
  }
  source.stopUpdatingLocation();
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  const std::string place = R"("latitude": 45.0, "longitude": 5.0, "altitude": 200, "accuracy": 8)";
  return {
      {"two_fixes", bytesOf("[\n  {\"after_ms\": 1000, " + place + ", \"timestamp\": 1563454477000},\n"
                            "  {\"after_ms\": 6000, \"latitude\": 45.1, \"longitude\": 5.0, \"altitude\": 210, "
                            "\"accuracy\": 12}\n]\n")},
      {"same_delay", bytesOf("[{\"after_ms\": 5, " + place + "}, {\"after_ms\": 5.9, " + place + "}]")},
      {"delay_out_of_range", bytesOf("[{\"after_ms\": 1e30, " + place + "}]")},
      {"unsigned_timestamp", bytesOf("[{\"after_ms\": 0, " + place + ", \"timestamp\": 18446744073709551615}]")},
      {"not_a_fix", bytesOf("[\n  7\n]")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz_support::ScratchFile file("location_replay");
  static std::vector<std::string> logged;
  // A static initializer sets the sink once per process; the comma expression only gives it a
  // value to store.
  static const bool sinkSet =
      (platform::setLogSink([](const std::string& line) { logged.push_back(line); }), true);
  static_cast<void>(sinkSet);
  // The list outlives each input, and the checks below count the lines of this one alone.
  logged.clear();

  // A clock and a loop of this input's own: the longest delays take most of the clock's range.
  testing_support::FakeClock clock;
  platform::setMonotonicClock(&clock);
  platform::MainLoop loop;
  platform::setMainLoop(&loop);
  {
    // The inner block ends the source and the delegate while the loop and the clock are still
    // installed.
    const auto delegate = std::make_shared<RecordingDelegate>();
    platform::LocationSource source(delegate);
    FUZZ_REQUIRE(file.write(data, size));
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (source.loadReplay(file.path())) {
      FUZZ_REQUIRE(logged.empty());
      replay(source, expectedFixes(text), *delegate, loop, clock);
    } else {
      // A refusal logs exactly one line, and rfind from position 0 tests that it starts with this
      // prefix.
      FUZZ_REQUIRE(logged.size() == 1 && logged[0].rfind("Replay file " + file.path() + " refused: ", 0) == 0);
      requireNamedLine(logged[0], text);
    }
  }
  platform::setMainLoop(nullptr);
  platform::setMonotonicClock(nullptr);
  return 0;
}
