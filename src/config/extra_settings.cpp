// Reading and writing KORVEX.INI.
#include "config/extra_settings.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "config/eventlog.h"
#include "core/gateway.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualNoCase(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// One line of the file, classified.
struct IniLine {
    enum class Kind { Blank, Comment, Section, Key, Junk } kind = Kind::Blank;
    std::string name;   // section name or key, trimmed
    std::string value;  // the value, quotes and comment removed
    bool badQuote = false;
    size_t valueBegin = 0, valueEnd = 0;  // where the value stands in the line
};

IniLine ParseLine(std::string_view line) {
    IniLine r;
    size_t b = 0;
    while (b < line.size() && IsBlank(line[b])) ++b;
    if (b == line.size()) return r;
    if (line[b] == ';' || line[b] == '#') {
        r.kind = IniLine::Kind::Comment;
        return r;
    }
    if (line[b] == '[') {
        const size_t close = line.find(']', b + 1);
        r.kind = IniLine::Kind::Junk;
        if (close == std::string_view::npos) return r;
        size_t after = close + 1;
        while (after < line.size() && IsBlank(line[after])) ++after;
        if (after < line.size() && line[after] != ';' && line[after] != '#') return r;
        r.kind = IniLine::Kind::Section;
        r.name = TrimBlanks(line.substr(b + 1, close - b - 1));
        return r;
    }
    const size_t eq = line.find('=');
    r.kind = IniLine::Kind::Junk;
    if (eq == std::string_view::npos) return r;
    r.name = TrimBlanks(line.substr(b, eq - b));
    if (r.name.empty()) return r;
    r.kind = IniLine::Kind::Key;
    size_t vs = eq + 1;
    while (vs < line.size() && IsBlank(line[vs])) ++vs;
    r.valueBegin = r.valueEnd = vs;
    if (vs < line.size() && line[vs] == '"') {
        std::string v;
        for (size_t i = vs + 1; i < line.size(); ++i) {
            if (line[i] != '"') {
                v += line[i];
                continue;
            }
            if (i + 1 < line.size() && line[i + 1] == '"') {
                v += '"';
                ++i;
                continue;
            }
            r.value = std::move(v);
            r.valueEnd = i + 1;
            size_t after = i + 1;
            while (after < line.size() && IsBlank(line[after])) ++after;
            if (after < line.size() && line[after] != ';' && line[after] != '#') r.badQuote = true;
            return r;
        }
        r.badQuote = true;  // not closed: taken as written, quote and all
    }
    size_t end = line.size();
    for (size_t i = vs; i < line.size(); ++i) {
        if ((line[i] == ';' || line[i] == '#') && i > 0 && IsBlank(line[i - 1])) {
            end = i;
            break;
        }
    }
    while (end > vs && IsBlank(line[end - 1])) --end;
    r.value = std::string(line.substr(vs, end - vs));
    r.valueEnd = end;
    return r;
}

// The value as it is written back: quoted when it would not read back
// the same otherwise. Line breaks cannot be stored and become blanks.
std::string FormatValue(std::string_view value) {
    std::string v(value);
    for (char& c : v) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    const bool quote = !v.empty() && (v.find_first_of(";#") != std::string::npos || v.front() == '"' ||
                                      IsBlank(v.front()) || IsBlank(v.back()));
    if (!quote) return v;
    std::string out = "\"";
    for (char c : v) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// Lines with their own line ends, so that unchanged lines are written back
// byte for byte.
struct RawLine {
    std::string text;
    std::string eol;
};

std::vector<RawLine> SplitLines(std::string_view text) {
    std::vector<RawLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.push_back({std::string(text.substr(pos)), ""});
            break;
        }
        size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        lines.push_back({std::string(text.substr(pos, end - pos)), std::string(text.substr(end, next - end))});
        pos = next;
    }
    return lines;
}

// "[Server host]": the host, trimmed; nullopt for any other section name.
std::optional<std::string> ServerSectionHost(std::string_view name) {
    if (name.size() < 7 || !EqualNoCase(name.substr(0, 6), "SERVER") || !IsBlank(name[6]))
        return std::nullopt;
    return TrimBlanks(name.substr(7));
}

