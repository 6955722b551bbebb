// The door's settings: its command line, its small configuration file and
// what it reads of the gateway's installation (the data folder, the code
// page, the server list IRC-S.CFG and the words the profanity filter masks).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/keys.h"

namespace kx::door {

struct DoorOptions {
    std::string dropFile;
    int node = -1;
    std::string nick;
    int timeLeftSeconds = -1;
    int cols = 0, rows = 0;
    std::string charset = "auto";  // auto|cp437|utf8|ascii
    std::string io = "stdio";      // stdio|fd:N|fd:drop (DOOR32.SYS line 2)
    std::string telnet = "auto";   // auto|on|off
    std::string mainDir;
    std::string dataDir;
    std::string config;
    std::string server;   // host[:port], must be in the server list
    std::string channel;
    int idleSeconds = -1;
    bool lineMode = false;
};

// Parses the real door's options. Returns "" or what is wrong.
std::string ParseDoorOptions(int argc, char** argv, DoorOptions& o);

// korvex-door.conf: "Key=Value" lines, '#' or ';' comments. Keys: MainDir,
// DataDir, Server, Channel, IdleMinutes, CodePage. Fills what the command
// line left empty. Returns "" or the problem (a missing file given with
// --config is one; a missing default file is not).
std::string ApplyConfigFile(const std::string& path, bool required, DoorOptions& o);

struct ServerEntry {
    std::string host;
    std::string port;
    int flags = 0;
    bool profanityFilter() const { return (flags & 1) == 0; }
};
// The server list as the gateway's list editor reads it: host, port, flags.
std::vector<ServerEntry> ParseServerList(std::string_view content);

// The data folder from MainDir's SYSPATHS.CFG (path 6), "" when unknown.
std::string DataDirFromInstallation(const std::string& mainDir);
// [Network] CodePage= of MainDir/KORVEX.INI: "CP437", ..., "None" ("" unknown).
std::string CodePageFromInstallation(const std::string& mainDir);

// Whole words of `words` (letter case ignored) become '*' of the same length.
class ProfanityFilter {
public:
    void Load(std::string_view content);  // one word a line, '#' comments
    std::string Mask(std::string_view text) const;
    bool empty() const { return words_.empty(); }

private:
    std::vector<std::string> words_;  // lower case
};

// The lines of a text; CR LF, a lone CR and a lone LF each end one. A last
// line without an end counts when it is not empty.
std::vector<std::string> SplitLines(std::string_view s);

// Reads a small regular file (no link followed); nullopt when it cannot.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit = 1 << 20);

}  // namespace kx::door
