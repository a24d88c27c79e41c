#include "LocationSource.h"

#include "FileOps.h"
#include "MainLoop.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace platform {
namespace {

constexpr double kEarthRadius = 6371000;

int64_t millisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LocationSource::LocationSource(std::shared_ptr<LocationDelegate> delegate) : delegate(std::move(delegate)) {}

LocationSource::~LocationSource() { mainLoop().cancelDelayed({this, "replay"}); }

bool LocationSource::loadReplay(const std::filesystem::path& file) {
  const nlohmann::json fixes = nlohmann::json::parse(fileops::readFile(file).value_or(""), nullptr, false);
  if (!fixes.is_array()) return false;
  std::vector<ReplayFix> loaded;
  for (const auto& fix : fixes) {
    if (!fix.is_object()) return false;
    for (const char* field : {"after_ms", "latitude", "longitude", "altitude", "accuracy"}) {
      if (!fix.contains(field) || !fix[field].is_number()) return false;
    }
    const bool timed = fix.contains("timestamp") && fix["timestamp"].is_number_integer();
    loaded.push_back({std::chrono::milliseconds(fix["after_ms"].get<int64_t>()),
                      {fix["latitude"].get<double>(), fix["longitude"].get<double>(), fix["altitude"].get<double>(),
                       fix["accuracy"].get<double>(), timed ? fix["timestamp"].get<int64_t>() : 0},
                      timed});
  }
  std::lock_guard guard(lock);
  replay = std::move(loaded);
  return true;
}

void LocationSource::script(AuthorizationStatus granted) {
  std::lock_guard guard(lock);
  scriptedGrant = granted;
}

void LocationSource::deliver(const Location& location) {
  mainLoop().postDelayed({this, "replay"}, std::chrono::milliseconds(0), [this, location] { offer(location); });
}

void LocationSource::fail(const LocationError& error) {
  mainLoop().post([delegate = delegate, error] { delegate->didFail(error); });
}

void LocationSource::setDesiredAccuracy(double metres) {
  std::lock_guard guard(lock);
  accuracy = metres;
}

double LocationSource::desiredAccuracy() const {
  std::lock_guard guard(lock);
  return accuracy;
}

void LocationSource::setDistanceFilter(double metres) {
  std::lock_guard guard(lock);
  distanceFilter = metres;
}

void LocationSource::requestWhenInUseAuthorization() {
  AuthorizationStatus granted;
  {
    std::lock_guard guard(lock);
    granted = scriptedGrant     ? *scriptedGrant
              : !replay.empty() ? AuthorizationStatus::kAuthorizedWhenInUse
                                : AuthorizationStatus::kDenied;
    if (granted == status) return;
    status = granted;
  }
  mainLoop().post([delegate = delegate, granted] { delegate->didChangeAuthorization(granted); });
}

AuthorizationStatus LocationSource::authorizationStatus() const {
  std::lock_guard guard(lock);
  return status;
}

void LocationSource::startUpdatingLocation() {
  std::vector<ReplayFix> fixes;
  {
    std::lock_guard guard(lock);
    if (status != AuthorizationStatus::kAuthorizedWhenInUse && status != AuthorizationStatus::kAuthorizedAlways) {
      fail({kErrorDomain, kDeniedError, "The use of the location is denied."});
      return;
    }
    if (updating) return;
    updating = true;
    fixes = replay;
  }
  for (const auto& fix : fixes) {
    mainLoop().postDelayed({this, "replay"}, fix.after, [this, fix] {
      Location location = fix.location;
      if (!fix.timed) location.timestamp = millisecondsSince1970();
      offer(location);
    });
  }
}

void LocationSource::stopUpdatingLocation() {
  {
    std::lock_guard guard(lock);
    updating = false;
  }
  mainLoop().cancelDelayed({this, "replay"});
}

std::optional<Location> LocationSource::lastLocation() const {
  std::lock_guard guard(lock);
  return last;
}

double LocationSource::distance(const Location& from, const Location& to) {
  constexpr double kRadians = std::numbers::pi / 180;
  const double latitudeStep = (to.latitude - from.latitude) * kRadians;
  const double longitudeStep = (to.longitude - from.longitude) * kRadians;
  const double haversine = std::sin(latitudeStep / 2) * std::sin(latitudeStep / 2) +
                           std::cos(from.latitude * kRadians) * std::cos(to.latitude * kRadians) *
                               std::sin(longitudeStep / 2) * std::sin(longitudeStep / 2);
  return 2 * kEarthRadius * std::atan2(std::sqrt(haversine), std::sqrt(1 - haversine));
}

void LocationSource::offer(Location location) {
  {
    std::lock_guard guard(lock);
    if (!updating) return;
    if (last && distanceFilter > 0 && distance(*last, location) < distanceFilter) return;
    last = location;
  }
  delegate->didUpdateLocations({location});
}

}  // namespace platform