constexpr const char* kTopKeys[] = {"WebSiteAddress",     "SupportAddress", "DonateAddress",
                                    "HomePageAddress",    "SupportPageAddress", "DocsAddress",
                                    "UpdateWebRoot",      "UpdateDownloadRoot", "UpdaterDownloadAddress"};

std::optional<int> WholeNumber(std::string_view s, int lo, int hi) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

// The [Network] keys that take a whole number within a range; a value out
// of it warns and gives the key's default.
struct WholeNumberKey {
    const char* name;
    int NetworkSettings::*field;
    int lo, hi;
};
constexpr WholeNumberKey kWholeNumberKeys[] = {
    {"FloodBurst", &NetworkSettings::floodBurst, 0, kMaxFloodBurst},
    {"FloodInterval", &NetworkSettings::floodIntervalMs, kMinFloodIntervalMs, kMaxFloodIntervalMs},
    {"PingIdleSeconds", &NetworkSettings::pingIdleSeconds, kMinPingSeconds, kMaxPingSeconds},
    {"PingTimeoutSeconds", &NetworkSettings::pingTimeoutSeconds, kMinPingSeconds, kMaxPingSeconds},
};

const WholeNumberKey* FindWholeNumberKey(std::string_view upperKey) {
    for (const WholeNumberKey& k : kWholeNumberKeys) {
        if (upperKey == Upper(k.name)) return &k;
    }
    return nullptr;
}

std::optional<bool> YesNo(std::string_view s) {
    const std::string v = Upper(s);
    if (v == "YES" || v == "TRUE" || v == "ON" || v == "1") return true;
    if (v == "NO" || v == "FALSE" || v == "OFF" || v == "0") return false;
    return std::nullopt;
}

// A name from the file for a warning: at most 40 bytes, printable ASCII.
std::string Shown(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 40)) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += (u >= 32 && u < 127) ? c : '?';
    }
    if (s.size() > 40) out += "...";
    return out;
}

// Replaces the keys of the sections `matches` accepts. values: key and new
// value, nullopt to remove the key. A missing section is added with
// `header` when addHeader holds.
std::string UpdateSection(std::string_view text, const std::function<bool(std::string_view)>& matches,
                          const std::vector<std::pair<std::string, std::optional<std::string>>>& values,
                          const std::string& header, bool addHeader) {
    std::vector<RawLine> lines = SplitLines(text);
    const std::string eol =
        (text.empty() || text.find("\r\n") != std::string_view::npos) ? "\r\n" : "\n";
    std::vector<bool> written(values.size(), false);
    std::vector<RawLine> out;
    bool inTarget = false;
    bool seenTarget = false;
    bool inFirstTarget = false;
    size_t insertAt = 0;  // in `out`: after the last key (or the header) of the first target section
    for (RawLine& line : lines) {
        const IniLine p = ParseLine(line.text);
        if (p.kind == IniLine::Kind::Section) {
            inTarget = matches(p.name);
            inFirstTarget = inTarget && !seenTarget;
            if (inTarget) seenTarget = true;
            out.push_back(line);
            if (inFirstTarget) insertAt = out.size();
            continue;
        }
        if (inTarget && p.kind == IniLine::Kind::Key) {
            size_t k = 0;
            while (k < values.size() && !EqualNoCase(values[k].first, p.name)) ++k;
            if (k < values.size()) {
                if (written[k] || !values[k].second) continue;  // removed, or a repeat of it
                std::string v = FormatValue(*values[k].second);
                std::string rest = line.text.substr(p.valueEnd);
                const size_t r = rest.find_first_not_of(" \t");
                if (r != std::string::npos && rest[r] != ';' && rest[r] != '#') rest.clear();
                if (!v.empty() && !rest.empty() && (rest[0] == ';' || rest[0] == '#')) v += ' ';
                line.text = line.text.substr(0, p.valueBegin) + v + rest;
                written[k] = true;
            }
        }
        out.push_back(line);
        if (inFirstTarget && p.kind == IniLine::Kind::Key) insertAt = out.size();
    }
    std::vector<RawLine> added;
    for (size_t k = 0; k < values.size(); ++k) {
        if (!written[k] && values[k].second)
            added.push_back({values[k].first + "=" + FormatValue(*values[k].second), eol});
    }
    if (!seenTarget) {
        if (added.empty() || !addHeader) return std::string(text);
        if (!out.empty()) {
            if (out.back().eol.empty()) out.back().eol = eol;
            if (!TrimBlanks(out.back().text).empty()) out.push_back({"", eol});
        }
        out.push_back({header, eol});
        out.insert(out.end(), added.begin(), added.end());
    } else {
        if (insertAt > 0 && insertAt <= out.size() && out[insertAt - 1].eol.empty() && !added.empty())
            out[insertAt - 1].eol = eol;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
    }
    std::string result;
    for (const RawLine& l : out) result += l.text + l.eol;
    return result;
}

