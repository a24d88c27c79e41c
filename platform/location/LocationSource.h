#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The device's position. There is no positioning hardware here: fixes come from a replay file of timed fixes or
// are handed in by a test; with neither, an authorisation request is denied.
namespace platform {

struct Location {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  // Radius of uncertainty in metres.
  double accuracy = 0;
  // Milliseconds since 1970.
  int64_t timestamp = 0;

  bool operator==(const Location&) const = default;
};

enum class AuthorizationStatus {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorizedAlways = 3,
  kAuthorizedWhenInUse = 4
};

struct LocationError {
  std::string domain;
  int code = 0;
  std::string description;
};

// Told on the main loop.
class LocationDelegate {
 public:
  virtual ~LocationDelegate() = default;
  virtual void didChangeAuthorization(AuthorizationStatus status) = 0;
  virtual void didUpdateLocations(const std::vector<Location>& locations) = 0;
  virtual void didFail(const LocationError& error) = 0;
};

class LocationSource {
 public:
  static constexpr const char* kErrorDomain = "LocationErrorDomain";
  static constexpr int kDeniedError = 1;

  explicit LocationSource(std::shared_ptr<LocationDelegate> delegate);
  ~LocationSource();
  LocationSource(const LocationSource&) = delete;
  LocationSource& operator=(const LocationSource&) = delete;

  // A JSON array of fixes, each {"after_ms", "latitude", "longitude", "altitude", "accuracy"} with an optional
  // "timestamp" (ms since 1970; the time of delivery otherwise), replayed from each start. False, with nothing
  // changed, when the file cannot be read as such: a delay outside 0 to what the main loop's clock holds, or a
  // timestamp beyond 64 bits, refuses the file too. The reason, with the line of the fix refused, is logged.
  bool loadReplay(const std::filesystem::path& file);
  // Fixes handed in one at a time (tests): authorisation is granted with this status and each fix given to
  // deliver() reaches the delegate while updating.
  void script(AuthorizationStatus granted);
  void deliver(const Location& location);
  void fail(const LocationError& error);

  void setDesiredAccuracy(double metres);
  double desiredAccuracy() const;
  // Fixes closer than this to the last one delivered are not delivered; 0 delivers every fix.
  void setDistanceFilter(double metres);

  // Grants when fixes have a source (a replay or a script), else denies; a change is told to the delegate.
  void requestWhenInUseAuthorization();
  AuthorizationStatus authorizationStatus() const;

  // Without authorisation the delegate is told of a denial.
  void startUpdatingLocation();
  void stopUpdatingLocation();

  std::optional<Location> lastLocation() const;

  // The distance in metres between two positions on the Earth's surface.
  static double distance(const Location& from, const Location& to);

 private:
  struct ReplayFix {
    std::chrono::milliseconds after;
    Location location;
    bool timed;
  };

  void offer(Location location);

  const std::shared_ptr<LocationDelegate> delegate;
  mutable std::mutex lock;
  std::vector<ReplayFix> replay;
  std::optional<AuthorizationStatus> scriptedGrant;
  AuthorizationStatus status = AuthorizationStatus::kNotDetermined;
  double accuracy = 0;
  double distanceFilter = 0;
  bool updating = false;
  std::optional<Location> last;
};

}  // namespace platform
