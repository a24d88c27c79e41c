/*
 * Provides stateless helpers for folders, texts, numbers, colours and themes, along with a little
 * process-wide state: the translation table behind a lock, and two atomics for the network kind
 * and the audio rate. Translations load on the first lookup and stay until they are cleared.
 * initLogs points the log at its folder, fills both atomics and prunes old log files, so code that
 * reads the atomics should run after it.
 */
#include "Helpers.h"

#include "AppSettings.h"
#include "AudioSession.h"
#include "BuildConstants.h"
#include "DataDirectory.h"
#include "DeviceInfo.h"
#include "FileOps.h"
#include "Image.h"
#include "ImageView.h"
#include "Md5.h"
#include "NavigationBar.h"
#include "Paths.h"
#include "TelephonySdk.h"
#include "UrlQueryCharacters.h"
#include "WholeTextMatch.h"
#include "ZenLog.h"
#include "ZenSocket.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

namespace fs = std::filesystem;

// Log files kept by initLogs.
constexpr size_t kKeptLogFiles = 10;

// Both values are atomics because they can be read and set without a lock; until initLogs or a
// setter runs they are false and 0.
std::atomic<bool> ipv6OnlyNetwork{false};
std::atomic<uint32_t> audioSampleRate{0};

// Loads and lookups share the lock, so that a lookup never reads the table while another thread fills it.
struct TranslationTable {
  std::mutex lock;
  std::map<std::string, std::string> texts;
};

// Built on first use, which the language makes thread-safe, so the table is ready whatever the
// order of static initialisation.
TranslationTable& translations() {
  static TranslationTable table;
  return table;
}

// The search resumes after the inserted text, so a replacement that contains the pattern cannot
// loop. The pattern must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The caller holds the table's lock.
bool loadTranslationsLocked(const fs::path& path, std::map<std::string, std::string>& texts) {
  std::ifstream file(path, std::ios::binary);
  // A missing file is not logged; loadTranslationChainLocked uses the answer to move on to the
  // next language.
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    auto entry = parseTranslationLine(line);
    if (!entry) {
      // A line that does not parse, a blank one included, is logged and skipped, and the rest of
      // the file still loads.
      ZENLOG(ZEN_LOG_ERROR, "Unable to parse line %s", line.c_str());
      continue;
    }
    // A later entry replaces an earlier one with the same key, which is why the order of the files
    // matters.
    texts[std::move(entry->first)] = std::move(entry->second);
  }
  return true;
}

// The base files, then the pair of the first preferred language that has them; English is the base itself.
void loadTranslationChainLocked(std::map<std::string, std::string>& texts) {
  const fs::path folder = platform::resourcesDirectory() / "translations";
  const std::string product = build::kLowerCaseProductName;
  loadTranslationsLocked(folder / "common.txt", texts);
  if (!product.empty()) loadTranslationsLocked(folder / (product + ".txt"), texts);

  const std::vector<std::string> languages = platform::DeviceInfo::preferredLanguages();
  for (const std::string& language : languages) ZENLOG(ZEN_LOG_INFO, "Language: %s", language.c_str());
  // Languages are tried in order of preference. With "de-DE", "en-US", "fr-FR" and no German file,
  // the loop stops at English and keeps the base texts; French is not reached.
  for (const std::string& language : languages) {
    // "fr-FR" becomes "fr"; a code without a hyphen is taken whole.
    const std::string code = language.substr(0, language.find('-'));
    if (code == "en") break;
    if (!loadTranslationsLocked(folder / ("common_" + code + ".txt"), texts)) continue;
    // Loaded after the common file of the language, so the product's own wording wins.
    if (!product.empty()) loadTranslationsLocked(folder / (product + "_" + code + ".txt"), texts);
    break;
  }
}