std::string ReadIniFile(std::string_view mainDir, bool* exists) {
    const std::string path = PathIn(mainDir, kExtraSettingsFile);
    const int64_t size = FileSize(path);
    *exists = size >= 0;
    if (size <= 0) {
        if (size < 0 && ::access(path.c_str(), F_OK) == 0)
            throw std::runtime_error(path + " is not a plain file");
        return {};
    }
    return ReadBytesAt(path, 0, size);
}

void ReplaceIniFile(std::string_view mainDir, const std::string& text) {
    const std::string path = PathIn(mainDir, kExtraSettingsFile);
    const std::string temp = path + ".new";
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    // A new temporary file every time: never one planted under its name.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) throw std::runtime_error(temp + ": " + std::strerror(errno));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error(temp + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::runtime_error(temp + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(temp + ": " + std::strerror(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(path + ": " + std::strerror(err));
    }
}

}  // namespace

bool UseTls(const ServerSettings& server, int port, bool plusPort) {
    if (plusPort) return true;
    if (!server.tlsFingerprint.empty()) return true;  // a pin is checked in the TLS handshake
    if (server.tls) return *server.tls;
    if (!server.saslUser.empty()) return true;  // credentials never go out in clear unless TLS=no says so
    return port == 6697;
}

std::string TlsImpliedBy(const ServerSettings& server, int port, bool plusPort) {
    if (plusPort || port == 6697 || (server.tls && *server.tls)) return "";
    if (!server.tlsFingerprint.empty()) return "KORVEX.INI pins the server's certificate";
    if (!server.tls && !server.saslUser.empty()) return "KORVEX.INI holds SASL credentials for the server";
    return "";
}

std::optional<std::string> NormalizeFingerprint(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || IsBlank(c)) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex += UpperChar(c);
    }
    if (hex.empty()) return TrimBlanks(text).empty() ? std::optional<std::string>("") : std::nullopt;
    if (hex.size() != 64) return std::nullopt;
    return hex;
}

