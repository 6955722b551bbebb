// RenderServerLine: one received line -> the text the caller sees, in the
// BBS's colour notation (byte 3 + one code character), or the removal mark.
//
// Colour roles: "0" plain server text, "1" sender / user count, "2" invites
// and the ": " after a sender, "3" CTCP requests made of the caller, "5"
// message text and names labels, "9" nickname changes, "A" channel events,
// "U" notices and actions.
#include "ircin/render.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/exchange.h"
#include "ircin/inbound.h"
#include "util/text.h"

namespace kx {

namespace {

// Marks both ends of a CTCP request inside the message text.
constexpr char kCtcp = '\x01';

// Two bytes per colour change: the introducer, then the code character.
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

// The empty case needs its own branch, because substr(1) on an empty view throws.
std::string_view DropFirst(std::string_view s) { return s.empty() ? s : s.substr(1); }

std::string Wrap(Gateway& g, std::string_view text) {
    return WordWrap(text, kWrapWidth, true, g.pump);
}

// ---- command events ------------------------------------------------------

using Fields = std::array<std::string_view, 4>;

// LineFields may have cut the text at its first space, so the two fields are joined again before
// the colon is looked for: ":*** Looking" and "up" give "*** Looking up". Without a colon only the
// colour code is returned.
std::string RenderAuth(const Fields& f) {
    std::string joined(TrimView(f[2]));
    joined += ' ';
    joined += TrimView(f[3]);
    return Colored('U', AfterFirst(joined, ':'));
}

// "*** <nick><middle><channel><tail>" in colour `code`.
std::string RenderChannelEvent(char code, const Fields& f, std::string_view middle,
                               std::string_view channelField, std::string_view tail) {
    // The source and the channel may each arrive with or without padding; SourceNick and
    // NormalizeChannel trim them, so the callers supply the spaces around them in middle and tail.
    std::string out;
    AddColor(out, code);
    out += "*** ";
    out += SourceNick(f[0]);
    out += middle;
    out += NormalizeChannel(channelField);
    out += tail;
    return out;
}

std::string RenderKick(const Fields& f) {
    // The channel is already in f[2], so this field holds the victim and then the reason, as in
    // "bob :bye".
    const std::string_view rest = TrimView(f[3]);
    const std::string_view victim = TrimView(BeforeFirst(rest, ' '));
    const std::string_view after = TrimView(AfterFirst(rest, ' '));
    const std::string_view afterColon = AfterFirst(after, ':');
    // A reason sent without a colon is still shown: "bob :bye" and "bob bye" both give "bye". With
    // no reason at all the text ends after "Reason: ".
    const std::string_view reason =
        afterColon.empty() ? TrimView(BeforeFirst(after, ':')) : TrimView(afterColon);
    std::string out;
    AddColor(out, 'A');
    out += "*** ";
    out += SourceNick(f[0]);
    out += " kicked ";
    out += victim;
    out += " from ";
    out += NormalizeChannel(f[2]);
    out += ". Reason: ";
    out += reason;
    return out;
}

std::string RenderMode(const Fields& f) {
    std::string out;
    AddColor(out, 'A');
    out += "*** Mode change \"";
    // The whole rest of the line is quoted, so mode letters and their arguments stay together, as
    // in "+o bob".
    out += TrimView(f[3]);
    out += "\" for channel ";
    out += NormalizeChannel(f[2]);
    out += " by ";
    out += SourceNick(f[0]);
    return out;
}

// Besides rendering, this changes state: when the caller is the one renamed, the session takes the
// new name, and later lines are compared with that.
std::string RenderNick(Gateway& g, int16_t node, const Fields& f) {
    const std::string oldNick = SourceNick(f[0]);
    const std::string_view target = TrimView(f[2]);
    const std::string_view afterColon = TrimView(AfterFirst(target, ':'));
    // Accepts the new name with or without the leading colon: ":al" and "al" both give "al".
    const std::string newNick(afterColon.empty() ? TrimView(BeforeFirst(target, ':')) : afterColon);
    std::string out;
    AddColor(out, '9');
    // The node is checked before its session is touched. The names must match exactly, letter case
    // included.
    if (g.HasNode(node) && g.sessions[node].nick == oldNick) {
        out += "*** You are now known as ";
        out += newNick;
        out += '.';
        g.sessions[node].nick = newNick;
    } else {
        out += "*** ";
        out += oldNick;
        out += " is now known as ";
        out += newNick;
        out += '.';
    }
    return out;
}

std::string RenderTopic(const Fields& f) {
    std::string tail = " to ";
    // Only the first colon is cut off, so a topic that contains colons is kept whole.
    tail += TrimView(AfterFirst(TrimView(f[3]), ':'));
    tail += '.';
    return RenderChannelEvent('A', f, " changed the topic on channel ", f[2], tail);
}

std::string RenderQuit(const Fields& f) {
    // Joined for the same reason as in RenderAuth: ":Quit:" and "see you" become ":Quit: see you",
    // and cutting at the first colon leaves "Quit: see you". The reason is a view into joined,
    // which therefore has to live until the text is built.
    std::string joined(TrimView(f[2]));
    joined += ' ';
    joined += TrimView(f[3]);
    std::string_view reason = TrimView(AfterFirst(joined, ':'));
    // Covers both a missing reason and an empty one.
    if (reason.empty()) reason = "Quit: ";
    std::string out;
    AddColor(out, 'A');
    out += "*** ";
    out += SourceNick(f[0]);
    out += " has signed off IRC (";
    out += reason;
    out += ").";
    return out;
}

// A CTCP request inside a PRIVMSG: shown (ACTION), answered, or both.
std::string RenderCtcp(Gateway& g, int16_t node, const Fields& f) {
    const std::string nick = SourceNick(f[0]);
    std::string_view request = AfterFirst(f[3], kCtcp);
    // When the closing mark is missing, find returns npos and min turns that into the full length,
    // so the request runs to the end of the text.
    request = request.substr(0, std::min(request.size(), request.find(kCtcp)));
    const std::string_view trimmed = TrimView(request);
    const std::string_view word = BeforeFirst(trimmed, ' ');
    const std::string_view rest = AfterFirst(trimmed, ' ');
    // Upper case is for comparing only; word keeps the sender's spelling for the ERRMSG reply. For
    // "ping 123" query is "PING" and argument is "123".
    const std::string query = Upper(word);
    const std::string_view argument = TrimView(rest);

    std::string reply = "NOTICE ";
    reply += nick;
    reply += " :";
    reply += kCtcp;
    std::string shown;
    if (query == "ACTION") {
        shown = Colored('U', "* ");
        shown += nick;
        shown += ' ';
        shown += argument;
        // Returns before QueueServerLine, so the half-built NOTICE is dropped.
        return shown;  // no reply
    }
    if (query == "PING") {
        shown = Colored('3', "* Pinged by ");
        reply += "PING ";
        reply += argument;
    } else if (query == "TIME") {
        shown = Colored('3', "* Time request by ");
        reply += "TIME ";
        reply += FormatCtcpTime(g.clock ? g.clock->Now() : std::time(nullptr));
        reply += ' ';
        reply += TimeZoneOffset();
    } else if (query == "VERSION") {
        shown = Colored('3', "* Version request by ");
        reply += "VERSION KORVAL v";
        reply += g.programVersion;
        reply += " : Bramblewood BBS";
    } else {
        // The caller sees nothing of an unknown request, but its sender still gets the ERRMSG.
        shown = kRemoveMark;
        reply += "ERRMSG ";
        reply += word;
        reply += ' ';
        reply += rest;
        reply += " :Query is unknown";
    }
    reply += kCtcp;
    // The mark must stay exactly as it is to be recognised, so the nickname is added only to real
    // text.
    if (shown != kRemoveMark) shown += nick;
    QueueServerLine(g, node, reply);
    return shown;
}

std::string RenderPrivmsg(Gateway& g, int16_t node, const Fields& f) {
    // A CTCP mark anywhere in the text, not just at its start, sends the line to RenderCtcp.
    if (f[3].find(kCtcp) != std::string_view::npos) return RenderCtcp(g, node, f);
    // The sender is the prefix up to "!" without its leading character (the
    // colon); the message is the trailing parameter without its first
    // character (normally the colon, dropped whatever it is).
    const std::string_view sender = DropFirst(TrimView(BeforeFirst(TrimView(f[0]), '!')));
    const std::string_view message = DropFirst(TrimView(f[3]));
    std::string text;
    // The extra 10 covers three two-byte colour codes plus the space and the ": ", 9 bytes in all.
    text.reserve(sender.size() + message.size() + 10);
    AddColor(text, '1');
    text += sender;
    text += ' ';
    AddColor(text, '2');
    text += ": ";
    AddColor(text, '5');
    text += message;
    return Wrap(g, text);
}

// ---- numeric replies -----------------------------------------------------

std::string RenderChannelListEntry(Gateway& g, const Fields& f) {
    // Holds channel, user count and topic: "#chat 12 :[+nt] Hello" gives "#chat", "12" and
    // "Hello".
    const std::string_view rest4 = f[3];
    const std::string_view channel = TrimView(BeforeFirst(rest4, ' '));
    const std::string_view afterChannel = AfterFirst(rest4, ' ');
    const std::string_view users = TrimView(BeforeFirst(afterChannel, ' '));
    const std::string_view rest = TrimView(AfterFirst(afterChannel, ' '));
    std::string_view topic;
    // Only a block that opens with ":[+" counts as modes, so a topic such as ":[news] Hello" keeps
    // its brackets.
    if (rest.substr(0, 3) == ":[+") {
        topic = TrimView(AfterFirst(rest, ']'));  // the mode block is dropped
    } else {
        topic = TrimView(AfterFirst(rest, ':'));
    }
    std::string text = ColorChannelName(channel);
    text += ' ';
    AddColor(text, '1');
    text += users;
    text += ' ';
    AddColor(text, '0');
    text += topic;
    return Wrap(g, text);
}

std::string RenderTopicReply(Gateway& g, const Fields& f) {
    const std::string_view channel = TrimView(BeforeFirst(f[3], ' '));
    const std::string_view rest = TrimView(AfterFirst(f[3], ' '));
    std::string text = ColorChannelName(channel);
    text += ' ';
    AddColor(text, '0');
    // Drops the first character of the topic whatever it is, normally the colon; colons further on
    // are kept.
    text += DropFirst(rest);
    text += "\r\n";
    return Wrap(g, text);
}

// Drops the first word of the field and shows the rest as sent.
std::string RenderLinksEntry(const Fields& f) { return Colored('0', AfterFirst(f[3], ' ')); }

enum class Kind { None, Event, Formatted, Plain, Remove };

// Expects the command in upper case. Whatever it accepts as Event or Formatted needs a branch in
// RenderServerLine, which tells those commands apart by one character, so a new table entry means
// a new case there too.
Kind Classify(std::string_view command) {
    // The longest command in the tables, PRIVMSG, has 7 letters.
    if (command.empty() || command.size() > 7) return Kind::None;
    if (command[0] >= '0' && command[0] <= '9') {
        if (command.size() != 3) return Kind::None;
        static constexpr std::string_view kFormatted[] = {"322", "331", "332", "353", "364"};
        static constexpr std::string_view kPlain[] = {
            "365", "431", "432", "433", "436", "441", "442", "443", "444", "445",
            "446", "451", "461", "462", "463", "464", "465", "467", "471", "472",
            "473", "474", "475", "481", "482", "483", "491", "501", "502"};
        // Replies in this table produce the removal mark, so the caller never sees them.
        static constexpr std::string_view kRemove[] = {"321", "323", "333", "366"};
        for (auto c : kFormatted) if (c == command) return Kind::Formatted;
        for (auto c : kPlain) if (c == command) return Kind::Plain;
        for (auto c : kRemove) if (c == command) return Kind::Remove;
        return Kind::None;
    }
    static constexpr std::string_view kEvents[] = {"AUTH", "INVITE", "JOIN",    "KICK",
                                                   "MODE", "NICK",   "NOTICE",  "PART",
                                                   "PRIVMSG", "TOPIC", "QUIT"};
    for (auto c : kEvents) if (c == command) return Kind::Event;
    return Kind::None;
}

bool StartsWithPing(std::string_view trimmedLine) {
    if (trimmedLine.size() < 4) return false;
    // The size check above guarantees four characters to compare, in any letter case.
    return Upper(trimmedLine.substr(0, 4)) == "PING";
}

}  // namespace

// ---- shared helpers --------------------------------------------------------

std::array<std::string_view, 4> LineFields(std::string_view line) {
    // Value-initialised, so a field that is never reached stays an empty view.
    std::array<std::string_view, 4> f{};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        if (start > line.size()) return f;
        const size_t sp = line.find(' ', start);
        // A short line ends here: "PING :abc" gives "PING", ":abc" and two empty fields. The token
        // then sits in the command position, which is why RenderServerLine looks for PING on the
        // whole line.
        if (sp == std::string_view::npos) {
            f[i] = line.substr(start);
            return f;
        }
        f[i] = line.substr(start, sp - start);
        start = sp + 1;
    }
    // The fourth field keeps all its spaces, leading ones included, so callers trim it themselves
    // where that matters.
    f[3] = line.substr(start);
    return f;
}

