// KORVEX.INI in MainDir: settings beyond the five of KORVEX.CFG.
//
//   WebSiteAddress=https://www.example.net/   ; keys before any section
//
//   [Network]
//   CodePage=CP437
//   FloodBurst=5
//   FloodInterval=1000
//
//   [Server irc.example.net]
//   TLS=yes
//   TLSFingerprint=AB:CD:...
//   SASLUser=name
//   SASLPassword=secret
//   Charset=UTF-8
//
// The file is text, one item per line (CR LF or LF):
// - "[Name]" starts a section. Keys before the first section are the
//   maker's addresses below. "[Network]" holds the gateway's network
//   settings; "[Server <host>]" those of one server, the host matched like
//   the server list (trimmed, letter case ignored). A repeated section
//   continues the first one (a key given twice: the later value counts).
// - "Key=Value": keys ignore letter case; keys and values are trimmed
//   (blanks and tabs).
// - A line whose first non-blank character is ';' or '#' is a comment.
//   After a value, a ';' or '#' that follows a blank or tab starts a
//   comment too ("FloodBurst=5   ; lines at once"); a ';' or '#' inside a
//   word stays part of the value ("https://x/#top").
// - A value in double quotes is taken as written, comment characters and
//   blanks included; "" inside stands for one '"' ("SASLPassword="a ;b""""
//   is a ;b"). Saving quotes the values that need it.
// - Unknown keys, unknown sections, lines that are none of the above and
//   invalid values give one warning each (the value's default is used);
//   LoadExtraSettings returns them and ReloadExtraSettings writes them to
//   the event log and the activity window (a file that cannot be read as an
//   "Error: " line, with the reason). A warning never shows a value of SASLUser or
//   SASLPassword, nor the text of a line that is not understood.
//
// Maker's addresses (defaults in kDefault*):
//   WebSiteAddress, SupportAddress, DonateAddress, HomePageAddress,
//   SupportPageAddress, DocsAddress -- pages opened from the menus
//   UpdateWebRoot       -- root of the update service, ending with "/"
//   UpdateDownloadRoot  -- root of the download server, ending with "/"; a user
//                          name and password, when the server needs them, belong
//                          in this file, never in the program.
//   UpdaterDownloadAddress -- where the update utility itself is fetched
//
// [Network], defaults in NetworkSettings:
//   CodePage       CP437, CP850, CP1252, ISO-8859-1 or None: the BBS's code
//                  page (None: bytes pass between doors and servers unchanged)
//   FloodBurst     0..1000 lines sent at once before pacing starts (0: no pacing)
//   FloodInterval  1..60000 milliseconds per line after the burst
//   PingIdleSeconds    1..3600: no data from the server for this long -> PING
//                      (default 120)
//   PingTimeoutSeconds 1..3600: no answer to that PING within this -> the
//                      session ends (default 60)
//
// [Server <host>], defaults in ServerSettings:
//   TLS            yes/no (also true/false, on/off, 1/0); not given: TLS on
//                  port 6697, and for a host with a pin or SASL credentials
//                  (see UseTls)
//   TLSFingerprint SHA-256 of the server's certificate, 64 hex digits with or
//                  without colons (or blanks); pins the certificate
//   SASLUser, SASLPassword  SASL PLAIN account, sent as written (UTF-8)
//   Charset        the server's character set, any iconv knows that keeps
//                  ASCII as ASCII (default UTF-8)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/network_settings.h"
#include "util/charset.h"

namespace kx {

struct Gateway;

inline constexpr const char* kExtraSettingsFile = "KORVEX.INI";
inline constexpr const char* kDefaultWebSiteAddress = "https://www.bramblewood-bbs.example/";
inline constexpr const char* kDefaultSupportAddress = "https://www.bramblewood-bbs.example/support/";
inline constexpr const char* kDefaultDonateAddress = "https://www.bramblewood-bbs.example/donate/";
inline constexpr const char* kDefaultUpdateWebRoot = "https://www.bramblewood-bbs.example/";
// https: browsers no longer open ftp addresses, and nothing travels in clear.
inline constexpr const char* kDefaultUpdateDownloadRoot = "https://ftp.bramblewood-bbs.example/";

inline constexpr int kMaxFloodBurst = 1000;
inline constexpr int kMinFloodIntervalMs = 1;
inline constexpr int kMaxFloodIntervalMs = 60000;
inline constexpr int kMinPingSeconds = 1;
inline constexpr int kMaxPingSeconds = 3600;

// Whether a connection uses TLS: a port line starting with "+" always does,
// and so does a host with a pinned certificate; otherwise the host's TLS
// setting when it has one; otherwise a host with SASL credentials (they are
// never sent in clear unless TLS=no says so); else port 6697 does.
bool UseTls(const ServerSettings& server, int port, bool plusPort);
// Why a connection uses TLS although neither its port nor a TLS=yes asked
// for it (the pin, the SASL credentials); "" when it does not.
std::string TlsImpliedBy(const ServerSettings& server, int port, bool plusPort);

// A certificate fingerprint as 64 upper-case hex digits: colons, blanks and
// tabs between the digits are dropped, letter case ignored. "" stays "";
// anything that is not 32 bytes of hex gives nullopt.
std::optional<std::string> NormalizeFingerprint(std::string_view text);

// Parses the text of KORVEX.INI; each problem adds one line to `warnings`
// (may be null).
ExtraSettings ParseExtraSettings(std::string_view text, std::vector<std::string>* warnings);
// Reads mainDir/KORVEX.INI: a missing file gives the defaults without a
// warning, an unreadable one the defaults with one.
ExtraSettings LoadExtraSettings(std::string_view mainDir, std::vector<std::string>* warnings);
// Loads g.extra from g.host.mainDir and writes each warning to the event log
// (TryWriteEventLog: a failing event log is reported once, not thrown). Run
// by LoadConfiguration, so at start-up and after the settings dialog's OK;
// the windows run it after the one-server dialog's OK.
// When any section holds a SASLPassword or Password the process is made non-dumpable
// (PR_SET_DUMPABLE 0) for the rest of its life.
void ReloadExtraSettings(Gateway& g);
// Whether any host section holds a SASLPassword or a Password.
bool HoldsSaslPassword(const ExtraSettings& extra);

// The value of `key` among the keys before the first section of
// mainDir/KORVEX.INI, or defaultValue.
std::string ReadExtraSetting(std::string_view mainDir, std::string_view key,
                             std::string_view defaultValue);

// The text with the [Network] keys set to `n` (CodePage, FloodBurst and
// FloodInterval written; the ping keys are left as the file has them). The
// other lines, comments and sections stay as they are; a key line that
// exists is rewritten in place (keeping its comment), a missing key is added
// to the section, a missing section is added at the end.
std::string WithNetworkSettings(std::string_view text, const NetworkSettings& n);
// The same for the host's section: TLS, TLSFingerprint, SASLUser,
// SASLPassword and Password; a key at its default (TLS not set, the others empty) is
// removed. Charset is left as the file has it. No section is added when all
// five are at their defaults. The section header of a new section uses the
// host trimmed and lower-cased, as the server list stores it.
std::string WithServerSettings(std::string_view text, std::string_view host, const ServerSettings& s);

// Read-modify-write of mainDir/KORVEX.INI through the two functions above.
// The file is replaced whole (a new file is readable by its owner only; an
// existing one keeps its permissions). Throw std::runtime_error on failure.
void SaveNetworkSettings(std::string_view mainDir, const NetworkSettings& n);
void SaveServerSettings(std::string_view mainDir, std::string_view host, const ServerSettings& s);

}  // namespace kx