ExtraSettings ParseExtraSettings(std::string_view text, std::vector<std::string>* warnings) {
    ExtraSettings s;
    auto warn = [&](int lineNo, const std::string& what) {
        if (warnings) warnings->push_back(std::string(kExtraSettingsFile) + " line " + std::to_string(lineNo) + ": " + what);
    };
    enum class Where { Top, Network, Server, Ignored } where = Where::Top;
    ServerSettings* server = nullptr;
    int lineNo = 0;
    for (const RawLine& raw : SplitLines(text)) {
        ++lineNo;
        const IniLine p = ParseLine(raw.text);
        switch (p.kind) {
        case IniLine::Kind::Blank:
        case IniLine::Kind::Comment:
            continue;
        case IniLine::Kind::Junk:
            warn(lineNo, "not a section, a comment or a Key=Value line; ignored");
            continue;
        case IniLine::Kind::Section:
            if (EqualNoCase(p.name, "Network")) {
                where = Where::Network;
            } else if (std::optional<std::string> host = ServerSectionHost(p.name); host && !host->empty()) {
                where = Where::Server;
                server = nullptr;
                for (auto& [name, settings] : s.servers) {
                    if (SameServerHost(name, *host)) server = &settings;
                }
                if (!server) {
                    s.servers.emplace_back(*host, ServerSettings{});
                    server = &s.servers.back().second;
                }
            } else {
                where = Where::Ignored;
                warn(lineNo, "unknown section [" + Shown(p.name) + "] ignored");
            }
            continue;
        case IniLine::Kind::Key:
            break;
        }
        const std::string key = Upper(p.name);
        if (p.badQuote && where != Where::Ignored)
            warn(lineNo, "the quotes around the value of " + Shown(p.name) + " are not closed or not alone");
        switch (where) {
        case Where::Ignored:
            break;
        case Where::Top: {
            bool known = false;
            for (const char* k : kTopKeys) known = known || key == Upper(k);
            if (!known) warn(lineNo, "unknown key \"" + Shown(p.name) + "\" ignored");
            break;
        }
        case Where::Network:
            if (key == "CODEPAGE") {
                std::optional<CodePage> cp = ParseCodePage(p.value);
                s.network.codePage = cp.value_or(CodePage::None);
                if (!cp)
                    warn(lineNo, "CodePage \"" + Shown(p.value) +
                                     "\" is not CP437, CP850, CP1252, ISO-8859-1 or None; None used");
            } else if (const WholeNumberKey* k = FindWholeNumberKey(key)) {
                const int fallback = NetworkSettings{}.*(k->field);
                std::optional<int> v = WholeNumber(p.value, k->lo, k->hi);
                s.network.*(k->field) = v.value_or(fallback);
                if (!v)
                    warn(lineNo, std::string(k->name) + " \"" + Shown(p.value) + "\" is not a whole number from " +
                                     std::to_string(k->lo) + " to " + std::to_string(k->hi) + "; " +
                                     std::to_string(fallback) + " used");
            } else {
                warn(lineNo, "unknown key \"" + Shown(p.name) + "\" in [Network] ignored");
            }
            break;
        case Where::Server:
            if (key == "TLS") {
                server->tls = YesNo(p.value);
                if (!server->tls && !p.value.empty())
                    warn(lineNo, "TLS \"" + Shown(p.value) + "\" is not yes or no; chosen by the port");
            } else if (key == "TLSFINGERPRINT") {
                std::optional<std::string> fp = NormalizeFingerprint(p.value);
                server->tlsFingerprint = fp.value_or("");
                if (!fp)
                    warn(lineNo, "TLSFingerprint is not 64 hexadecimal digits (a SHA-256 fingerprint); "
                                 "the certificate is not pinned");
            } else if (key == "SASLUSER") {
                server->saslUser = p.value;
            } else if (key == "SASLPASSWORD") {
                server->saslPassword = p.value;
            } else if (key == "PASSWORD") {
                server->password = p.value;
            } else if (key == "CHARSET") {
                const bool ok = !p.value.empty() && IsKnownCharset(p.value);
                server->charset = ok ? TrimBlanks(p.value) : ServerSettings{}.charset;
                if (!ok)
                    warn(lineNo, "Charset \"" + Shown(p.value) +
                                     "\" is not a character set this system can use; UTF-8 used");
            } else {
                warn(lineNo, "unknown key \"" + Shown(p.name) + "\" in a [Server] section ignored");
            }
            break;
        }
    }
    // Settings that weaken each other: said once per load.
    for (const auto& [host, server] : s.servers) {
        if (!warnings || server.tls != false) continue;  // only a TLS=no given in the section
        const char* why = !server.tlsFingerprint.empty() ? "TLS=no is not followed: a pinned certificate needs TLS"
                          : !server.saslUser.empty()     ? "TLS=no sends the SASL password in clear"
                                                         : nullptr;
        if (why) warnings->push_back(std::string(kExtraSettingsFile) + " [Server " + Shown(host) + "]: " + why);
    }
    return s;
}

namespace {

// LoadExtraSettings; *unreadable tells whether the file was there but could
// not be read (the first warning says why).
ExtraSettings LoadExtra(std::string_view mainDir, std::vector<std::string>* warnings, bool* unreadable) {
    std::string text;
    *unreadable = false;
    try {
        bool exists = false;
        text = ReadIniFile(mainDir, &exists);
    } catch (const std::exception& e) {
        *unreadable = true;
        if (warnings) {
            warnings->push_back(std::string(kExtraSettingsFile) + " could not be read; defaults used: " + e.what());
        }
        return ExtraSettings{};
    }
    return ParseExtraSettings(text, warnings);
}

}  // namespace