// The views point at string literals, which live as long as the program, so the table copies no
// text.
const std::unordered_map<std::string_view, std::string_view>& deviceModels() {
  static const std::unordered_map<std::string_view, std::string_view> models = {
      {"iPhone1,1", "iPhone 1G"},
      {"iPhone1,2", "iPhone 3G"},
      {"iPhone2,1", "iPhone 3GS"},
      {"iPhone3,1", "iPhone 4"},
      {"iPhone3,3", "Verizon iPhone 4"},
      {"iPhone4,1", "iPhone 4S"},
      {"iPhone5,1", "iPhone 5 (GSM)"},
      {"iPhone5,2", "iPhone 5 (CDMA)"},
      {"iPhone5,3", "iPhone 5C (GSM)"},
      {"iPhone5,4", "iPhone 5C (GSM+CDMA)"},
      {"iPhone6,1", "iPhone 5S (GSM)"},
      {"iPhone6,2", "iPhone 5S (GSM+CDMA)"},
      {"iPhone7,1", "iPhone 6 Plus"},
      {"iPhone7,2", "iPhone 6"},
      {"iPhone8,1", "iPhone 6S"},
      {"iPhone8,2", "iPhone 6S Plus"},
      {"iPhone8,4", "iPhone SE"},
      {"iPhone9,1", "iPhone 7"},
      {"iPhone9,3", "iPhone 7"},
      {"iPhone9,2", "iPhone 7 Plus"},
      {"iPhone9,4", "iPhone 7 Plus"},
      {"iPhone10,1", "iPhone 8"},
      {"iPhone10,4", "iPhone 8"},
      {"iPhone10,2", "iPhone 8 Plus"},
      {"iPhone10,5", "iPhone 8 Plus"},
      {"iPhone10,3", "iPhone X"},
      {"iPhone10,6", "iPhone X"},
      {"iPod1,1", "iPod Touch 1G"},
      {"iPod2,1", "iPod Touch 2G"},
      {"iPod3,1", "iPod Touch 3G"},
      {"iPod4,1", "iPod Touch 4G"},
      {"iPod5,1", "iPod Touch 5G"},
      {"iPod7,1", "iPod Touch 6G"},
      {"iPad1,1", "iPad"},
      {"iPad2,1", "iPad 2 (WiFi)"},
      {"iPad2,4", "iPad 2 (WiFi)"},
      {"iPad2,2", "iPad 2 (GSM)"},
      {"iPad2,3", "iPad 2 (CDMA)"},
      {"iPad2,5", "iPad Mini 1 (WiFi)"},
      {"iPad2,6", "iPad Mini 1 (GSM)"},
      {"iPad2,7", "iPad Mini 1 (GSM+CDMA)"},
      {"iPad3,1", "iPad 3 (WiFi)"},
      {"iPad3,2", "iPad 3 (GSM+CDMA)"},
      {"iPad3,3", "iPad 3 (GSM)"},
      {"iPad3,4", "iPad 4 (Wifi)"},
      {"iPad3,5", "iPad 4 (GSM)"},
      {"iPad3,6", "iPad 4 (GSM+CDMA)"},
      {"iPad4,1", "iPad Air 1 (WiFi)"},
      {"iPad4,2", "iPad Air 1 (Cellular)"},
      {"iPad4,3", "iPad Air 1 (China)"},
      {"iPad4,4", "iPad Mini 2 (WiFi)"},
      {"iPad4,5", "iPad Mini 2 (Cellular)"},
      {"iPad4,6", "iPad Mini 2 (China)"},
      {"iPad4,7", "iPad Mini 3 (WiFi)"},
      {"iPad4,8", "iPad Mini 3 (Cellular)"},
      {"iPad4,9", "iPad Mini 3 (China)"},
      {"iPad5,1", "iPad Mini 4 (WiFi)"},
      {"iPad5,2", "iPad Mini 4 (Cellular)"},
      {"iPad5,3", "iPad Air 2 (WiFi)"},
      {"iPad5,4", "iPad Air 2 (Cellular)"},
      {"iPad6,7", "iPad Pro (WiFi)"},
      {"iPad6,8", "iPad Pro (Cellular)"},
      {"iPad6,11", "iPad (5th generation)"},
      {"iPad6,12", "iPad (5th generation)"},
      {"iPad7,1", "iPad Pro (12.9-inch, 2nd generation)"},
      {"iPad7,2", "iPad Pro (12.9-inch, 2nd generation)"},
      {"iPad7,3", "iPad Pro (10.5-inch)"},
      {"iPad7,4", "iPad Pro (10.5-inch)"},
      {"i386", "Simulator (i386)"},
      {"x86_64", "Simulator (x86_64)"},
      {"AppleTV2,1", "Apple TV 2G"},
      {"AppleTV3,1", "Apple TV 3G"},
      {"AppleTV3,2", "Apple TV 3G (2013)"},
      {"AppleTV5,3", "Apple TV 4G"},
      {"Watch1,1", "Apple Watch"},
      {"Watch1,2", "Apple Watch"},
  };
  return models;
}

void pruneLogFiles() {
  const auto files = listLogFiles();
  // The early return also protects the unsigned subtraction below, which would wrap round for
  // fewer files than are kept.
  if (!files || files->size() <= kKeptLogFiles) return;
  // Removes from the front and so relies on the list being ordered from oldest to newest: of 13
  // files the first 3 go.
  for (size_t at = 0; at < files->size() - kKeptLogFiles; ++at) platform::fileops::removeItem((*files)[at]);
}

}  // namespace

