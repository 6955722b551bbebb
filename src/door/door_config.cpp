/*
 * Collects the door's settings from the command line, a Key=Value file and the gateway's
 * installation, and masks listed words in text. ParseDoorOptions writes into a DoorOptions, and
 * ApplyConfigFile fills only the fields still unset, so a value from the command line wins. The
 * file readers share ReadSmallFile, which caps what is taken, and SplitLines, which accepts DOS
 * and Unix line ends. Both option parsers return a problem as text, while the installation readers
 * return an empty string.
 */
#include "door/door_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "door/ascii.h"
#include "door/exchange_door.h"
#include "util/text.h"

namespace kx::door {

namespace {
// Digits only, so a sign, a blank or an empty string fails. Nine characters reach 999999999 at
// most, which fits an int, so atoi cannot overflow. `out` is also written when the range test
// fails; use it only after true.
bool Whole(const std::string& s, int lo, int hi, int& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    out = std::atoi(s.c_str());
    return out >= lo && out <= hi;
}
}  // namespace

// Empty lines in the middle are kept, so an index in the result matches a line number:
// "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty
            // line.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// An empty file gives an empty string; nullopt means the open failed. A failed read ends the loop
// as the end of the file does, so the caller gets what came before it.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
    const int fd = OpenRegular(AT_FDCWD, path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::string s;
    char buf[8192];
    ssize_t n;
    while (s.size() < limit && (n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // The loop tests the limit only before a read, so the last buffer can overshoot: with a limit
    // of 400, one read may bring 8192 bytes.
    if (s.size() > limit) s.resize(limit);
    return s;
}

// Takes two argv entries for each option except --line-mode. The last of two equal options wins,
// and fields set before an error stay set.
std::string ParseDoorOptions(int argc, char** argv, DoorOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--line-mode") {
            o.lineMode = true;
            continue;
        }
        if (a.empty() || a[0] != '-') return "unexpected argument '" + a + "'";
        // Every other option takes the next argument as its value.
        const bool hasValue = i + 1 < argc;
        // Stays empty when nothing follows the option. The branches below still run with it, and
        // the hasValue test after them then outranks their complaint.
        const std::string v = hasValue ? argv[i + 1] : "";
        std::string wrong;  // why v is not taken
        auto number = [&](int lo, int hi, int& field, const std::string& why) {
            int n = 0;
            if (Whole(v, lo, hi, n)) {
                field = n;
            } else {
                wrong = why;
            }
        };
        auto oneOf = [&](std::initializer_list<const char*> allowed, std::string& field, const std::string& why) {
            for (const char* x : allowed) {
                if (v == x) {
                    field = v;
                    return;
                }
            }
            wrong = why;
        };
        if (a == "-D" || a == "--dropfile") {
            o.dropFile = v;
        } else if (a == "-N" || a == "--node") {
            number(0, 9999, o.node, "bad node '" + v + "'");
        } else if (a == "--nick") {
            o.nick = v;
        } else if (a == "--time-left") {
            number(0, 86400 * 7, o.timeLeftSeconds, "bad --time-left '" + v + "' (seconds)");
        } else if (a == "--cols") {
            number(0, 1000, o.cols, "bad --cols '" + v + "'");
        } else if (a == "--rows") {
            number(0, 1000, o.rows, "bad --rows '" + v + "'");
        } else if (a == "--charset") {
            oneOf({"auto", "cp437", "utf8", "ascii"}, o.charset, "bad --charset '" + v + "'");
        } else if (a == "--io") {
            int fd = 0;
            // Only the form is checked: the parsed number is dropped and o.io keeps the text.
            // "fd:3" passes, "fd:" fails because Whole refuses an empty string.
            if (v == "stdio" || v == "fd:drop" || (v.rfind("fd:", 0) == 0 && Whole(v.substr(3), 0, 65535, fd))) {
                o.io = v;
            } else {
                wrong = "bad --io '" + v + "' (stdio, fd:N or fd:drop)";
            }
        } else if (a == "--telnet") {
            oneOf({"auto", "on", "off"}, o.telnet, "bad --telnet '" + v + "'");
        } else if (a == "--main-dir") {
            o.mainDir = v;
        } else if (a == "--data-dir") {
            o.dataDir = v;
        } else if (a == "--config") {
            o.config = v;
        } else if (a == "--server") {
            o.server = v;
        } else if (a == "--channel") {
            o.channel = v;
        } else if (a == "--idle") {
            number(0, 86400, o.idleSeconds, "bad --idle '" + v + "' (seconds)");
        } else {
            return "unknown option '" + a + "'";
        }
        // Tested after the chain, so an unknown option at the end is reported as unknown and not
        // as lacking a value.
        if (!hasValue) return "option '" + a + "' needs a value";
        if (!wrong.empty()) return wrong;
        ++i;
    }
    return "";
}

// Stops at the first bad line, with the values of earlier lines already in `o`. Since a text field
// counts as unset while empty, the first non-empty value of a repeated key wins.
std::string ApplyConfigFile(const std::string& path, bool required, DoorOptions& o) {
    const auto content = ReadSmallFile(path, 64 * 1024);
    if (!content) return required ? path + ": cannot be read" : "";
    int lineNo = 0;
    for (const std::string& raw : SplitLines(*content)) {
        // Counted before comments and blank lines are skipped, so messages give the line's real
        // place in the file.
        ++lineNo;
        const std::string line = TrimBlanks(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // Splits at the first '=', so the value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return path + ":" + std::to_string(lineNo) + ": not Key=Value";
        const std::string key = Lower(TrimBlanks(line.substr(0, eq)));
        const std::string value = TrimBlanks(line.substr(eq + 1));
        auto fill = [&](std::string& field) {
            if (field.empty()) field = value;
        };
        if (key == "maindir") {
            fill(o.mainDir);
        } else if (key == "datadir") {
            fill(o.dataDir);
        } else if (key == "server") {
            fill(o.server);
        } else if (key == "channel") {
            fill(o.channel);
        } else if (key == "idleminutes") {
            int n = 0;
            if (!Whole(value, 0, 1440, n)) return path + ":" + std::to_string(lineNo) + ": bad IdleMinutes";
            // A negative value means unset, so an explicit --idle 0 is kept. The file counts
            // minutes and the field seconds: 15 becomes 900.
            if (o.idleSeconds < 0) o.idleSeconds = n * 60;
        } else {
            return path + ":" + std::to_string(lineNo) + ": unknown key '" + key + "'";
        }
    }
    return "";
}

// A line without a host or with a port outside 1 to 65535 is skipped and does not fail the list.
// Skipped lines do not count towards the limit of 101 entries.
std::vector<ServerEntry> ParseServerList(std::string_view content) {
    std::vector<ServerEntry> out;
    for (const std::string& raw : SplitLines(content)) {
        std::string line = ReplaceText(raw, "  ", " ", 0, true);
        line = Trim(line);
        if (line.empty()) continue;
        const auto f = SplitFields(" ", line, 3, 3);
        ServerEntry e;
        e.host = Lower(Trim(f[0]));
        const double port = NumericValue(f[1]);
        e.port = PlainNumber(port);
        e.flags = static_cast<int>(NumericValue(SplitFields(" ", f[2], 2, 2)[0]));
        if (e.host.empty() || port < 1 || port > 65535) continue;
        out.push_back(e);
        if (out.size() >= 101) break;
    }
    return out;
}

std::string DataDirFromInstallation(const std::string& mainDir) {
    // The path is a fixed field of 40 bytes at offset 200, the sixth of that width (5 * 40 = 200),
    // so a file under 240 bytes cannot hold it.
    const auto rec = ReadSmallFile(mainDir + "/SYSPATHS.CFG", 400);
    if (!rec || rec->size() < 240) return {};
    std::string p = rec->substr(200, 40);
    // A shorter path ends at a NUL; one that fills all 40 bytes has none.
    const size_t nul = p.find('\0');
    if (nul != std::string::npos) p.resize(nul);
    return Trim(p);
}

// Section and key are matched without letter case, and the last CodePage line in [Network] wins.
std::string CodePageFromInstallation(const std::string& mainDir) {
    const auto ini = ReadSmallFile(mainDir + "/KORVEX.INI", 256 * 1024);
    if (!ini) return {};
    bool network = false;
    std::string found;
    for (const std::string& raw : SplitLines(*ini)) {
        const std::string line = TrimBlanks(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // Each heading sets the flag anew, so keys of other sections are ignored.
            network = Lower(line) == "[network]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!network || eq == std::string::npos) continue;
        if (Lower(TrimBlanks(line.substr(0, eq))) != "codepage") continue;
        std::string v = TrimBlanks(line.substr(eq + 1));
        // Keeps the first word only: "CP437 ; note" gives "CP437".
        const size_t c = v.find_first_of(" \t");
        if (c != std::string::npos) v.resize(c);
        found = v;
    }
    return found;
}

// Replaces the earlier list and keeps at most 1000 words. They are stored in lower case because
// Mask searches a lowered text.
void ProfanityFilter::Load(std::string_view content) {
    words_.clear();
    for (const std::string& raw : SplitLines(content)) {
        const std::string w = Lower(TrimBlanks(raw));
        if (w.empty() || w[0] == '#' || words_.size() >= 1000) continue;
        words_.push_back(w);
    }
}

// Searches the lowered copy and writes stars into the original, which relies on Lower keeping each
// byte in its place. With the word "darn", "Darn it" becomes "**** it" and "darning" stays.
std::string ProfanityFilter::Mask(std::string_view text) const {
    std::string out(text);
    if (words_.empty()) return out;
    const std::string low = Lower(text);
    auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (const std::string& w : words_) {
        // Goes on one byte after each hit, so a refused hit cannot hide another that overlaps it.
        for (size_t p = low.find(w); p != std::string::npos; p = low.find(w, p + 1)) {
            const bool left = p == 0 || !wordChar(low[p - 1]);
            const bool right = p + w.size() >= low.size() || !wordChar(low[p + w.size()]);
            if (left && right) {
                for (size_t i = p; i < p + w.size(); ++i) out[i] = '*';
            }
        }
    }
    return out;
}

}  // namespace kx::door