ExtraSettings LoadExtraSettings(std::string_view mainDir, std::vector<std::string>* warnings) {
    bool unreadable = false;
    return LoadExtra(mainDir, warnings, &unreadable);
}

bool HoldsSaslPassword(const ExtraSettings& extra) {
    for (const auto& [host, server] : extra.servers) {
        if (!server.saslPassword.empty() || !server.password.empty()) return true;
    }
    return false;
}

void ReloadExtraSettings(Gateway& g) {
    std::vector<std::string> warnings;
    bool unreadable = false;
    g.extra = LoadExtra(g.host.mainDir, &warnings, &unreadable);
    // No core dump, no /proc/<pid>/mem for other programs of the account and
    // no ptrace by them while a password is in memory. Never undone: a
    // password once read may linger in freed memory.
    if (HoldsSaslPassword(g.extra)) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The activity window too (standard output headless); a file that
    // cannot be read is an error (standard error headless): the credentials
    // and settings in it are not used.
    for (const std::string& w : warnings) {
        if (unreadable) {
            ReportError(g, w);
            continue;
        }
        TryWriteEventLog(g, w);
        if (g.report) g.report->AddActivityLine(FormatClockTime(g.Now()) + " : " + w);
    }
}

std::string ReadExtraSetting(std::string_view mainDir, std::string_view key,
                             std::string_view defaultValue) {
    std::string text;
    try {
        bool exists = false;
        text = ReadIniFile(mainDir, &exists);
    } catch (const std::exception&) {
        return std::string(defaultValue);
    }
    std::string result(defaultValue);
    const std::string want = Upper(TrimBlanks(key));
    for (const RawLine& raw : SplitLines(text)) {
        const IniLine p = ParseLine(raw.text);
        if (p.kind == IniLine::Kind::Section) break;
        if (p.kind == IniLine::Kind::Key && Upper(p.name) == want) result = p.value;
    }
    return result;
}

std::string WithNetworkSettings(std::string_view text, const NetworkSettings& n) {
    return UpdateSection(
        text, [](std::string_view name) { return EqualNoCase(name, "Network"); },
        {{"CodePage", std::string(CodePageName(n.codePage))},
         {"FloodBurst", std::to_string(n.floodBurst)},
         {"FloodInterval", std::to_string(n.floodIntervalMs)}},
        "[Network]", true);
}

std::string WithServerSettings(std::string_view text, std::string_view host, const ServerSettings& s) {
    auto opt = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
    std::optional<std::string> tls;
    if (s.tls) tls = *s.tls ? "yes" : "no";
    const std::string want = TrimBlanks(host);
    std::string lower;
    for (char c : want) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return UpdateSection(
        text,
        [&want](std::string_view name) {
            std::optional<std::string> h = ServerSectionHost(name);
            return h && SameServerHost(*h, want);
        },
        {{"TLS", tls},
         {"TLSFingerprint", opt(s.tlsFingerprint)},
         {"SASLUser", opt(s.saslUser)},
         {"SASLPassword", opt(s.saslPassword)},
         {"Password", opt(s.password)}},
        "[Server " + lower + "]", !want.empty());
}

void SaveNetworkSettings(std::string_view mainDir, const NetworkSettings& n) {
    bool exists = false;
    const std::string text = ReadIniFile(mainDir, &exists);
    const std::string updated = WithNetworkSettings(text, n);
    if (!exists || updated != text) ReplaceIniFile(mainDir, updated);
}

void SaveServerSettings(std::string_view mainDir, std::string_view host, const ServerSettings& s) {
    bool exists = false;
    const std::string text = ReadIniFile(mainDir, &exists);
    const std::string updated = WithServerSettings(text, host, s);
    if (updated != text) ReplaceIniFile(mainDir, updated);
}

}  // namespace kx
