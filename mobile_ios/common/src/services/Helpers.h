#pragma once

#include "Color.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class Button;
class ImageView;
class Label;
class NavigationBar;
class TextField;
class TextView;
class View;
}  // namespace ui

// Helpers that the application's services and screens share.

// Folders of the data folder; none of them is created here.
// "Mobile" in the application-support folder.
std::string getMobileFolder();
std::string getLogsFolder();
std::string getPhotosFolder();
std::string getBatchFolder();

// Translations. The table is loaded from the bundle's "translations" folder at the first lookup: "common.txt", the
// product's file, then the pair of files of the first preferred language that has them (none for English). A
// load that found nothing runs again at the next lookup.
// The key's text, or "[<key>] not found".
std::string loadAllTranslations(const std::string& key);
std::string translate(const char* key);
// Adds the file's entries to the table, replacing texts of the same keys; false when it cannot be opened. Lines
// that do not parse are logged and skipped.
bool loadTranslations(const std::string& path);
// One line of a translation file ('"KEY" = "text"') as its key and its text with \n, \t and \" turned into the
// characters; none when the line does not parse.
std::optional<std::pair<std::string, std::string>> parseTranslationLine(const std::string& line);
// Empties the table; the next lookup loads the files again.
void clearTranslations();

// Points the logger at the logs folder, writes the start-up report, tests whether the network is IPv6-only,
// reads the hardware's audio sample rate and keeps the 10 newest log files. Returns true.
bool initLogs();
// The model's name of a machine identifier ("iPhone7,2" gives "iPhone 6"), or the identifier itself.
std::string getDeviceModelName(const std::string& machine);

// Set by initLogs; tests may set them directly.
bool isIPv6OnlyNetwork();
void setIPv6OnlyNetwork(bool ipv6Only);
uint32_t getAudioSampleRate();
void setAudioSampleRate(uint32_t hertz);

// "<product>/<version> (iPhone; U; <system> <version>; <device name>)".
std::string getUserAgent();

// The log files, oldest first (their names carry their creation time); none when the folder is empty or unreadable.
std::optional<std::vector<std::string>> listLogFiles();
std::optional<std::string> getNewestLogFile();
std::optional<std::string> getNewestLogText();

// Milliseconds since 1970, in decimal.
std::string getTimeMillisString();
// 32 lower-case hexadecimal digits.
std::string md5Hex(std::span<const uint8_t> data);
// 0 when the file cannot be examined.
uint64_t getFileSize(const std::string& path);
// Seconds since 1970; 0 when the file cannot be examined.
int64_t getFileModificationTime(const std::string& path);

bool isValidPhoneNumber(const std::string& number);
// To the national form (toInternational false) or the international one.
std::string normalizePhoneNumber(const std::string& number, bool toInternational);
// Percent-encodes every byte but letters, digits and "-._~".
std::string urlEncode(const std::string& text);
bool isValidEmail(const std::string& address);
// Four capital letters and a check letter: 'A' plus the sum of the four letters' places after 'A', modulo 26.
bool isValidPatientCode(const std::string& code);
// "#RRGGBB" (the "#" is optional); none for a text of fewer than 4 characters.
std::optional<ui::Color> colorFromHex(const std::string& text);
// Shows "<first preferred language>.lproj/logo.png" of the bundle in the view; false when there is none.
bool loadLocalizedLogo(ui::ImageView* view);

// The theme, applied by the screens to their views; this build has none, so bars are black and the rest stays.
void applyThemeToBar(ui::NavigationBar* bar);
void applyThemeBackground(ui::View* view);
void applyThemeToLabel(ui::Label* label);
// primary: whether the button is the screen's main one.
void applyThemeToButton(ui::Button* button, bool primary);
void applyThemeToTextView(ui::TextView* textView);
void applyThemeToKeyboard(ui::TextField* textField);
