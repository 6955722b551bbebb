// RenderMessage: one parsed line -> the text the caller sees.
//
// One table maps a command to its handler, another a numeric reply to its
// layout (a few numerics with a layout of columns have a handler instead).
// A numeric reply in neither shows its parameters after the target
// nickname, the trailing parameter last; any other command shows its
// trailing parameter.
#include "irc/render.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>

#include "irc/command_table.h"
#include "util/clock.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr char kCtcp = '\x01';

using Rendered = std::optional<std::string>;

void AddColor(std::string& out, char code) {
    out.push_back('\x03');
    out.push_back(code);
}

std::string Colored(char code, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AddColor(out, code);
    out.append(text);
    return out;
}

std::string Wrap(std::string_view text) { return WordWrap(text, kWrapWidth, true); }

// Parameters from `first` on, joined by single spaces.
std::string JoinParams(const IrcMessage& m, size_t first) {
    std::string out;
    for (size_t i = first; i < m.params.size(); ++i) {
        if (i > first) out += ' ';
        out += m.params[i];
    }
    return out;
}

// The sender as shown: the prefix up to "!".
std::string_view Sender(const IrcMessage& m) { return BeforeFirst(m.prefix, '!'); }

// A message or notice from a user to the caller alone.
bool IsPrivate(const IrcMessage& m, std::string_view nick) {
    return m.FromUser() && !nick.empty() && SameNick(m.Param(0), nick);
}

// "*** <nick><middle><channel><tail>" in colour `code`.
std::string ChannelEvent(char code, const IrcMessage& m, std::string_view middle, std::string_view channel,
                         std::string_view tail) {
    std::string out;
    AddColor(out, code);
    out += "*** ";
    out += Sender(m);
    out += middle;
    out += NormalizeChannel(channel);
    out += tail;
    return out;
}

// ---- command events ------------------------------------------------------

Rendered RenderJoin(const IrcMessage& m, std::string_view) {
    return ChannelEvent('A', m, " has entered ", m.Param(0), ".");
}

Rendered RenderPart(const IrcMessage& m, std::string_view) {
    std::string tail = ".";
    const std::string_view reason = m.params.size() > 1 ? TrimView(m.Last()) : std::string_view();
    if (!reason.empty()) {
        tail += " (";
        tail += reason;
        tail += ')';
    }
    return ChannelEvent('A', m, " has left ", m.Param(0), tail);
}

Rendered RenderInvite(const IrcMessage& m, std::string_view) {
    return ChannelEvent('2', m, " has invited you to join ", m.Param(1), ".");
}

Rendered RenderKick(const IrcMessage& m, std::string_view) {
    std::string out;
    AddColor(out, 'A');
    out += "*** ";
    out += Sender(m);
    out += " kicked ";
    out += m.Param(1);
    out += " from ";
    out += NormalizeChannel(m.Param(0));
    out += ". Reason: ";
    out += TrimView(JoinParams(m, 2));
    return out;
}

Rendered RenderMode(const IrcMessage& m, std::string_view) {
    const std::string_view target = m.Param(0);
    const std::string modes = JoinParams(m, 1);
    std::string out;
    AddColor(out, 'A');
    if (!target.empty() && !IsChannelName(target)) {
        // A user mode: the server tells a user what it set on them.
        out += "*** ";
        out += m.prefix.empty() ? target : Sender(m);
        out += " sets mode ";
        out += modes;
        return out;
    }
    out += "*** Mode change \"";
    out += modes;
    out += "\" for channel ";
    out += NormalizeChannel(target);
    out += " by ";
    out += Sender(m);
    return out;
}

Rendered RenderNick(const IrcMessage& m, std::string_view nick) {
    const std::string_view oldNick = Sender(m);
    const std::string_view newNick = TrimView(m.Param(0));
    std::string out;
    AddColor(out, '9');
    if (!nick.empty() && oldNick == nick) {
        out += "*** You are now known as ";
    } else {
        out += "*** ";
        out += oldNick;
        out += " is now known as ";
    }
    out += newNick;
    out += '.';
    return out;
}

