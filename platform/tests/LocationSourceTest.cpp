/*
 * Checks a location source that takes its fixes from a script or a replay file and reports to a
 * delegate. Each test sets up permission, starts the updates, then runs the main loop so that the
 * callbacks can arrive; the delegate records them for comparison. Time is a fake clock, so a
 * replay that lasts seconds runs without waiting. The order matters: fixes or a script must be in
 * place before permission is requested, since a request without them is denied.
 */
#include "FakeClock.h"
#include "LocationSource.h"
#include "LogCapture.h"
#include "MainLoopDriver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using platform::Location;
using platform::LocationSource;

// Keeps what arrives in the order of arrival. Batches of locations are flattened into one list, so
// the tests count fixes and not calls, and of an error just the code is kept.
class RecordingDelegate : public platform::LocationDelegate {
 public:
  void didChangeAuthorization(AuthorizationStatus status) override { statuses.push_back(status); }
  void didUpdateLocations(const std::vector<Location>& locations) override {
    for (const auto& location : locations) received.push_back(location);
  }
  void didFail(const platform::LocationError& error) override { errors.push_back(error.code); }

  std::vector<AuthorizationStatus> statuses;
  std::vector<Location> received;
  std::vector<int> errors;
};

// Members are built in this order and destroyed in reverse, so the clock and the loop exist before
// the source and outlast it.
class LocationSourceTest : public ::testing::Test {
 protected:
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  LocationSource source{delegate};
};

// Two requests in a row lead to a single change of status. Starting the updates after the denial
// reports an error to the delegate instead of staying silent.
TEST_F(LocationSourceTest, WithoutFixesTheRequestIsDenied) {
  EXPECT_EQ(source.authorizationStatus(), AuthorizationStatus::kNotDetermined);
  source.requestWhenInUseAuthorization();
  source.requestWhenInUseAuthorization();
  source.startUpdatingLocation();
  loop->runUntilIdle();
  EXPECT_EQ(source.authorizationStatus(), AuthorizationStatus::kDenied);
  EXPECT_EQ(delegate->statuses, (std::vector<AuthorizationStatus>{AuthorizationStatus::kDenied}));
  EXPECT_EQ(delegate->errors, (std::vector<int>{LocationSource::kDeniedError}));
}

// One degree of latitude is about 111 km. The second fix is 0.0004 degrees north, some 44 m and
// under the filter of 100, so it is dropped; the third is 0.0018 degrees from the first, about 200
// m, and passes.
TEST_F(LocationSourceTest, ScriptedFixesPassTheDistanceFilter) {
  source.script(AuthorizationStatus::kAuthorizedWhenInUse);
  source.requestWhenInUseAuthorization();
  source.setDistanceFilter(100);
  source.setDesiredAccuracy(10);
  EXPECT_EQ(source.desiredAccuracy(), 10);
  source.startUpdatingLocation();
  const Location paris{48.8566, 2.3522, 35, 5, 1000};
  const Location fiftyMetresNorth{48.8570, 2.3522, 35, 5, 2000};
  const Location twoHundredMetresNorth{48.8584, 2.3522, 35, 5, 3000};
  for (const auto& location : {paris, fiftyMetresNorth, twoHundredMetresNorth}) source.deliver(location);
  // An error does not go through the distance filter, and it does not clear the last location.
  source.fail({LocationSource::kErrorDomain, 0, "location unknown"});
  loop->runUntilIdle();
  EXPECT_EQ(delegate->received, (std::vector<Location>{paris, twoHundredMetresNorth}));
  EXPECT_EQ(source.lastLocation(), twoHundredMetresNorth);
  EXPECT_EQ(delegate->errors, (std::vector<int>{0}));
  // After the stop a delivered fix is dropped, so the count stays at 2.
  source.stopUpdatingLocation();
  source.deliver(paris);
  loop->runUntilIdle();
  EXPECT_EQ(delegate->received.size(), 2u);
}

