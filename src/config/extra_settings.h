// KORVEX.INI in MainDir: values the settings dialog does not edit, such as
// the maker's web and download addresses. Plain text, one "Key=Value" per
// line, '#' starts a comment line; keys ignore letter case, keys and values
// are trimmed. A missing file or key gives the default.
//
// Keys in use (defaults in kDefault*):
//   WebSiteAddress, SupportAddress, DonateAddress  -- pages opened from the menus
//   UpdateWebRoot       -- root of the update service, ending with "/"
//   UpdateDownloadRoot  -- root of the download server, ending with "/"; a user
//                          name and password, when the server needs them, belong
//                          in this file, never in the program.
#pragma once

#include <string>
#include <string_view>

namespace kx {

inline constexpr const char* kExtraSettingsFile = "KORVEX.INI";
inline constexpr const char* kDefaultWebSiteAddress = "https://www.bramblewood-bbs.example/";
inline constexpr const char* kDefaultSupportAddress = "https://www.bramblewood-bbs.example/support/";
inline constexpr const char* kDefaultDonateAddress = "https://www.bramblewood-bbs.example/donate/";
inline constexpr const char* kDefaultUpdateWebRoot = "https://www.bramblewood-bbs.example/";
inline constexpr const char* kDefaultUpdateDownloadRoot = "ftp://ftp.bramblewood-bbs.example/";

// The value of `key` in mainDir/KORVEX.INI, or defaultValue.
std::string ReadExtraSetting(std::string_view mainDir, std::string_view key,
                             std::string_view defaultValue);

}  // namespace kx