Rendered RenderTopic(const IrcMessage& m, std::string_view) {
    std::string tail = " to ";
    tail += TrimView(m.params.size() > 1 ? m.Last() : std::string_view());
    tail += '.';
    return ChannelEvent('A', m, " changed the topic on channel ", m.Param(0), tail);
}

Rendered RenderQuit(const IrcMessage& m, std::string_view) {
    std::string_view reason = TrimView(m.Last());
    if (reason.empty()) reason = "Quit: ";
    std::string out;
    AddColor(out, 'A');
    out += "*** ";
    out += Sender(m);
    out += " has signed off IRC (";
    out += reason;
    out += ").";
    return out;
}

// A CTCP request: the caller sees actions and the requests that are answered.
Rendered RenderCtcp(const IrcMessage& m, const CtcpRequest& r) {
    const std::string_view nick = Sender(m);
    std::string shown;
    if (r.query == "ACTION") {
        shown = Colored('U', "* ");
        shown += nick;
        shown += ' ';
        shown += r.argument;
        return shown;
    }
    if (r.query == "PING") {
        shown = Colored('3', "* Pinged by ");
    } else if (r.query == "TIME") {
        shown = Colored('3', "* Time request by ");
    } else if (r.query == "VERSION") {
        shown = Colored('3', "* Version request by ");
    } else {
        return std::nullopt;
    }
    shown += nick;
    return shown;
}

Rendered RenderPrivmsg(const IrcMessage& m, std::string_view nick) {
    const std::string_view message = m.params.size() > 1 ? m.Last() : std::string_view();
    if (auto ctcp = FindCtcpRequest(message)) return RenderCtcp(m, *ctcp);
    const std::string_view sender = Sender(m);
    std::string text;
    text.reserve(sender.size() + message.size() + 10);
    if (IsPrivate(m, nick)) {
        // To the caller alone: marked, so it never passes for channel talk.
        AddColor(text, '1');
        text += '*';
        text += sender;
        text += "* ";
        AddColor(text, '5');
        text += message;
        return Wrap(text);
    }
    AddColor(text, '1');
    text += sender;
    text += ' ';
    AddColor(text, '2');
    text += ": ";
    AddColor(text, '5');
    text += message;
    return Wrap(text);
}

// A channel as a message target: "#chan", or "@#chan" (to its operators).
bool IsChannelTarget(std::string_view target) {
    if (!target.empty() && (target[0] == '@' || target[0] == '%')) target.remove_prefix(1);
    return IsChannelName(target);
}

Rendered RenderNotice(const IrcMessage& m, std::string_view nick) {
    const std::string_view message = m.params.size() > 1 ? m.Last() : std::string_view();
    const bool toChannel = !m.prefix.empty() && IsChannelTarget(m.Param(0));
    if (!IsPrivate(m, nick) && !toChannel) return Colored('U', message);
    // From a user to the caller alone: "-bob- text"; to a channel, from a
    // user or a server: "-bob:#chan- text".
    std::string text;
    AddColor(text, 'U');
    text += '-';
    text += Sender(m);
    if (toChannel) {
        text += ':';
        text += m.Param(0);
    }
    text += "- ";
    text += message;
    return text;
}

// Servers of old sent their connection notices as "AUTH".
Rendered RenderAuth(const IrcMessage& m, std::string_view) {
    return Colored('U', m.params.size() > 1 ? m.Last() : std::string_view());
}

// The server's last word before it closes the connection.
Rendered RenderError(const IrcMessage& m, std::string_view) { return Colored('0', m.Last()); }

Rendered Hidden(const IrcMessage&, std::string_view) { return std::nullopt; }

// ---- numeric replies -----------------------------------------------------

Rendered RenderChannelListEntry(const IrcMessage& m, std::string_view) {
    std::string_view topic = TrimView(m.Param(3));
    if (topic.substr(0, 2) == "[+") topic = TrimView(AfterFirst(topic, ']'));  // the mode block is dropped
    std::string text = ColorChannelName(m.Param(1));
    text += ' ';
    AddColor(text, '1');
    text += m.Param(2);
    text += ' ';
    AddColor(text, '0');
    text += topic;
    return Wrap(text);
}

