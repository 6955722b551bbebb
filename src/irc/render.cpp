// RenderMessage: one parsed line -> the text the caller sees.
//
// One table maps a command to its handler. A command without a handler of
// its own is rendered by the default rule: a numeric reply shows its
// parameters after the target nickname, the trailing parameter last; any
// other command shows its trailing parameter.
#include "irc/render.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>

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

bool IsChannelName(std::string_view name) {
    return !name.empty() && (name[0] == '#' || name[0] == '&' || name[0] == '+' || name[0] == '!');
}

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
    return ChannelEvent('A', m, " has left ", m.Param(0), ".");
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

Rendered RenderNotice(const IrcMessage& m, std::string_view nick) {
    const std::string_view message = m.params.size() > 1 ? m.Last() : std::string_view();
    if (IsPrivate(m, nick)) {
        std::string text;
        AddColor(text, 'U');
        text += '-';
        text += Sender(m);
        text += "- ";
        text += message;
        return text;
    }
    return Colored('U', message);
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

Rendered RenderNames(const IrcMessage& m, std::string_view) {
    return FormatNamesList(m.hasTrailing && m.params.size() > 1 ? m.Last() : std::string_view());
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
    Entry{"005", Hidden},  // ISUPPORT: the server's features mean nothing to a caller
    Entry{"321", Hidden},
    Entry{"322", RenderChannelListEntry},
    Entry{"323", Hidden},
    Entry{"331", RenderTopicReply},
    Entry{"332", RenderTopicReply},
    Entry{"333", Hidden},
    Entry{"353", RenderNames},
    Entry{"364", RenderLinksEntry},
    Entry{"366", Hidden},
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

constexpr bool Sorted() {
    for (size_t i = 1; i < kHandlers.size(); ++i) {
        if (!(kHandlers[i - 1].command < kHandlers[i].command)) return false;
    }
    return true;
}
static_assert(Sorted(), "the handler table must stay sorted");

Handler Lookup(const IrcMessage& m) {
    const auto it = std::lower_bound(kHandlers.begin(), kHandlers.end(), m.command,
                                     [](const Entry& e, std::string_view c) { return e.command < c; });
    if (it != kHandlers.end() && it->command == m.command) return it->handler;
    return m.IsNumeric() ? RenderReply : RenderOther;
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
    const char f = name.empty() ? '\0' : name[0];
    if (f == '&' || f == '#' || f == '+' || f == '!') {
        out += f;
        AddColor(out, '5');
        out += name.substr(1);
    } else {
        out += '#';
        AddColor(out, '5');
        out += name;
    }
    return out;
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

std::optional<std::string> RenderServerLine(std::string_view line, std::string_view sessionNick) {
    return RenderMessage(ParseMessage(TrimRight(StripFormatting(line))), sessionNick);
}

}  // namespace kx
