#include "FakeClock.h"
#include "LocationSource.h"
#include "MainLoopDriver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using platform::Location;
using platform::LocationSource;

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

class LocationSourceTest : public ::testing::Test {
 protected:
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  LocationSource source{delegate};
};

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
  source.fail({LocationSource::kErrorDomain, 0, "location unknown"});
  loop->runUntilIdle();
  EXPECT_EQ(delegate->received, (std::vector<Location>{paris, twoHundredMetresNorth}));
  EXPECT_EQ(source.lastLocation(), twoHundredMetresNorth);
  EXPECT_EQ(delegate->errors, (std::vector<int>{0}));
  source.stopUpdatingLocation();
  source.deliver(paris);
  loop->runUntilIdle();
  EXPECT_EQ(delegate->received.size(), 2u);
}

TEST_F(LocationSourceTest, ReplayFollowsTheClock) {
  testing_support::TemporaryDirectory folder;
  testing_support::writeFile(folder.path() / "fixes.json", R"([
      {"after_ms": 1000, "latitude": 45.0, "longitude": 5.0, "altitude": 200, "accuracy": 8, "timestamp": 1563454477000},
      {"after_ms": 6000, "latitude": 45.1, "longitude": 5.0, "altitude": 210, "accuracy": 12}])");
  EXPECT_FALSE(source.loadReplay(folder.path() / "missing.json"));
  testing_support::writeFile(folder.path() / "bad.json", R"([{"after_ms": 1000, "latitude": "north"}])");
  EXPECT_FALSE(source.loadReplay(folder.path() / "bad.json"));
  ASSERT_TRUE(source.loadReplay(folder.path() / "fixes.json"));
  source.requestWhenInUseAuthorization();
  EXPECT_EQ(source.authorizationStatus(), AuthorizationStatus::kAuthorizedWhenInUse);
  source.startUpdatingLocation();
  testing_support::runFor(*loop, *clock, 2s);
  ASSERT_EQ(delegate->received.size(), 1u);
  EXPECT_EQ(delegate->received[0], (Location{45.0, 5.0, 200, 8, 1563454477000}));
  testing_support::runFor(*loop, *clock, 5s);
  ASSERT_EQ(delegate->received.size(), 2u);
  EXPECT_EQ(delegate->received[1].latitude, 45.1);
  EXPECT_GT(delegate->received[1].timestamp, 1563454477000);
}

}  // namespace