Rendered RenderTopicReply(const IrcMessage& m, std::string_view) {
    std::string text = ColorChannelName(m.Param(1));
    text += ' ';
    AddColor(text, '0');
    text += m.params.size() > 2 ? m.Last() : std::string_view();
    return Wrap(text);
}

Rendered RenderNames(const IrcMessage& m, std::string_view) { return FormatNamesList(NamesOf(m)); }

// A channel's modes; a channel without any shows "+" alone.
Rendered RenderChannelModes(const IrcMessage& m, std::string_view) {
    std::string text(m.Param(1));
    const std::string modes = JoinParams(m, 2);
    if (TrimView(modes).empty() || TrimView(modes) == "+") {
        text += " has no modes";
    } else {
        text += " has modes ";
        text += modes;
    }
    return Colored('0', text);
}

// A user's flags in a WHO reply ("H", "G*@", ...) in words; letters and
// marks with no meaning for a caller are left out.
std::string WhoFlagWords(std::string_view flags) {
    std::string words;
    for (const char c : flags) {
        std::string_view word;
        switch (c) {
            case 'G': word = "away"; break;
            case '*': word = "operator"; break;
            case '~': word = "channel owner"; break;
            case '&': word = "channel admin"; break;
            case '@': word = "channel operator"; break;
            case '%': word = "half-operator"; break;
            case '+': word = "voiced"; break;
            default: continue;
        }
        words += ", ";
        words += word;
    }
    return words;
}

// A WHO reply: channel (none when it is "*"), nickname, user@host, real
// name (without the hop count in front) and the flags in words.
Rendered RenderWhoEntry(const IrcMessage& m, std::string_view) {
    std::string text;
    if (m.Param(1) != "*") {
        text += m.Param(1);
        text += ' ';
    }
    text += m.Param(5);
    text += " is ";
    text += m.Param(2);
    text += '@';
    text += m.Param(3);
    if (m.params.size() > 7) {
        text += " (";
        text += TrimView(AfterFirst(TrimView(m.Last()), ' '));
        text += ')';
    }
    text += WhoFlagWords(m.Param(6));
    return Colored('0', text);
}