std::string getMobileFolder() { return (fs::path(platform::applicationSupportDirectory()) / "Mobile").string(); }

std::string getLogsFolder() { return (fs::path(getMobileFolder()) / "logs").string(); }

std::string getPhotosFolder() { return (fs::path(getMobileFolder()) / "photos").string(); }

std::string getBatchFolder() { return (fs::path(getMobileFolder()) / "batch").string(); }

// Reads a line such as "ok" = "Say \"hi\""; into the key ok and the text Say "hi". The key ends at
// the second quote of the line and so cannot contain one. The text runs to the last quote, so
// escaped quotes stay inside it and whatever follows is ignored.
std::optional<std::pair<std::string, std::string>> parseTranslationLine(const std::string& line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  const size_t keyEnd = line.find('"', 1);
  if (keyEnd == std::string::npos) return std::nullopt;
  const size_t equals = line.find('=', keyEnd + 1);
  if (equals == std::string::npos) return std::nullopt;
  const size_t textQuote = line.find('"', equals + 1);
  const size_t lastQuote = line.rfind('"');
  // A single quote after the equals sign is refused because both searches find the same one; an
  // empty pair of quotes passes and gives an empty text.
  if (textQuote == std::string::npos || lastQuote <= textQuote) return std::nullopt;

  std::string text = line.substr(textQuote + 1, lastQuote - textQuote - 1);
  replaceAll(text, "\\n", "\n");
  replaceAll(text, "\\t", "\t");
  replaceAll(text, "\\\"", "\"");
  return std::make_pair(line.substr(1, keyEnd - 1), std::move(text));
}

// Adds to the table and overrides equal keys. If this fills an empty table, later lookups no
// longer load the standard files, since they do so only when the table is empty.
bool loadTranslations(const std::string& path) {
  TranslationTable& table = translations();
  std::lock_guard guard(table.lock);
  return loadTranslationsLocked(path, table.texts);
}

// A missing key gives "[key] not found", so the gap shows on the screen instead of an empty label.
std::string loadAllTranslations(const std::string& key) {
  TranslationTable& table = translations();
  std::lock_guard guard(table.lock);
  // If nothing could be loaded the table stays empty, and the next lookup tries the files again.
  if (table.texts.empty()) loadTranslationChainLocked(table.texts);
  const auto found = table.texts.find(key);
  if (found == table.texts.end()) return "[" + key + "] not found";
  return found->second;
}

// A null key is looked up as an empty one, because building a std::string from null is undefined.
std::string translate(const char* key) { return loadAllTranslations(key ? key : ""); }

// The next lookup loads the files again, and with them any change in the preferred languages.
void clearTranslations() {
  TranslationTable& table = translations();
  std::lock_guard guard(table.lock);
  table.texts.clear();
}

// An identifier missing from the table is returned unchanged, so newer devices still show
// something useful.
std::string getDeviceModelName(const std::string& machine) {
  const auto found = deviceModels().find(machine);
  return found == deviceModels().end() ? machine : std::string(found->second);
}

bool initLogs() {
  const std::string logsFolder = getLogsFolder();
  // The folder is set before the first message, so that the lines below are written there.
  ZenLog::setDirectory(logsFolder);
  ZENLOG(ZEN_LOG_INFO, "Writting logs in %s", logsFolder.c_str());
  ZENLOG(ZEN_LOG_INFO, "Loading ARM64 library");
  ZENLOG(ZEN_LOG_INFO, "64bits system: %s", "yes");

  ZenSocket::checkHostCompatibility(settings::connectivityCheckHost(), settings::connectivityCheckPort());
  // With neither protocol available the flag is false: it means that IPv6 works and IPv4 does not.
  setIPv6OnlyNetwork(ZenSocket::isIPv6Available() && !ZenSocket::isIPv4Available());

  ZENLOG(ZEN_LOG_INFO, "Package: %s %s (%s)", platform::bundleIdentifier().c_str(), build::kVersion, build::kBuildDate);
  ZENLOG(ZEN_LOG_INFO, "Twilio: %s", platform::TelephonyDevice::version().c_str());
  using platform::DeviceInfo;
  ZENLOG(ZEN_LOG_INFO, "Device: %s (%s)", DeviceInfo::hostName().c_str(),
         getDeviceModelName(DeviceInfo::machine()).c_str());
  ZENLOG(ZEN_LOG_INFO, "OS: %s %s", DeviceInfo::systemName().c_str(), DeviceInfo::systemVersion().c_str());
  // The cast drops the fraction, so a level of 0.756 is logged as 75%.
  ZENLOG(ZEN_LOG_INFO, "Battery level: %d%%", static_cast<int>(DeviceInfo::current().batteryLevel() * 100));

  // The voice-processing unit runs wide-band hardware at 48000 Hz.
  const auto hardwareRate = static_cast<uint32_t>(platform::AudioSession::shared().sampleRate());
  // Only 16000 is replaced; a rate such as 44100 is kept as reported.
  setAudioSampleRate(hardwareRate == 16000 ? 48000 : hardwareRate);
  ZENLOG(ZEN_LOG_INFO, "Hardware sample rate: %u Hz forcing it to %u Hz", hardwareRate, getAudioSampleRate());

  if (std::getenv("NSZombieEnabled") || std::getenv("NSAutoreleaseFreedObjectCheckEnabled")) {
    ZENLOG(ZEN_LOG_WARNING, "Warning: NSZombieEnabled/NSAutoreleaseFreedObjectCheckEnabled enabled!");
  }
  pruneLogFiles();
  return true;
}

