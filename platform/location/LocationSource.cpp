/*
 * Plays back recorded or handed-in position fixes to a delegate through the main loop. A replay
 * file is checked whole before it replaces the current fixes; starting schedules a copy of them,
 * and each one, when due, passes the updating flag and the distance filter before it reaches the
 * delegate. Authorisation has to be granted before a start has effect. The mutex guards the
 * settings, the status and the last fix, and is released before the delegate is given a fix.
 */
#include "LocationSource.h"

#include "ClockSource.h"
#include "FileOps.h"
#include "MainLoop.h"
#include "PlatformLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace platform {
namespace {

constexpr double kEarthRadius = 6371000;

// The main loop adds a fix's delay to its clock's nanoseconds: half their range leaves room for the clock's reading.
constexpr double kLongestDelayMs =
    static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(ClockSource::Duration::max()).count() / 2);

// When the top value is an array, lines[i] belongs to fixes[i], which lets loadReplay() name the
// line of a fix it refuses.
struct ReplayText {
  nlohmann::json fixes;
  // The line on which each element of the top array starts, from 1.
  std::vector<size_t> lines;
};

// Parses the text and notes where each element of the top array starts. A text that is not JSON throws
// std::runtime_error naming the line where reading stopped.
ReplayText parseReplay(const std::string& text) {
  ReplayText parsed;
  std::istringstream input(text);
  const auto lineOfLastRead = [&] {
    // The last character read ends a token, follows a number or is the one refused: the line it is on counts.
    const auto position = static_cast<size_t>(input.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
    const auto end = text.begin() + static_cast<ptrdiff_t>(position == 0 ? 0 : position - 1);
    return 1 + static_cast<size_t>(std::count(text.begin(), end, '\n'));
  };
  using Event = nlohmann::json::parse_event_t;
  try {
    parsed.fixes = nlohmann::json::parse(input, [&](int depth, Event event, nlohmann::json&) {
      // Depth 1 is directly inside the top value. Only the start of an element is noted, so nested
      // values and closing brackets add no entry and the indexes stay aligned.
      if (depth == 1 && (event == Event::object_start || event == Event::array_start || event == Event::value)) {
        parsed.lines.push_back(lineOfLastRead());
      }
      // True keeps the value in the parsed result.
      return true;
    });
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error("line " + std::to_string(lineOfLastRead()) + ": " + error.what());
  }
  return parsed;
}

// What makes a fix unusable, or nothing.
std::optional<std::string> problemOf(const nlohmann::json& fix) {
  if (!fix.is_object()) return "a fix is not an object";
  for (const char* field : {"after_ms", "latitude", "longitude", "altitude", "accuracy"}) {
    // The check for presence comes first because indexing a const JSON object by a missing key is
    // undefined.
    if (!fix.contains(field) || !fix[field].is_number()) return std::string("\"") + field + "\" is not a number";
  }
  // Written so that a value that is not a number (NaN) fails too.
  const auto after = fix["after_ms"].get<double>();
  if (!(after >= 0 && after <= kLongestDelayMs)) {
    return "\"after_ms\" is outside 0 to " + std::to_string(static_cast<int64_t>(kLongestDelayMs));
  }
  // Only unsigned numbers can pass the signed maximum. A timestamp that is not an integer is not
  // refused here: loadReplay() treats the fix as untimed.
  if (fix.contains("timestamp") && fix["timestamp"].is_number_unsigned() &&
      fix["timestamp"].get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return "\"timestamp\" is beyond the 64-bit range";
  }
  return std::nullopt;
}

int64_t millisecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LocationSource::LocationSource(std::shared_ptr<LocationDelegate> delegate) : delegate(std::move(delegate)) {}

// Scheduled fixes capture this, so they are withdrawn before the object goes. Authorisation and
// error messages hold the delegate instead and need no cancelling.
LocationSource::~LocationSource() { mainLoop().cancelDelayed({this, "replay"}); }

bool LocationSource::loadReplay(const std::filesystem::path& file) {
  const auto refuse = [&](const std::string& reason) {
    writeLog("Replay file " + file.string() + " refused: " + reason);
    return false;
  };
  fileops::FileError error;
  const std::optional<std::string> text = fileops::readFile(file, &error);
  if (!text) return refuse(error.description + ": " + error.reason);
  ReplayText parsed;
  try {
    parsed = parseReplay(*text);
  } catch (const std::runtime_error& notJson) {
    return refuse(notJson.what());
  }
  if (!parsed.fixes.is_array()) return refuse("it is not an array of fixes");
  std::vector<ReplayFix> loaded;
  // Fixes gather in a local list, so one bad fix refuses the file and leaves the earlier replay in
  // place.
  for (size_t index = 0; index < parsed.fixes.size(); ++index) {
    const nlohmann::json& fix = parsed.fixes[index];
    if (const std::optional<std::string> problem = problemOf(fix)) {
      return refuse("line " + std::to_string(parsed.lines[index]) + ": " + *problem);
    }
    const bool timed = fix.contains("timestamp") && fix["timestamp"].is_number_integer();
    // The fraction of a delay is dropped: 1500.9 becomes 1500 ms. problemOf() has already bounded
    // the value, so the cast fits.
    loaded.push_back({std::chrono::milliseconds(static_cast<int64_t>(fix["after_ms"].get<double>())),
                      {fix["latitude"].get<double>(), fix["longitude"].get<double>(), fix["altitude"].get<double>(),
                       fix["accuracy"].get<double>(), timed ? fix["timestamp"].get<int64_t>() : 0},
                      timed});
  }
  // Locked only for the swap, not while reading and parsing. Updates already started go on with
  // the fixes they scheduled.
  std::lock_guard guard(lock);
  replay = std::move(loaded);
  return true;
}

void LocationSource::script(AuthorizationStatus granted) {
  std::lock_guard guard(lock);
  scriptedGrant = granted;
}

void LocationSource::deliver(const Location& location) {
  // Uses the replay key with no delay, rather than a plain post, so that stopping or destroying
  // the source also withdraws this fix.
  mainLoop().postDelayed({this, "replay"}, std::chrono::milliseconds(0), [this, location] { offer(location); });
}

void LocationSource::fail(const LocationError& error) {
  // Captures the delegate and not this, so the message may outlive the source.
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
    // A scripted status wins over a loaded replay: a script of kDenied refuses even when there are
    // fixes to play.
    granted = scriptedGrant     ? *scriptedGrant
              : !replay.empty() ? AuthorizationStatus::kAuthorizedWhenInUse
                                : AuthorizationStatus::kDenied;
    // Asking again with the same outcome tells the delegate nothing.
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
      // fail() does not take the lock itself, so it can be called while the lock is held.
      fail({kErrorDomain, kDeniedError, "The use of the location is denied."});
      return;
    }
    // A second start would otherwise schedule each fix twice. After a stop, a start plays from the
    // beginning again.
    if (updating) return;
    updating = true;
    fixes = replay;
  }
  for (const auto& fix : fixes) {
    // Delays count from the start, not from the previous fix: 1000 and 3000 arrive one and three
    // seconds after it.
    mainLoop().postDelayed({this, "replay"}, fix.after, [this, fix] {
      Location location = fix.location;
      // Stamped when the fix is due, not when it was scheduled.
      if (!fix.timed) location.timestamp = millisecondsSince1970();
      offer(location);
    });
  }
}

void LocationSource::stopUpdatingLocation() {
  {
    std::lock_guard guard(lock);
    // Cleared before the cancelling, so that a fix which has already left the queue is dropped by
    // offer().
    updating = false;
  }
  mainLoop().cancelDelayed({this, "replay"});
}

std::optional<Location> LocationSource::lastLocation() const {
  std::lock_guard guard(lock);
  return last;
}

// Uses the haversine formula on a sphere. One degree of latitude gives about 111195 m. Longitudes
// 179.5 and -179.5 differ by 359 degrees here, yet the squared sine of half that equals the one
// for 1 degree, so crossing the 180th meridian needs no special case.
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
    // Measured from the last fix that passed, so small steps add up: with a filter of 10, fixes at
    // 0, 6 and 12 m deliver the first and third. The last fix survives a stop, so the filter still
    // applies to it after a restart.
    if (last && distanceFilter > 0 && distance(*last, location) < distanceFilter) return;
    last = location;
  }
  // Called without the lock, so the delegate may call back into the source, for example to stop
  // it.
  delegate->didUpdateLocations({location});
}

}  // namespace platform