// The result is empty both when c is absent and when it is the last character; callers that must
// accept text without a colon test for empty and fall back to BeforeFirst.
std::string_view AfterFirst(std::string_view s, char c) {
    const size_t p = s.find(c);
    return p == std::string_view::npos ? std::string_view() : s.substr(p + 1);
}

std::string_view BeforeFirst(std::string_view s, char c) {
    const size_t p = s.find(c);
    return p == std::string_view::npos ? s : s.substr(0, p);
}

std::string_view TrimView(std::string_view s) {
    // Strips spaces only, not tabs or line ends, and returns a view into s, which must outlive it.
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

std::string SourceNick(std::string_view prefixField) {
    // The colon is required: a prefix without one gives an empty nickname. A server name without
    // "!" is returned whole.
    const std::string_view afterColon = TrimView(AfterFirst(TrimView(prefixField), ':'));
    return std::string(TrimView(BeforeFirst(afterColon, '!')));
}

std::string NormalizeChannel(std::string_view field) {
    const std::string_view t = TrimView(field);
    // Cuts at the first "#" only, so "##chat" leaves "#chat" and comes out as "##chat" again.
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
    // A known channel prefix keeps its own character, so "&local" stays "&local" here, while
    // NormalizeChannel would put "#" in front.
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

std::string FormatNamesList(std::string_view names, EventPump* pump) {
    const std::string_view t = TrimView(names);
    if (t.empty()) return std::string();
    std::string groups[4];  // operators, half-operators, voiced, users
    static constexpr std::string_view kLabels[4] = {"Ops: ", "Half-Ops: ", "Voice: ", "Users: "};
    size_t start = 0;
    // The last entry moves start to one past the size, which ends the loop. The text was trimmed,
    // so it cannot end in an empty entry.
    while (start <= t.size()) {
        size_t sp = t.find(' ', start);
        if (sp == std::string_view::npos) sp = t.size();
        const std::string_view entry = TrimView(t.substr(start, sp - start));
        start = sp + 1;
        if (entry.empty()) continue;  // two adjacent spaces: no entry at all
        const char c = entry[0];
        int group;
        // Assumes a leading status mark; the entry is not empty here, so substr(1) is valid.
        std::string_view name = entry.substr(1);
        if (c == '@') {
            group = 0;
        } else if (c == '%') {
            group = 1;
        } else if (c == '+') {
            group = 2;
        } else {
            // Anything else goes under Users. A first character that is a letter or one of the
            // listed signs belongs to the name, so the whole entry is put back; otherwise it is
            // dropped, and "~bob" is listed as "bob".
            group = 3;
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (letter || c == '[' || c == ']' || c == '{' || c == '}' || c == '_' || c == '|') {
                name = entry;
            }
        }
        // "@al +cy bob @di" fills the groups with "al, di", "cy" and "bob", leaving half-operators
        // empty.
        if (!groups[group].empty()) groups[group] += ", ";
        groups[group] += name;
    }
    std::string result;
    for (int i = 0; i < 4; ++i) {
        // A group without members gets no label and no line.
        if (groups[i].empty()) continue;
        std::string line;
        AddColor(line, '5');
        line += kLabels[i];
        AddColor(line, '0');
        // Must split on the same ", " that joined the names above. Sorting comes before wrapping,
        // so names are in order across the wrapped lines.
        line += SortDelimited(groups[i], ", ");
        result += WordWrap(line, kWrapWidth, true, pump);
        result += "\r\n";
    }
    // Each group added its own CR LF; the last one is taken off here.
    return StripTrailingNewlines(result);
}

std::string FormatCtcpTime(std::time_t t) {
    // Fixed tables rather than strftime keep the names English under any locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // An unconvertible time gives an empty text, and localtime_r fills the local tm instead of a
    // shared buffer.
    if (localtime_r(&t, &tm) == nullptr) return std::string();
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 106 and 3 print as 2006 and Apr. The
    // remainders keep both indexes inside their tables.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// ---- dispatch --------------------------------------------------------------

std::string RenderServerLine(Gateway& g, int16_t node, std::string_view line) {
    const Fields f = LineFields(line);
    // Upper case here lets Classify and the comparisons below match commands sent in any letter
    // case.
    const std::string command = Upper(TrimView(f[1]));
    switch (Classify(command)) {
        case Kind::Event:
            // Classify has let only listed events through, so the first letter is enough, except
            // for N and P, where two commands share it.
            switch (command[0]) {
                case 'A': return RenderAuth(f);
                case 'I':
                    // The first parameter of an INVITE is the invited nickname, so the channel
                    // comes from the rest of the line.
                    return RenderChannelEvent('2', f, " has invited you to join ", f[3], ".");
                case 'J': return RenderChannelEvent('A', f, " has entered ", f[2], ".");
                case 'K': return RenderKick(f);
                case 'M': return RenderMode(f);
                case 'N':
                    if (command == "NICK") return RenderNick(g, node, f);
                    return Colored('U', AfterFirst(TrimView(f[3]), ':'));  // NOTICE
                case 'P':
                    if (command == "PART") return RenderChannelEvent('A', f, " has left ", f[2], ".");
                    return RenderPrivmsg(g, node, f);
                case 'T': return RenderTopic(f);
                case 'Q': return RenderQuit(f);
            }
            break;
        case Kind::Formatted:
            // The last digit separates the formatted replies; only 322 and 332 share one.
            switch (command[2]) {
                case '2':
                    if (command == "322") return RenderChannelListEntry(g, f);
                    return RenderTopicReply(g, f);  // 332
                case '1': return RenderTopicReply(g, f);  // 331
                // The text before the colon, such as "= #chat ", is left out; only the names go
                // on.
                case '3': return FormatNamesList(AfterFirst(f[3], ':'), g.pump);  // 353
                case '4': return RenderLinksEntry(f);  // 364
            }
            break;
        case Kind::Plain:
            // The field is shown as sent, colon included: "al :No such channel" stays as it is.
            return Colored('0', f[3]);
        case Kind::Remove:
            return kRemoveMark;
        case Kind::None:
            break;
    }

    // Reached by commands that Classify does not know, including the PING line whose first word
    // sits in the prefix field.
    const std::string_view trimmed = TrimView(line);
    if (StartsWithPing(trimmed)) {
        // Answered at once on the socket, not through the command file: a
        // PING answered late costs the connection.
        std::string pong = "PONG ";
        pong += TrimView(AfterFirst(trimmed, ':'));
        pong += "\r\n";
        if (g.sockets) g.sockets->SendData(node, pong);
        return kRemoveMark;
    }
    // Other lines show their trailing text: ":srv 372 al :- Welcome" gives "- Welcome". Without a
    // colon only the colour code remains.
    return Colored('0', AfterFirst(TrimView(f[3]), ':'));
}

}  // namespace kx