bool isIPv6OnlyNetwork() { return ipv6OnlyNetwork; }

void setIPv6OnlyNetwork(bool ipv6Only) { ipv6OnlyNetwork = ipv6Only; }

uint32_t getAudioSampleRate() { return audioSampleRate; }

void setAudioSampleRate(uint32_t hertz) { audioSampleRate = hertz; }

std::string getUserAgent() {
  using platform::DeviceInfo;
  return std::string(build::kUserAgentProduct) + "/" + build::kVersion + " (iPhone; U; " + DeviceInfo::systemName() +
         " " + DeviceInfo::systemVersion() + "; " + DeviceInfo::hostName() + ")";
}

// A missing folder and an empty one both give nothing, so a returned list has at least one entry;
// getNewestLogFile relies on that when it takes the last.
std::optional<std::vector<std::string>> listLogFiles() {
  const fs::path folder = getLogsFolder();
  auto names = platform::fileops::listFolder(folder);
  if (!names || names->empty()) return std::nullopt;
  std::vector<std::string> paths;
  for (const std::string& name : *names) paths.push_back((folder / name).string());
  return paths;
}

// Relies on the same oldest-to-newest order as pruneLogFiles.
std::optional<std::string> getNewestLogFile() {
  auto files = listLogFiles();
  if (!files) return std::nullopt;
  return files->back();
}

std::optional<std::string> getNewestLogText() {
  const auto newest = getNewestLogFile();
  if (!newest) return std::nullopt;
  return platform::fileops::readFile(*newest);
}

std::string getTimeMillisString() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // Widened before the multiplication, so the product cannot overflow a 32-bit time. 1500000000 s
  // and 123456 µs give 1500000000123, all digits as BatchRequests::isBatchName demands.
  const auto milliseconds =
      static_cast<unsigned long long>(now.tv_sec) * 1000 + static_cast<unsigned long long>(now.tv_usec) / 1000;
  return std::to_string(milliseconds);
}

std::string md5Hex(std::span<const uint8_t> data) {
  return platform::md5Hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// 0 stands for an empty file as well as for one whose size cannot be read, so it does not tell
// whether the file exists.
uint64_t getFileSize(const std::string& path) { return platform::fileops::fileSize(path).value_or(0); }

// 0 stands for an unknown time, which cannot be told from the epoch itself.
int64_t getFileModificationTime(const std::string& path) {
  return platform::fileops::modificationTime(path).value_or(0);
}

// Accepts +33 or 0 followed by nine digits, or else + or 00 followed by 3 to 20 digits.
// "0612345678" passes the first pattern and "0033612345678" the second, while "0612" passes
// neither. Spaces and dots are not accepted, so they have to be removed beforehand.
bool isValidPhoneNumber(const std::string& number) {
  return platform::matchesWholeText(R"(^(\+33|0)([0-9]{9})$)", number) ||
         platform::matchesWholeText(R"(^(\+|00)([0-9]{3,20})$)", number);
}

std::string normalizePhoneNumber(const std::string& number, bool toInternational) {
  if (!toInternational) {
    for (const char* prefix : {"+31", "+32", "+33", "+34"}) {
      // Each listed prefix is three characters long, hence the 3: "+33612345678" becomes
      // "0612345678". Numbers with other prefixes are returned unchanged.
      if (number.starts_with(prefix)) return "0" + number.substr(3);
    }
    return number;
  }
  const std::string prefix = build::kInternationalDiallingPrefix;
  // Only a ten-character number with a leading 0 is converted. With the prefix "+33", "0612345678"
  // becomes "+33612345678", while "0033612345678" has 13 characters and stays as it is.
  if (number.starts_with('0') && number.size() == 10 && !prefix.empty()) return prefix + number.substr(1);
  return number;
}

// Works byte by byte, so "a+b&c" becomes "a%2Bb%26c". The percent sign is escaped too, so text
// that is already encoded must not be passed again: "%20" would become "%2520".
std::string urlEncode(const std::string& text) {
  constexpr std::string_view kReserved = "!*'();:@&=+$,/?%#[]";
  std::string encoded;
  for (const char character : text) {
    if (platform::isUrlQueryCharacter(character) && kReserved.find(character) == std::string_view::npos) {
      encoded += character;
      continue;
    }
    // Four characters hold the percent sign, two digits and the terminator. The unsigned cast
    // below keeps the value to two digits; a negative char would be widened to eight.
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(character));
    encoded += escape;
  }
  return encoded;
}

