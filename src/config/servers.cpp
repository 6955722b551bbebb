// The IRC server list file.
#include "config/servers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

// Reads the whole file (shared reading); nullopt-like flag when missing.
bool ReadServerFile(std::string_view mainDir, std::string& out) {
    const std::string path = IrcServerFilePath(mainDir);
    if (!FileExists(path)) return false;
    const int64_t size = FileSize(path);
    out = size > 0 ? ReadBytesAt(path, 0, size) : std::string();
    return true;
}

// Calls f(line) for each line of `text`; lines end at CR LF, CR or LF. A
// final line without an end counts. f returns false to stop.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = n;
        if (!f(text.substr(pos, end - pos))) return;
        // A CR LF pair is one line end. In "a\r\nb" the CR is at 1, end moves on to the LF at 2
        // and the next line starts at 3; without this step an empty line would appear between the
        // two.
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
        pos = end + 1;
    }
}

bool Blank(std::string_view line) { return Trim(line).empty(); }

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through
// untouched.
std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

}  // namespace

std::string IrcServerFilePath(std::string_view mainDir) { return PathIn(mainDir, "IRC-S.CFG"); }

std::vector<std::string> LoadIrcServers(std::string_view mainDir) {
    std::vector<std::string> lines;
    std::string text;
    if (!ReadServerFile(mainDir, text)) return lines;
    ForEachLine(text, [&](std::string_view line) {
        // Only stored lines count towards the limit, so blank ones use up none of it. The walk
        // stops at the first line after the 101st stored one.
        if (lines.size() >= kMaxServerLines) return false;
        if (!Blank(line)) lines.emplace_back(line);
        return true;
    });
    return lines;
}

