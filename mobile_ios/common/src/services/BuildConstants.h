#pragma once

#include <cstdint>

// Texts fixed when the application is built.
namespace build {

inline constexpr char kDisplayName[] = "Sanavista";
inline constexpr char kUserAgentProduct[] = "Sanavista";
// Names the translation files and the main screen's log folder.
inline constexpr char kLowerCaseProductName[] = "sanavista";
inline constexpr char kVersion[] = "1.7.1490";
inline constexpr char kBuildDate[] = "2019-07-18 12:54:37";
inline constexpr char kBuildLabel[] = "Linux desktop build";
inline constexpr char kMakerName[] = "Zentavia";
inline constexpr char kMakerWebSite[] = "https://www.zentavia.example";
inline constexpr char kCopyrightYears[] = "2012-2019";
// A "#RRGGBB" background for the screens; empty leaves their own colours.
inline constexpr char kThemeColor[] = "";
// Put before a national number, without its leading 0, to make it international; empty leaves numbers as they are.
inline constexpr char kInternationalDiallingPrefix[] = "";

// Defaults of the settings (AppSettings.h).
inline constexpr char kWebServiceLoginAddress[] = "https://ws.zentavia.example/login.php";
inline constexpr char kConnectivityCheckHost[] = "sessions.zentavia.example";
inline constexpr uint16_t kConnectivityCheckPort = 80;

}  // namespace build
