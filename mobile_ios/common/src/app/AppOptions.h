#pragma once

#include "Reachability.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// An option the program cannot use: its text says which and why.
class AppOptionsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program's own options, for headless runs and tests; each is "--name value" or "--name=value". The folder
// options are the platform's (Paths.h) and are passed over here. Without an option its default holds: the build's
// addresses, the facade's ports, the system's network status, a silent microphone, no recording, no screenshots.
struct AppOptions {
  struct HostAndPort {
    std::string host;
    uint16_t port = 0;
    bool operator==(const HostAndPort&) const = default;
  };

  // --web-service URL: the web service's login address (https only).
  std::optional<std::string> webServiceLoginAddress;
  // --check-host HOST:PORT (an IPv6 host in brackets): where the start-up report tests IPv4 and IPv6.
  std::optional<HostAndPort> connectivityCheck;
  // --media-port, --stun-port, --whiteboard-port N: the conference client's ports (0 for any free one).
  std::optional<uint16_t> localMediaPort;
  std::optional<uint16_t> stunPort;
  std::optional<uint16_t> whiteboardPort;
  // --network wifi|mobile|none|system: a fixed reachability status; none here is the system's.
  std::optional<platform::NetworkStatus> network;
  // --tone HZ: the virtual microphone hears beeps of that frequency.
  std::optional<double> toneHertz;
  // --record-audio FILE: a WAV file of what the virtual loudspeaker plays.
  std::optional<std::filesystem::path> recordAudio;
  // --screenshots DIR: a numbered PNG of the window whenever the top screen, an alert or a dialog changes; with a
  // scenario, only the shots of its screenshot steps.
  std::optional<std::filesystem::path> screenshots;
  // --scenario FILE: JSON steps run through the window once it is shown.
  std::optional<std::filesystem::path> scenario;
  // --record FILE: JSON lines of the frames and photos handed over and shown.
  std::optional<std::filesystem::path> record;
  // --name NAME: what the scenario's lines start with.
  std::string runName = "app";
  // --help: the usage, and nothing run.
  bool helpAsked = false;

  // The arguments after the program's name; throws AppOptionsError for an unknown option, a missing value (an
  // option last, or followed by another option) or a value out of range.
  static AppOptions parse(const std::vector<std::string>& arguments);
  static std::string usage();

  // Puts the addresses, the conference client's ports and the virtual audio device's settings in force.
  void apply() const;
};