void SaveIrcServers(std::string_view mainDir, const std::vector<std::string>& lines) {
    // Lines after the 101st are not in the editor's list; keep them.
    std::vector<std::string> tail;
    std::string old;
    if (ReadServerFile(mainDir, old)) {
        size_t seen = 0;
        ForEachLine(old, [&](std::string_view line) {
            if (Blank(line)) return true;
            // Counts non-blank lines just as LoadIrcServers does, so the 102nd is the first one
            // kept here. If the two counted differently, a save would drop lines or write them
            // twice.
            if (++seen > kMaxServerLines) tail.emplace_back(line);
            return true;
        });
    }
    std::string content;
    for (const auto& l : lines) {
        if (Blank(l)) continue;
        content += l;
        content += "\r\n";
    }
    for (const auto& l : tail) {
        content += l;
        content += "\r\n";
    }
    // The file is replaced in place (owner, mode and links stay), and only
    // once it is open for writing; should a write fail half-way, the old
    // content is put back.
    const std::string path = IrcServerFilePath(mainDir);
    // There is no O_TRUNC, so the old content survives the open. O_NOFOLLOW refuses a symbolic
    // link as the last part of the path, and O_NONBLOCK keeps the open from waiting if the name is
    // a FIFO. The mode matters only when the file is created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kServerFileMode);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    // pwrite may take fewer bytes than asked, so the loop goes on from what is done and retries
    // after a signal. The cut to length comes last: it removes the rest of a longer old file, and
    // with empty content it is the only step.
    auto writeAt0 = [fd](const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += static_cast<size_t>(w);
        }
        return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    };
    if (!writeAt0(content)) {
        // Kept before the rollback, whose own calls and the close can overwrite errno.
        const int e = errno;
        // For a file that was missing or empty, old is empty, so this cuts the file to zero bytes.
        writeAt0(old);
        ::close(fd);
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(e));
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // save.
    if (::close(fd) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

IrcServerEntry ParseIrcServerLine(std::string_view line) {
    const std::string collapsed = Trim(ReplaceText(line, "  ", " ", 0, true));
    // With a limit of three fields, whatever follows the port, a password included, stays together
    // in the last one.
    const auto f = SplitFields(" ", collapsed, 3, 3);
    IrcServerEntry e;
    e.host = Trim(f[0]);
    e.port = PlainNumber(NumericValue(f[1]));
    e.flags = ToLongClamped(f[2]);
    return e;
}

ServerSwitches DecodeServerFlags(int32_t flags) {
    ServerSwitches s;
    int64_t f = flags;
    // Each step takes off its value only once. For 10: 10 / 8 is 1, so autoOpBot is set and 2 is
    // left; 2 / 4 is 0; 2 / 2 is 1, so busyBot is set and 0 is left; profanity stays off.
    if (f / 8 >= 1) {
        s.autoOpBot = true;
        f -= 8;
    }
    if (f / 4 >= 1) {
        s.welcomeBot = true;
        f -= 4;
    }
    if (f / 2 >= 1) {
        s.busyBot = true;
        f -= 2;
    }
    s.profanity = f >= 1;
    return s;
}

// Undoes DecodeServerFlags for 0 to 15 only; a stored 16 decodes to all four switches and comes
// back as 15.
int32_t EncodeServerFlags(const ServerSwitches& s) {
    return (s.profanity ? 1 : 0) + (s.busyBot ? 2 : 0) + (s.welcomeBot ? 4 : 0) +
           (s.autoOpBot ? 8 : 0);
}

std::string FormatIrcServerLine(std::string_view host, std::string_view port,
                                const ServerSwitches& switches) {
    std::string h = Trim(host);
    // The fillers for an empty host or port keep three words on the line; without them a reader
    // would take the port for the host or the flags for the port.
    if (h.empty()) h = "Unknown";
    std::string p = Trim(port);
    if (p.empty()) p = "0";
    return LowerAscii(h) + " " + p + " " + std::to_string(EncodeServerFlags(switches));
}

std::string ServerLinePassword(std::string_view line) {
    size_t pos = 0;
    const size_t n = line.size();
    // Skips three words with the spaces before them. In "irc.example 6667 0 my pass" pos stops at
    // the space after the 0, and the result is "my pass", inner space kept. A line with fewer
    // words ends with pos == n, where substr gives an empty text.
    for (int word = 0; word < 3; ++word) {
        while (pos < n && line[pos] == ' ') ++pos;
        while (pos < n && line[pos] != ' ') ++pos;
    }
    return Trim(line.substr(pos));
}

std::string RewriteIrcServerLine(std::string_view oldLine, std::string_view host,
                                 std::string_view port, const ServerSwitches& switches) {
    std::string line = FormatIrcServerLine(host, port, switches);
    const std::string password = ServerLinePassword(oldLine);
    if (!password.empty()) line += " " + password;
    return line;
}

ServerPassword LookupServerPassword(std::string_view mainDir, std::string_view host, bool tls, bool hostMarkedTls) {
    std::string text;
    try {
        if (!ReadServerFile(mainDir, text)) return {};
    } catch (const std::exception&) {
        // A file that cannot be read counts like a missing one, so the caller gets an empty result
        // and no exception.
        return {};
    }
    const std::string want = Upper(Trim(host));
    ServerPassword found;
    ForEachLine(text, [&](std::string_view line) {
        const auto f = SplitFields(" ", line, 4, 4);
        // Returning true goes on to the next line. Every return after this point is false, so the
        // first line of the host decides even if it has no password.
        if (Upper(Trim(f[0])) != want) return true;
        found.password = Trim(f[3]);
        // Over TLS the password is handed out as it stands; the checks below concern plain
        // connections only.
        if (found.password.empty() || tls) return false;
        const std::string portField = Trim(f[1]);
        // The first reason that fits is the one reported. The last test goes through
        // ParseIrcServerLine so that the port is compared by its numeric value.
        if (hostMarkedTls) {
            found.heldBack = "KORVEX.INI marks the host for TLS";
        } else if (!portField.empty() && portField[0] == '+') {
            found.heldBack = "its line in IRC-S.CFG names the TLS port " + portField;
        } else if (ParseIrcServerLine(line).port == "6697") {
            found.heldBack = "its line in IRC-S.CFG names the TLS port 6697";
        }
        // Clearing the password here means a caller finds either a password or a reason, not both.
        if (!found.heldBack.empty()) found.password.clear();
        return false;
    });
    return found;
}

ServerPassword LookupServerPassword(const Gateway& g, std::string_view host, bool tls) {
    const ServerSettings* server = g.extra.FindServer(host);
    // tls may be unset, which counts as not marked.
    const bool marked = server && server->tls && *server->tls;
    // A password set in KORVEX.INI settles the lookup: only the TLS mark can hold it back, and the
    // ports in IRC-S.CFG are not looked at. Without one, the mark is still passed on to the file
    // lookup.
    if (server && !server->password.empty()) {
        if (!tls && marked) return {"", "KORVEX.INI marks the host for TLS"};
        return {server->password, ""};
    }
    return LookupServerPassword(g.host.mainDir, host, tls, marked);
}

std::string ReadableServerPasswordWarning(std::string_view mainDir) {
    const std::string path = IrcServerFilePath(mainDir);
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link, like a missing file, gives no warning.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return "";
    std::string text;
    try {
        if (!ReadServerFile(mainDir, text)) return "";
    } catch (const std::exception&) {
        return "";
    }
    bool any = false;
    ForEachLine(text, [&](std::string_view line) {
        // Assigned anew for each line, so the walk has to stop at the first password; otherwise a
        // later line without one would set it back to false.
        any = !Blank(line) && !Trim(SplitFields(" ", line, 4, 4)[3]).empty();
        return !any;
    });
    if (!any) return "";
    const char* who = (st.st_mode & S_IROTH) != 0 ? "every account" : "the accounts of its group (the door's too)";
    return path + " holds a server password that " + std::string(who) +
           " can read; put it in KORVEX.INI instead (Password= under [Server host]) and remove it from IRC-S.CFG";
}

}  // namespace kx
