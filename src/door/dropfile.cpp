#include "door/dropfile.h"

#include <cctype>
#include <vector>

#include "door/ascii.h"
#include "door/door_config.h"
#include "util/text.h"

namespace kx::door {

namespace {

// The trimmed lines before a DOS end-of-file mark (Ctrl-Z) or a NUL.
std::vector<std::string> Lines(std::string_view content) {
    // The explicit length 2 keeps the NUL in the search set; a plain C string would end before it.
    // Without either mark the whole content is taken.
    std::vector<std::string> lines = SplitLines(content.substr(0, content.find_first_of(std::string_view("\x1a\0", 2))));
    for (std::string& l : lines) l = TrimBlanks(l);
    return lines;
}

// Allows a leading '-' but not a lone one. The limit of nine characters keeps the sum within an
// int.
std::optional<int> Number(std::string_view s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    int v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -v : v;
}

std::optional<DropKind> KindByName(std::string_view name) {
    const std::string n = Lower(name);
    if (n == "door32.sys") return DropKind::Door32;
    if (n == "door.sys") return DropKind::DoorSys;
    // Twelve characters is "dorinfo", one character and ".def", so "dorinfo.def" is refused.
    if (n.size() >= 12 && n.rfind("dorinfo", 0) == 0 && n.substr(n.size() - 4) == ".def") return DropKind::DorInfo;
    return std::nullopt;
}

// Used only when the name says nothing. The line counts keep the layouts apart (20 or more, 11 to
// 12, 13 to 14), and the count is tested before l[3] is read.
std::optional<DropKind> KindByContent(const std::vector<std::string>& l) {
    if (!l.empty() && Upper(l[0]).rfind("COM", 0) == 0 && l.size() >= 20) return DropKind::DoorSys;
    if (l.size() >= 11 && l.size() <= 12 && (l[0] == "0" || l[0] == "1" || l[0] == "2")) return DropKind::Door32;
    if (l.size() >= 13 && l.size() <= 14 && Upper(l[3]).rfind("COM", 0) == 0) return DropKind::DorInfo;
    return std::nullopt;
}

std::string Need(const char* what, size_t line) {
    return std::string("line ") + std::to_string(line) + " (" + what + ") is not a number";
}

}  // namespace

const char* DropKindName(DropKind k) {
    switch (k) {
        case DropKind::Door32: return "DOOR32.SYS";
        case DropKind::DoorSys: return "DOOR.SYS";
        case DropKind::DorInfo: return "DORINFO.DEF";
    }
    return "?";
}

std::optional<DropInfo> ParseDropFile(std::string_view fileName, std::string_view content, std::string& error) {
    const std::vector<std::string> l = Lines(content);
    auto kind = KindByName(fileName);
    if (!kind) kind = KindByContent(l);
    if (!kind) {
        error = "not a drop file this door knows (DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF)";
        return std::nullopt;
    }
    DropInfo d;
    d.kind = *kind;
    const std::string label = std::string(DropKindName(*kind)) + ": ";
    auto fail = [&](const std::string& why) {
        error = label + why;
        return std::nullopt;
    };
    switch (*kind) {
        case DropKind::Door32: {
            if (l.size() < 11) return fail("11 lines expected, found " + std::to_string(l.size()));
            // The handle is the one optional number here: when it cannot be read it becomes -1,
            // while the others end the parse.
            const auto comm = Number(l[0]), handle = Number(l[1]), minutes = Number(l[8]), emu = Number(l[9]),
                       node = Number(l[10]);
            if (!comm) return fail(Need("comm type", 1));
            if (!minutes) return fail(Need("minutes left", 9));
            if (!emu) return fail(Need("emulation", 10));
            if (!node) return fail(Need("node", 11));
            d.commType = *comm;
            d.commHandle = handle.value_or(-1);
            d.realName = l[5];
            d.alias = l[6].empty() ? l[5] : l[6];
            d.minutesLeft = *minutes;
            d.ansi = *emu != 0;
            d.node = *node;
            break;
        }
        case DropKind::DoorSys: {
            // The alias at l[35] is the last line used, so 36 lines are enough even if the file is
            // cut short after it.
            if (l.size() < 36) return fail("52 lines expected, found " + std::to_string(l.size()));
            const auto node = Number(l[3]), minutes = Number(l[18]), rows = Number(l[20]);
            if (!node) return fail(Need("node", 4));
            if (!minutes) return fail(Need("minutes left", 19));
            d.node = *node;
            d.realName = l[9];
            d.minutesLeft = *minutes;
            // Anything but "NG", even an empty line, leaves ANSI on.
            d.ansi = Upper(l[19]) != "NG";
            d.rows = rows.value_or(-1);
            d.alias = l[35].empty() ? l[9] : l[35];
            break;
        }
        case DropKind::DorInfo: {
            // The minutes at l[11] are the last line used, hence 12.
            if (l.size() < 12) return fail("13 lines expected, found " + std::to_string(l.size()));
            const auto graphics = Number(l[9]), minutes = Number(l[11]);
            if (!graphics) return fail(Need("graphics", 10));
            if (!minutes) return fail(Need("minutes left", 12));
            d.realName = TrimBlanks(l[6] + " " + l[7]);
            // An empty last name or "NLN" leaves the first name alone; otherwise "SWAMP" and "FOX"
            // give "SWAMP_FOX".
            d.alias = l[7].empty() || Upper(l[7]) == "NLN" ? l[6] : l[6] + "_" + l[7];
            d.ansi = *graphics != 0;
            d.minutesLeft = *minutes;
            // DORINFOn.DEF: n is the node (DORINFO1.DEF on single-node boards).
            const std::string n = Lower(fileName);
            // Checked again because the layout may have been recognised by content, under a quite
            // different name.
            if (n.size() >= 12 && n.rfind("dorinfo", 0) == 0) {
                // Drops the 7 characters of "dorinfo" and the 4 of ".def": "dorinfo12.def" has 13,
                // which leaves 2, "12". If they are not a number, node stays -1.
                const auto digits = Number(n.substr(7, n.size() - 11));
                if (digits) d.node = *digits;
            }
            break;
        }
    }
    // One test serves all layouts, as each has already tried its other name line for the alias.
    if (TrimBlanks(d.alias).empty()) return fail("no caller name");
    // Keeps -1 free to mean unknown: after a successful parse the minutes are 0 or more.
    if (d.minutesLeft < 0) d.minutesLeft = 0;
    return d;
}

std::optional<DropInfo> LoadDropFile(const std::string& path, std::string& error) {
    const auto content = ReadSmallFile(path, 64 * 1024);  // a drop file is a few hundred bytes
    if (!content) {
        error = path + ": cannot be read as a regular file";
        return std::nullopt;
    }
    const size_t slash = path.rfind('/');
    auto d = ParseDropFile(slash == std::string::npos ? path : path.substr(slash + 1), *content, error);
    if (!d) error = path + ": " + error;
    return d;
}

// Filters first and strips the start afterwards, so the result can be shorter than 30 even for a
// long handle. "2 Cool!" becomes "2_Cool" and then "_Cool".
std::string NickFromHandle(std::string_view handle) {
    std::string out;
    for (char c : TrimBlanks(handle)) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The test against 128 keeps out bytes that isalnum may accept as letters in some locales.
        if (std::isalnum(u) && u < 128) {
            out += c;
        } else if (c == ' ') {
            out += '_';
        } else if (std::string_view("[]\\`_^{|}-").find(c) != std::string_view::npos) {
            out += c;
        }
        if (out.size() >= 30) break;
    }
    while (!out.empty() && ((out[0] >= '0' && out[0] <= '9') || out[0] == '-')) out.erase(0, 1);
    return out.empty() ? "Guest" : out;
}

}  // namespace kx::door
