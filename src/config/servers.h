// IRC-S.CFG in MainDir: one IRC server per line, "host port flags password",
// fields separated by single spaces, lines ended by CR LF.
//   flags: 1 "Disable Profanity Filter", 2 "Enable Busy-Bot",
//          4 "Enable Welcome-Bot", 8 "Enable AutoOp-Bot".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gateway.h"

namespace kx {

// At most this many lines are loaded into the editor's list.
inline constexpr size_t kMaxServerLines = 101;
inline constexpr const char* kNewServerLine = "newserver 6667 0";

// The editor's reading of one line.
struct IrcServerEntry {
    std::string host;  // field 1, trimmed
    std::string port;  // numeric value of field 2 in the plain number form
    int32_t flags = 0; // numeric value of field 3
};

// The four switches of the one-server dialog.
struct ServerSwitches {
    bool profanity = false;   // serverprofanity   (1)
    bool busyBot = false;     // serverbusybot     (2)
    bool welcomeBot = false;  // serverwelcomebot  (4)
    bool autoOpBot = false;   // serverautoopbot   (8)
    bool operator==(const ServerSwitches&) const = default;
};

// Trimmed main directory + "/IRC-S.CFG".
std::string IrcServerFilePath(std::string_view mainDir);
// IRC-S.CFG may hold server passwords: created readable for the gateway's
// account and its group only.
inline constexpr unsigned kServerFileMode = 0640;
// The non-blank lines of the file, unchanged, at most kMaxServerLines; a
// missing file gives an empty list. Lines end at CR LF, CR or LF.
std::vector<std::string> LoadIrcServers(std::string_view mainDir);
// Replaces the file: every non-blank line of `lines` in order, each followed
// by CR LF; then the non-blank lines the file held after its 101st
// (the ones LoadIrcServers did not list), unchanged. Throws
// std::runtime_error on failure.
void SaveIrcServers(std::string_view mainDir, const std::vector<std::string>& lines);
// Runs of spaces collapsed, trimmed, split into host, port and the rest.
IrcServerEntry ParseIrcServerLine(std::string_view line);
// 8, 4, 2, 1 taken off in turn: 16 and more turn all on, negatives all off.
ServerSwitches DecodeServerFlags(int32_t flags);
int32_t EncodeServerFlags(const ServerSwitches& s);
// host trimmed and lower-cased ("unknown" when empty), port trimmed ("0" when
// empty), flags:  FormatIrcServerLine("", "", {}) == "unknown 0 0".
std::string FormatIrcServerLine(std::string_view host, std::string_view port,
                                const ServerSwitches& switches);
// The password of a line: what follows the host, port and flags words
// (each run of spaces a separator), trimmed; "" when there is none.
std::string ServerLinePassword(std::string_view line);
// The line the one-server dialog writes in place of `oldLine`: the new three
// fields, plus the old line's password (if any) after one space.
std::string RewriteIrcServerLine(std::string_view oldLine, std::string_view host,
                                 std::string_view port, const ServerSwitches& switches);
// The gateway's lookup of the server password for a session to `host`.
// Each line is split at single spaces into four fields; field 1 is compared
// with `host` (trimmed, letter case ignored) and field 4, trimmed, is the
// password. The first line of the host gives it; the port is not compared
// (servers that ask every client for the password on several ports rely on
// that). It is held back only where sending it would be a downgrade: the
// host is marked for TLS (`hostMarkedTls`, KORVEX.INI's TLS=yes) or its line
// names the TLS port (6697, or a port written "+port"), and this connection
// (`tls`) is plain. "" when none matches or the file is missing.
struct ServerPassword {
    std::string password;  // to send as PASS; "" sends none
    std::string heldBack;  // why a password was not sent in clear; "" when none was held back
};
ServerPassword LookupServerPassword(std::string_view mainDir, std::string_view host, bool tls, bool hostMarkedTls);
// The same for the gateway: the host's Password= in KORVEX.INI, where it has
// one, comes first (the private place: IRC-S.CFG is the door's to read); else
// IRC-S.CFG as above, with the host's TLS=yes as `hostMarkedTls`.
ServerPassword LookupServerPassword(const Gateway& g, std::string_view host, bool tls);
// Whether IRC-S.CFG holds a password that others than the gateway's account
// can read (its group or everybody may read the file): the text of the
// warning, "" when not.
std::string ReadableServerPasswordWarning(std::string_view mainDir);

}  // namespace kx