// A USERHOST reply: "nick[*]=(+|-)user@host" for each user asked for, "*"
// for an operator, "-" for away. Nothing when none of them is on IRC.
Rendered RenderUserhost(const IrcMessage& m, std::string_view) {
    std::string text;
    for (const std::string& entry : SplitFields(" ", TrimView(m.params.size() > 1 ? m.Last() : ""))) {
        if (entry.empty()) continue;
        if (!text.empty()) text += "\r\n";
        AddColor(text, '0');
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) {
            text += entry;
            continue;
        }
        std::string_view nick = std::string_view(entry).substr(0, eq);
        std::string_view host = std::string_view(entry).substr(eq + 1);
        const bool oper = nick.back() == '*';
        if (oper) nick.remove_suffix(1);
        const bool away = !host.empty() && host[0] == '-';
        if (!host.empty() && (host[0] == '-' || host[0] == '+')) host.remove_prefix(1);
        text += nick;
        text += " is ";
        text += host;
        if (oper || away) {
            text += " (";
            text += oper ? "operator" : "";
            text += oper && away ? ", " : "";
            text += away ? "away" : "";
            text += ')';
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

// An ISON reply: the nicknames asked for that are on IRC.
Rendered RenderIson(const IrcMessage& m, std::string_view) {
    const std::string_view online = TrimView(m.params.size() > 1 ? m.Last() : "");
    return Colored('0', "Online: " + std::string(online.empty() ? "(none)" : online));
}

// A VERSION reply: "<version>.<debug level> <server> :<comments>"; the
// comments (build flags) mean nothing to a caller.
Rendered RenderVersion(const IrcMessage& m, std::string_view) {
    std::string_view version = m.Param(1);
    if (!version.empty() && version.back() == '.') version.remove_suffix(1);
    std::string text = "Server ";
    text += m.Param(2);
    text += " runs ";
    text += version;
    text += '.';
    return Colored('0', text);
}

// A server of the network: name, hop count and description (the mask asked
// for is left out).
Rendered RenderLinksEntry(const IrcMessage& m, std::string_view) { return Colored('0', JoinParams(m, 2)); }

// Parameters after the target nickname, trailing parameter last.
Rendered RenderReply(const IrcMessage& m, std::string_view) { return Colored('0', JoinParams(m, 1)); }

Rendered RenderOther(const IrcMessage& m, std::string_view) {
    return Colored('0', m.hasTrailing ? m.Last() : std::string_view());
}

using Handler = Rendered (*)(const IrcMessage&, std::string_view);

struct Entry {
    std::string_view command;
    Handler handler;
};

// Sorted by command for the binary search.
constexpr std::array kHandlers = {
    Entry{"AUTH", RenderAuth},
    Entry{"AUTHENTICATE", Hidden},  // SASL, between the gateway and the server
    Entry{"CAP", Hidden},
    Entry{"ERROR", RenderError},
    Entry{"INVITE", RenderInvite},
    Entry{"JOIN", RenderJoin},
    Entry{"KICK", RenderKick},
    Entry{"MODE", RenderMode},
    Entry{"NICK", RenderNick},
    Entry{"NOTICE", RenderNotice},
    Entry{"PART", RenderPart},
    Entry{"PING", Hidden},  // answered on arrival
    Entry{"PRIVMSG", RenderPrivmsg},
    Entry{"QUIT", RenderQuit},
    Entry{"TOPIC", RenderTopic},
};

// ---- numeric reply layouts ---------------------------------------------------
//
// A layout is the text the caller sees, with the reply's parameters filled
// in (parameter 0 is the caller's own nickname, which is never shown):
//   {n}        parameter n
//   {n+}       parameters n to the last, joined by spaces
//   {n:time}   parameter n, seconds since 1970, as the event log writes a
//              date and time
//   {n:mid}    parameter n unless it is the last (the server's words)
//   {-}        the last parameter (the server's words), when there is one
//              besides the caller's nickname
//   {-:real}   the last parameter without its first word (the hop count in
//              front of a real name)
// A part in [brackets] is left out when a parameter in it is missing (or
// is no time). Text filled in is never read as a layout.

struct Numeric {
    std::string_view command;
    std::string_view layout;     // "" with no handler: not shown
    Handler handler = nullptr;   // a layout of columns
};

constexpr std::string_view kNotShown = "";

// Sorted by number for the binary search.
constexpr std::array kNumerics = {
    Numeric{"004", kNotShown},  // server name, version, modes: 002 and 003 say it in words
    Numeric{"005", kNotShown},  // ISUPPORT: the server's features mean nothing to a caller
    Numeric{"265", "{-}"},      // local users: the numbers are in the text
    Numeric{"266", "{-}"},      // global users
    Numeric{"276", "{1} {-}"},  // client certificate
    Numeric{"301", "{1} is away: {-}"},
    Numeric{"302", "", RenderUserhost},
    Numeric{"303", "", RenderIson},
    Numeric{"311", "{1} is {2}@{3} ({-})"},
    Numeric{"312", "{1} is on {2} ({-})"},
    Numeric{"314", "{1} was {2}@{3} ({-})"},
    Numeric{"315", kNotShown},  // end of WHO
    Numeric{"317", "{1} has been idle {2} seconds[, on since {3:time}]"},
    Numeric{"318", kNotShown},  // end of WHOIS
    Numeric{"319", "{1} is on {-}"},
    Numeric{"321", kNotShown},
    Numeric{"322", "", RenderChannelListEntry},
    Numeric{"323", kNotShown},
    Numeric{"324", "", RenderChannelModes},
    Numeric{"329", "{1} was created {2:time}"},
    Numeric{"330", "{1} {-} {2}"},  // "is logged in as" + the account
    Numeric{"331", "", RenderTopicReply},
    Numeric{"332", "", RenderTopicReply},
    Numeric{"333", kNotShown},
    Numeric{"338", "{1} {-}[ {2:mid}]"},  // the real host or address
    Numeric{"351", "", RenderVersion},
    Numeric{"352", "", RenderWhoEntry},
    Numeric{"353", "", RenderNames},
    Numeric{"364", "", RenderLinksEntry},
    Numeric{"366", kNotShown},
    Numeric{"369", kNotShown},  // end of WHOWAS
    Numeric{"378", "{1} {-}"},  // connecting from
    Numeric{"391", "Time on {1}: {-}"},
    Numeric{"401", "{-}: {1}"},  // no such nick or channel
    Numeric{"406", "{-}: {1}"},  // there was no such nickname
    Numeric{"433", "The nickname {1} is already in use."},
    Numeric{"671", "{1} {-}"},  // secure connection
    Numeric{"900", "{-}"},      // logged in as
    Numeric{"901", "{-}"},      // logged out
    // SASL failures: the negotiation tells the caller in one line of its
    // own and the event log keeps the server's reply.
    Numeric{"902", kNotShown},
    Numeric{"904", kNotShown},
    Numeric{"905", kNotShown},
    Numeric{"906", kNotShown},
    Numeric{"907", kNotShown},
    Numeric{"908", kNotShown},
};

static_assert(SortedByCommand(kHandlers), "the handler table must stay sorted");
static_assert(SortedByCommand(kNumerics), "the numeric table must stay sorted");

bool AllDigits(std::string_view s) {
    return !s.empty() && s.size() <= 12 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One placeholder's text, or nullopt when the reply lacks it.
std::optional<std::string> Field(const IrcMessage& m, std::string_view placeholder) {
    const std::string_view name = BeforeFirst(placeholder, ':');
    const std::string_view form = AfterFirst(placeholder, ':');  // "" when there is none
    if (name == "-") {
        if (m.params.size() < 2) return std::nullopt;
        std::string_view last = m.Last();
        if (form == "real") last = TrimView(AfterFirst(TrimView(last), ' '));
        return std::string(last);
    }
    if (name.empty() || name[0] < '1' || name[0] > '9') return std::nullopt;
    const size_t n = static_cast<size_t>(name[0] - '0');
    if (n >= m.params.size()) return std::nullopt;
    if (name.size() > 1 && name[1] == '+') return JoinParams(m, n);
    if (form == "mid" && n + 1 == m.params.size()) return std::nullopt;
    if (form == "time") {
        if (!AllDigits(m.params[n])) return std::nullopt;
        return FormatLogTime(static_cast<std::time_t>(std::stoll(m.params[n])));
    }
    return m.params[n];
}

// The layout with the reply's parameters filled in.
std::string FillLayout(const IrcMessage& m, std::string_view layout) {
    std::string out;
    std::string part;  // the bracketed part being filled
    bool inPart = false, partOk = true;
    for (size_t i = 0; i < layout.size(); ++i) {
        const char c = layout[i];
        std::string& to = inPart ? part : out;
        if (c == '[' && !inPart) {
            inPart = true;
            partOk = true;
            part.clear();
        } else if (c == ']' && inPart) {
            inPart = false;
            if (partOk) out += part;
        } else if (c == '{') {
            const size_t close = layout.find('}', i);
            if (close == std::string_view::npos) break;
            const auto value = Field(m, layout.substr(i + 1, close - i - 1));
            if (value) {
                to += *value;
            } else if (inPart) {
                partOk = false;
            }
            i = close;
        } else {
            to += c;
        }
    }
    return out;
}

Rendered RenderNumeric(const IrcMessage& m, std::string_view nick) {
    const Numeric* row = FindCommand(kNumerics, m.command);
    if (row == nullptr) return RenderReply(m, nick);
    if (row->handler) return row->handler(m, nick);
    if (row->layout.empty()) return std::nullopt;
    return Colored('0', FillLayout(m, row->layout));
}

Handler Lookup(const IrcMessage& m) {
    if (m.IsNumeric()) return RenderNumeric;
    const Entry* row = FindCommand(kHandlers, m.command);
    return row != nullptr ? row->handler : RenderOther;
}

}  // namespace

// ---- shared helpers --------------------------------------------------------

std::optional<CtcpRequest> FindCtcpRequest(std::string_view text) {
    const size_t start = text.find(kCtcp);
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view request = text.substr(start + 1);
    request = request.substr(0, std::min(request.size(), request.find(kCtcp)));
    const std::string_view trimmed = TrimView(request);
    CtcpRequest r;
    r.word = std::string(BeforeFirst(trimmed, ' '));
    r.query = Upper(r.word);
    r.rest = std::string(AfterFirst(trimmed, ' '));
    r.argument = std::string(TrimView(r.rest));
    return r;
}

std::string_view AfterFirst(std::string_view s, char c) {
    const size_t p = s.find(c);
    return p == std::string_view::npos ? std::string_view() : s.substr(p + 1);
}

std::string_view BeforeFirst(std::string_view s, char c) {
    const size_t p = s.find(c);
    return p == std::string_view::npos ? s : s.substr(0, p);
}

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

bool IsChannelName(std::string_view name) {
    return !name.empty() && (name[0] == '#' || name[0] == '&' || name[0] == '+' || name[0] == '!');
}

std::string NormalizeChannel(std::string_view field) {
    const std::string_view t = TrimView(field);
    const std::string_view after = TrimView(AfterFirst(t, '#'));
    std::string out = "#";
    out += after.empty() ? TrimView(BeforeFirst(t, '#')) : after;
    return out;
}

std::string ColorChannelName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 5);
    AddColor(out, 'A');
    if (IsChannelName(name)) {
        out += name[0];
        AddColor(out, '5');
        out += name.substr(1);
    } else {
        out += '#';
        AddColor(out, '5');
        out += name;
    }
    return out;
}