// The fixes are due at 1 and 6 seconds. After 2 seconds one has arrived; 5 more bring the time to
// 7 and the second one with it.
TEST_F(LocationSourceTest, ReplayFollowsTheClock) {
  testing_support::TemporaryDirectory folder;
  testing_support::writeFile(folder.path() / "fixes.json", R"([
      {"after_ms": 1000, "latitude": 45.0, "longitude": 5.0, "altitude": 200, "accuracy": 8, "timestamp": 1563454477000},
      {"after_ms": 6000, "latitude": 45.1, "longitude": 5.0, "altitude": 210, "accuracy": 12}])");
  EXPECT_FALSE(source.loadReplay(folder.path() / "missing.json"));
  testing_support::writeFile(folder.path() / "bad.json", R"([{"after_ms": 1000, "latitude": "north"}])");
  EXPECT_FALSE(source.loadReplay(folder.path() / "bad.json"));
  ASSERT_TRUE(source.loadReplay(folder.path() / "fixes.json"));
  // With a replay loaded the request is granted, and the status changes at once, before the loop
  // runs.
  source.requestWhenInUseAuthorization();
  EXPECT_EQ(source.authorizationStatus(), AuthorizationStatus::kAuthorizedWhenInUse);
  source.startUpdatingLocation();
  testing_support::runFor(*loop, *clock, 2s);
  ASSERT_EQ(delegate->received.size(), 1u);
  EXPECT_EQ(delegate->received[0], (Location{45.0, 5.0, 200, 8, 1563454477000}));
  testing_support::runFor(*loop, *clock, 5s);
  ASSERT_EQ(delegate->received.size(), 2u);
  EXPECT_EQ(delegate->received[1].latitude, 45.1);
  // The second fix has no timestamp in the file, so it is given one, which must be later than the
  // first's.
  EXPECT_GT(delegate->received[1].timestamp, 1563454477000);
}

// Each refused file is named in the log with its reason, and the line of the fix refused; the replay loaded before
// stays in force.
TEST_F(LocationSourceTest, RefusedReplayNamesTheLineAndKeepsTheLoadedOne) {
  const std::string valid = R"("latitude": 45.0, "longitude": 5.0, "altitude": 200, "accuracy": 8)";
  // Puts the field under test in front of valid ones, so the refusal can come from that field
  // alone.
  const auto fix = [&](const std::string& fields) { return "{" + fields + ", " + valid + "}"; };
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"delay beyond 64 bits", "[" + fix(R"("after_ms": 1e30)") + "]", R"(line 1: "after_ms" is outside 0 to)"},
      {"delay beyond the clock", "[" + fix(R"("after_ms": 9223372036854775807)") + "]",
       R"(line 1: "after_ms" is outside 0 to)"},
      {"unsigned delay", "[" + fix(R"("after_ms": 18446744073709551615)") + "]", R"(line 1: "after_ms" is outside)"},
      {"negative delay", "[" + fix(R"("after_ms": -1)") + "]", R"(line 1: "after_ms" is outside)"},
      {"infinite delay", "[\n" + fix(R"("after_ms": 1e999)") + "]", "line 2: [json.exception.out_of_range.406]"},
      {"third line", "[\n" + fix(R"("after_ms": 0)") + ",\n\n" + fix(R"("after_ms": -0.5)") + "]",
       R"(line 4: "after_ms" is outside)"},
      {"timestamp beyond 64 bits", "[" + fix(R"("after_ms": 5, "timestamp": 9223372036854775808)") + "]",
       R"(line 1: "timestamp" is beyond the 64-bit range)"},
      {"text for a number", "[\n  " + fix(R"("after_ms": "soon")") + "]", R"(line 2: "after_ms" is not a number)"},
      {"number for a fix", "[\n" + fix(R"("after_ms": 0)") + ",\n 7\n]", "line 3: a fix is not an object"},
      {"object for the list", fix(R"("after_ms": 0)"), "it is not an array of fixes"},
      {"not JSON", "[\n\n{", "line 3: [json.exception.parse_error.101]"},
  };
  testing_support::TemporaryDirectory folder;
  // A delay may have a fraction: 1000.5 ms is accepted and falls within the 2 seconds run at the
  // end.
  testing_support::writeFile(folder.path() / "kept.json", "[" + fix(R"("after_ms": 1000.5)") + "]");
  ASSERT_TRUE(source.loadReplay(folder.path() / "kept.json"));
  testing_support::LogCapture log;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::filesystem::path file = folder.path() / "refused.json";
    testing_support::writeFile(file, testCase.text);
    EXPECT_FALSE(source.loadReplay(file));
    ASSERT_FALSE(log.lines().empty());
    const std::string line = log.lines().back();
    // rfind with position 0 can match at the start alone, so this checks a prefix; the reason may
    // follow anywhere after it.
    EXPECT_EQ(line.rfind("Replay file " + file.string() + " refused: ", 0), 0u) << line;
    EXPECT_NE(line.find(testCase.reason), std::string::npos) << line;
  }
  EXPECT_FALSE(source.loadReplay(folder.path() / "missing.json"));
  EXPECT_NE(log.lines().back().find("missing.json"), std::string::npos);

  // The replay loaded before the refusals still grants permission and delivers its single fix,
  // known by the altitude of 200.
  source.requestWhenInUseAuthorization();
  source.startUpdatingLocation();
  testing_support::runFor(*loop, *clock, 2s);
  ASSERT_EQ(delegate->received.size(), 1u);
  EXPECT_EQ(delegate->received[0].altitude, 200);
}

}  // namespace
