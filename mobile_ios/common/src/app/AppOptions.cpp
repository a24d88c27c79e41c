/*
 * Turns the command line into an AppOptions and then puts part of it in force. One table drives
 * both parsing and the help text: parse finds each argument's entry there and its take function
 * checks the value and stores it in the result, while usage prints the same entries. A bad value
 * throws AppOptionsError through refuse, so the caller gets either a whole AppOptions or none. The
 * platform's folder options are recognised and checked for an empty value, but not stored. Nothing
 * outside the result changes until apply hands the stored settings to the settings, the conference
 * client and the audio device.
 */
#include "AppOptions.h"

#include "AppSettings.h"
#include "AudioDeviceControl.h"
#include "IVisioClient.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <utility>

namespace {

// About a quarter of the int16_t maximum of 32767.
constexpr int16_t kToneAmplitude = 8000;
constexpr double kHighestTone = 20000;

// The platform's folder options, read by readPathOptions, with what each takes.
constexpr std::pair<const char*, const char*> kPlatformOptions[] = {
    {"--data-root", "DIR"}, {"--config-root", "DIR"}, {"--resources", "DIR"}, {"--ca-file", "FILE"}};

// One row of the table. take receives the option's name as well as its value, so that its refusal
// can quote both.
struct Option {
  const char* name;
  const char* valueName;
  const char* help;
  std::function<void(AppOptions&, const std::string& name, const std::string& value)> take;
};

// Being noreturn, it lets callers use the value after a check without an else branch. A
// --stun-port of 70000 gives "--stun-port 70000: not a whole number from 0 to 65535".
[[noreturn]] void refuse(const std::string& name, const std::string& value, const std::string& why) {
  throw AppOptionsError(name + " " + value + ": " + why);
}

// Both bounds are inclusive. from_chars skips no leading space and takes no sign for an unsigned
// type, so " 80", "+80" and "-1" are refused.
unsigned long wholeNumber(const std::string& name, const std::string& value, unsigned long lowest,
                          unsigned long highest) {
  unsigned long number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  // stop must reach the end, or "80x" would pass as 80. A number too large for unsigned long sets
  // error and is refused instead of wrapping round.
  if (value.empty() || error != std::errc() || stop != end || number < lowest || number > highest) {
    refuse(name, value, "not a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest));
  }
  return number;
}

// The upper bound of 65535 keeps the cast from cutting off bits. 0 is accepted here, unlike in
// hostAndPort.
uint16_t port(const std::string& name, const std::string& value) {
  return static_cast<uint16_t>(wholeNumber(name, value, 0, 65535));
}

AppOptions::HostAndPort hostAndPort(const std::string& name, const std::string& value) {
  // The last colon parts host from port, because an IPv6 host has colons of its own: "[::1]:443"
  // splits into "[::1]" and "443".
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos) refuse(name, value, "not HOST:PORT");
  std::string host = value.substr(0, colon);
  // The brackets only delimit the host, so "[::1]" is kept as "::1"; "[]" becomes empty and is
  // refused by the next check.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find_first_of("[]/ ") != std::string::npos) refuse(name, value, "not HOST:PORT");
  // Port 0 is refused, as there must be a real port to connect to. The refusal quotes only the
  // part after the colon.
  return {host, static_cast<uint16_t>(wholeNumber(name, value.substr(colon + 1), 1, 65535))};
}

// Built on the first call and unchanged afterwards, so parse can keep a pointer to an entry. The
// order of the entries is their order in the help text.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"--web-service", "URL", "the web service's login address (https)",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         if (!value.starts_with("https://") || value.size() == 8) refuse(name, value, "not an https address");
         options.webServiceLoginAddress = value;
       }},
      {"--check-host", "HOST:PORT", "where the start-up report tests IPv4 and IPv6",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         options.connectivityCheck = hostAndPort(name, value);
       }},
      {"--media-port", "PORT", "the conference client's local media port (0: any free one)",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         options.localMediaPort = port(name, value);
       }},
      {"--stun-port", "PORT", "the conference client's STUN port",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         options.stunPort = port(name, value);
       }},
      {"--whiteboard-port", "PORT", "the conference client's whiteboard port",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         options.whiteboardPort = port(name, value);
       }},
      {"--network", "wifi|mobile|none|system", "a fixed network status, or the system's",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         using platform::NetworkStatus;
         if (value == "wifi") {
           options.network = NetworkStatus::kReachableViaWiFi;
         } else if (value == "mobile") {
           options.network = NetworkStatus::kReachableViaWWAN;
         } else if (value == "none") {
           options.network = NetworkStatus::kNotReachable;
         } else if (value == "system") {
           // Clears what an earlier --network in the same command line set; as with the other
           // options, the last one given wins.
           options.network.reset();
         } else {
           refuse(name, value, "not one of wifi, mobile, none, system");
         }
       }},
      {"--tone", "HZ", "the microphone hears beeps of that frequency (0.25 s on, 0.25 s off)",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         double hertz = 0;
         const char* end = value.data() + value.size();
         const auto [stop, error] = std::from_chars(value.data(), end, hertz);
         // from_chars also reads "inf" and "nan". A NaN would slip through both range comparisons,
         // since each is false for it, hence the isfinite test.
         if (value.empty() || error != std::errc() || stop != end || !std::isfinite(hertz) || hertz <= 0 ||
             hertz > kHighestTone) {
           refuse(name, value, "not a frequency above 0 and up to 20000 Hz");
         }
         options.toneHertz = hertz;
       }},
      {"--record-audio", "FILE", "a WAV file of what the loudspeaker plays",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         if (value.empty()) refuse(name, value, "no file named");
         options.recordAudio = value;
       }},
      {"--screenshots", "DIR",
       "a numbered PNG of the window at each change of screen, alert or dialog; with --scenario, its screenshots",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         if (value.empty()) refuse(name, value, "no folder named");
         options.screenshots = value;
       }},
      {"--scenario", "FILE", "JSON steps run through the window, each reported on standard output",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         if (value.empty()) refuse(name, value, "no file named");
         options.scenario = value;
       }},
      {"--record", "FILE", "JSON lines of the video frames and photos handed over and shown",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         if (value.empty()) refuse(name, value, "no file named");
         options.record = value;
       }},
      {"--name", "NAME", "what the scenario's lines start with",
       [](AppOptions& options, const std::string& name, const std::string& value) {
         if (value.empty()) refuse(name, value, "no name given");
         options.runName = value;
       }},
  };
  return table;
}