std::string_view NamesOf(const IrcMessage& m) {
    return m.hasTrailing && m.params.size() > 1 ? m.Last() : std::string_view();
}

std::string RenderPastServer(const IrcMessage& m) {
    return Colored('0', FillLayout(m, "{1} was on {2}[ ({3})]"));
}

std::string FormatNamesList(std::string_view names) {
    const std::string_view t = TrimView(names);
    if (t.empty()) return std::string();
    std::string groups[4];  // operators, half-operators, voiced, users
    static constexpr std::string_view kLabels[4] = {"Ops: ", "Half-Ops: ", "Voice: ", "Users: "};
    size_t start = 0;
    while (start <= t.size()) {
        size_t sp = t.find(' ', start);
        if (sp == std::string_view::npos) sp = t.size();
        const std::string_view entry = TrimView(t.substr(start, sp - start));
        start = sp + 1;
        if (entry.empty()) continue;  // two adjacent spaces: no entry at all
        const char c = entry[0];
        int group;
        std::string_view name = entry.substr(1);
        if (c == '@') {
            group = 0;
        } else if (c == '%') {
            group = 1;
        } else if (c == '+') {
            group = 2;
        } else {
            group = 3;
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (letter || c == '[' || c == ']' || c == '{' || c == '}' || c == '_' || c == '|') {
                name = entry;
            }
        }
        if (!groups[group].empty()) groups[group] += ", ";
        groups[group] += name;
    }
    std::string result;
    for (int i = 0; i < 4; ++i) {
        if (groups[i].empty()) continue;
        std::string line;
        AddColor(line, '5');
        line += kLabels[i];
        AddColor(line, '0');
        line += SortDelimited(groups[i], ", ");
        result += WordWrap(line, kWrapWidth, true);
        result += "\r\n";
    }
    return StripTrailingNewlines(result);
}

std::string FormatCtcpTime(std::time_t t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// ---- dispatch --------------------------------------------------------------

std::optional<std::string> RenderMessage(const IrcMessage& m, std::string_view sessionNick) {
    return Lookup(m)(m, sessionNick);
}

IrcMessage ParseServerLine(std::string_view line) {
    const std::string stripped = StripFormatting(line);
    // Trimmed as a view, no copy (the parser skips leading spaces anyway).
    return ParseMessage(TrimView(stripped));
}

std::optional<std::string> RenderServerLine(std::string_view line, std::string_view sessionNick) {
    return RenderMessage(ParseServerLine(line), sessionNick);
}

}  // namespace kx