// The pattern lists lower-case letters only, and asks for at least one dot after the "@".
bool isValidEmail(const std::string& address) {
  return platform::matchesWholeText(R"(^([0-9a-z_\.-]+@[0-9a-z_\.-]+\.[0-9a-z]+)$)", address);
}

// Four capital letters and a check letter, which is the sum of their positions from A = 0, modulo
// 26. "ABCD" sums to 6, so "ABCDG" is valid; "ZZZZ" sums to 100, which leaves 22, so its check
// letter is W.
bool isValidPatientCode(const std::string& code) {
  if (code.size() != 5) return false;
  int sum = 0;
  for (size_t at = 0; at < 4; ++at) {
    if (code[at] < 'A' || code[at] > 'Z') return false;
    sum += code[at] - 'A';
  }
  return code[4] == 'A' + sum % 26;
}

// Text shorter than four characters gives nothing. "#FF8000" gives red 1, green 128/255 and blue
// 0, always opaque. Only the lowest 24 bits count, so with eight digits the first two are ignored.
std::optional<ui::Color> colorFromHex(const std::string& text) {
  if (text.size() < 4) return std::nullopt;
  // Hexadecimal digits up to the first other character; an overflow saturates.
  uint32_t value = 0;
  for (size_t at = text.front() == '#' ? 1 : 0; at < text.size(); ++at) {
    const char character = text[at];
    uint32_t digit;
    if (character >= '0' && character <= '9') {
      digit = static_cast<uint32_t>(character - '0');
    } else if (character >= 'a' && character <= 'f') {
      digit = static_cast<uint32_t>(character - 'a' + 10);
    } else if (character >= 'A' && character <= 'F') {
      digit = static_cast<uint32_t>(character - 'A' + 10);
    } else {
      break;
    }
    // Above 0x0FFFFFFF another shift would lose the top digit, so the value sticks at its maximum,
    // which reads as white. Eight digits still fit; a ninth after a non-zero first digit
    // saturates.
    value = value > (UINT32_MAX >> 4) ? UINT32_MAX : (value << 4) | digit;
  }
  return ui::Color{((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0, 1};
}

bool loadLocalizedLogo(ui::ImageView* view) {
  if (!view) return false;
  // front needs a non-empty list of languages. The whole tag names the folder, for example
  // "fr-FR.lproj", unlike the translation files, which use the part before the hyphen.
  const std::string language = platform::DeviceInfo::preferredLanguages().front();
  const auto path = platform::pathForResource("logo", "png", language + ".lproj");
  if (!path) return false;
  ui::ImagePtr logo = ui::Image::fromFile(path->string());
  // On every failure the view keeps the image it had, and the false result tells the caller so.
  if (!logo) return false;
  view->setImage(std::move(logo));
  return true;
}

void applyThemeToBar(ui::NavigationBar* bar) {
  if (bar) bar->setBarStyle(ui::NavigationBar::Style::kBlack);
}

void applyThemeBackground(ui::View* view) {
  if (!view) return;
  // Text that colorFromHex refuses leaves the view's own background in place.
  if (const auto color = colorFromHex(build::kThemeColor)) view->setBackgroundColor(*color);
}

void applyThemeToLabel(ui::Label*) {}

void applyThemeToButton(ui::Button*, bool) {}

void applyThemeToTextView(ui::TextView*) {}

void applyThemeToKeyboard(ui::TextField*) {}