// What the platform's folder option takes; none for another option.
const char* platformOptionValue(const std::string& name) {
  for (const auto& [option, valueName] : kPlatformOptions) {
    if (name == option) return valueName;
  }
  return nullptr;
}

}  // namespace

AppOptions AppOptions::parse(const std::vector<std::string>& arguments) {
  AppOptions result;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (!argument.starts_with("--")) throw AppOptionsError("unexpected argument " + argument);
    // Only the first equals sign splits, so a value may hold more of them: "--name=a=b" gives the
    // value "a=b". Without one, substr takes the whole argument as the name.
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) value = argument.substr(equals + 1);

    // The whole argument is compared, so "--help=x" ends as an unknown option. Parsing goes on
    // after it, and a later bad argument still throws.
    if (argument == "--help") {
      result.helpAsked = true;
      continue;
    }
    const Option* option = nullptr;
    for (const Option& candidate : options()) {
      if (name == candidate.name) option = &candidate;
    }
    const char* folderValue = platformOptionValue(name);
    if (!option && !folderValue) throw AppOptionsError("unknown option " + name);
    const char* valueName = option ? option->valueName : folderValue;
    if (!value) {
      // The next option is no value: the one of this option was left out.
      if (at + 1 >= arguments.size() || arguments[at + 1].starts_with("--")) {
        throw AppOptionsError(name + " needs a value (" + valueName + ")");
      }
      // Moves past the value so that the loop does not read it as the next argument. A value that
      // itself starts with "--" can only be given in the "=" form.
      value = arguments[++at];
    }
    if (option) {
      option->take(result, name, *value);
    } else if (value->empty()) {
      // Wrapping "FILE" in a std::string compares the text, not the addresses of two literals.
      refuse(name, *value, "no " + std::string(folderValue == std::string("FILE") ? "file" : "folder") + " named");
    }
  }
  return result;
}

std::string AppOptions::usage() {
  std::string text =
      "usage: sanavista [--OPTION VALUE | --OPTION=VALUE]... [--help]\n"
      "\n"
      "The application without a display: it runs until SIGTERM or SIGINT. It logs in to the web service of\n"
      "--web-service, whose reply names the session server; the session server's CA is RootCertificate.crt in\n"
      "the data folder's \"Mobile\" (copied there from the resources when missing); web requests trust the CA\n"
      "file of --ca-file besides the system's roots.\n"
      "\n"
      "Options:\n";
  for (const Option& option : options()) {
    text += "  " + std::string(option.name) + " " + option.valueName + "\n      " + option.help + "\n";
  }
  // These lines are written by hand, not taken from kPlatformOptions: an option added there needs
  // its text here too.
  text +=
      "  --data-root DIR\n      the data folder's parent (default $VISIO_DATA_ROOT, $XDG_DATA_HOME or ~/.local/share)\n"
      "  --config-root DIR\n      the configuration folder (default $VISIO_CONFIG_ROOT, or sanavista in\n"
      "      $XDG_CONFIG_HOME or ~/.config)\n"
      "  --resources DIR\n      the bundle's resources (default $VISIO_RESOURCES, or \"resources\" beside the "
      "program)\n"
      "  --ca-file FILE\n      a PEM file of CAs that web requests trust (default $VISIO_CA_FILE)\n"
      "  --help\n      this text\n";
  return text;
}

// Each test asks whether the option was given, not what it holds, so a port of 0 is still passed
// on. The network status, screenshots, scenario, record and run name are not applied here and stay
// for the caller to read.
void AppOptions::apply() const {
  if (webServiceLoginAddress) settings::setWebServiceLoginAddress(*webServiceLoginAddress);
  if (connectivityCheck) settings::setConnectivityCheck(connectivityCheck->host, connectivityCheck->port);
  if (localMediaPort) visioClient().setLocalMediaPort(*localMediaPort);
  if (stunPort) visioClient().setStunPort(*stunPort);
  if (whiteboardPort) visioClient().setWhiteboardPort(*whiteboardPort);
  using platform::AudioDeviceControl;
  if (toneHertz) AudioDeviceControl::setInputSource(platform::AudioInputSource::beeps(*toneHertz, kToneAmplitude));
  if (recordAudio) AudioDeviceControl::setRecordingFile(*recordAudio);
}
