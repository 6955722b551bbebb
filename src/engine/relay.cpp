// The caller's input: one line of the command file per pass, the command
// character "+", the action form, and the lines that need special care.
#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/door_writer.h"
#include "engine/exchange.h"
#include "engine/outbound.h"
#include "engine/relay.h"
#include "engine/session.h"
#include "util/charset.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

// More than any IRC line; the rest of an oversized command file is never read.
constexpr int64_t kMaxCommandRead = 4096;

struct Word {
    size_t start;
    std::string upper;
};

// The length of the blank at s[i], 0 when none: a space, a TAB or another
// C0 blank, or a no-break space (U+00A0 in UTF-8, byte 0xA0 of ISO-8859-1 and
// CP1252, byte 0xFF of CP437 and CP850). Servers split a line at spaces only,
// but services and some servers also take the others as a word's end, so a
// secret behind any of them is masked. Taking a letter of a code page for a
// blank only splits a word more finely, which never unmasks anything.
size_t BlankAt(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') return 1;
    if (c == 0xA0 || c == 0xFF) return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) return 2;
    return 0;
}

std::vector<Word> Words(std::string_view s) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && BlankAt(s, i) > 0) i += BlankAt(s, i);
        if (i >= s.size()) break;
        size_t j = i;
        while (j < s.size() && BlankAt(s, j) == 0) ++j;
        words.push_back({i, Upper(s.substr(i, j - i))});
        i = j;
    }
    return words;
}

bool IsServiceName(std::string_view w) {
    if (w.size() >= 4 && w.substr(w.size() - 4) == "SERV") return true;  // NICKSERV, CHANSERV, ...
    if (w.find("SERV@") != std::string_view::npos) return true;           // NickServ@services.host
    static constexpr std::array<std::string_view, 6> kShort = {"NS", "CS", "OS", "HS", "BS", "MS"};
    for (auto k : kShort) {
        if (w == k) return true;
    }
    return w == "Q" || w.starts_with("Q@");
}

// The forms of a line that carry a secret, as words ("*": any word).
// Everything after a form's last word is masked in the log.
struct SecretForm {
    std::array<std::string_view, 3> words;
};

// Commands to the server itself.
constexpr SecretForm kCommandForms[] = {
    {{"PASS"}},          // PASS pw
    {{"OPER", "*"}},     // OPER name pw
    {{"AUTHENTICATE"}},  // AUTHENTICATE <base64 credentials>
};

// Requests to a services bot (NickServ, ChanServ, Q, ...), typed as a
// command of their own (NS GROUP nick pw), as a message to the bot, or
// bare (IDENTIFY pw).
constexpr SecretForm kServiceForms[] = {
    {{"IDENTIFY"}}, {{"ID"}},      {{"REGISTER"}}, {{"GHOST"}},   {{"RECOVER"}},  {{"RELEASE"}},
    {{"AUTH"}},     {{"LOGIN"}},   {{"GROUP"}},    {{"DROP"}},    {{"CONFIRM"}},  {{"VERIFY"}},
    {{"SETPASS"}},  {{"CHALLENGEAUTH"}},
    {{"SET", "PASSWORD"}},         // NS SET PASSWORD pw
    {{"SET", "*", "PASSWORD"}},    // CS SET #chan PASSWORD pw
    {{"SASET", "*", "PASSWORD"}},  // NS SASET nick PASSWORD pw
};

// The word as a form compares it: at the start of a message's text the
// ':' that opens the text and the CTCP framing (\x01) go.
std::string_view Bare(std::string_view w) {
    while (!w.empty() && (w[0] == ':' || w[0] == '\x01')) w.remove_prefix(1);
    return w;
}

// Index of the first secret word when the words from position k on match
// one of the forms and something follows the form; 0 otherwise. Words that
// are only a ':' or CTCP framing before the first one are passed over.
template <size_t N>
size_t SecretStart(const std::vector<Word>& words, size_t k, const SecretForm (&forms)[N]) {
    while (k < words.size() && Bare(words[k].upper).empty()) ++k;
    for (const SecretForm& f : forms) {
        size_t i = k;
        bool match = true;
        for (std::string_view want : f.words) {
            if (want.empty()) break;
            if (i >= words.size()) {
                match = false;
                break;
            }
            std::string_view w = words[i].upper;
            if (i == k) w = Bare(w);
            if (!w.empty() && w.back() == '\x01') w.remove_suffix(1);
            if (want != "*" && w != want) {
                match = false;
                break;
            }
            ++i;
        }
        if (match && i < words.size()) return i;
    }
    return 0;
}

// Whether one of the comma-separated targets is a services name.
bool NamesService(std::string_view targets) {
    size_t i = 0;
    while (i <= targets.size()) {
        const size_t comma = std::min(targets.find(',', i), targets.size());
        if (IsServiceName(targets.substr(i, comma - i))) return true;
        i = comma + 1;
    }
    return false;
}

// What the server puts in front of a relayed line, ":nick!user@host ", when
// the caller's user@host is not known: a nickname of the server's longest
// length, a user name of 20 and a host name of 64 characters (more than the
// usual servers allow).
constexpr size_t kUserHostEstimate = 20 + 1 + 64;
// 512 bytes with CR LF.
constexpr size_t kServerLineBytes = 510;

// The length of the server's prefix: its own once it has shown the
// caller's user@host, an estimate before.
size_t ServerPrefixBytes(const Session& s) {
    if (!s.irc.userHost.empty() && !s.irc.nick.empty()) return 1 + s.irc.nick.size() + 1 + s.irc.userHost.size() + 1;
    const size_t nick = std::max<size_t>(s.irc.nick.size(), static_cast<size_t>(std::max(s.irc.nickLength, 1)));
    return 1 + nick + 1 + kUserHostEstimate + 1;
}

// Sends a message; a PRIVMSG or NOTICE whose text does not fit in one line
// as the server relays it (512 bytes with the server's prefix) goes out as
// several complete messages of the same command and target, an action as
// several actions. False when the messages do not all fit the pacer's queue
// (then none is sent).
bool SendMessageLines(Gateway& g, int16_t n, IrcMessage m) {
    const std::string command = Upper(m.command);
    if ((command != "PRIVMSG" && command != "NOTICE") || m.params.size() != 2 || !m.hasTrailing) {
        return SendToServer(g, n, std::move(m));
    }
    std::string_view text = m.params[1];
    std::string_view open, close;
    static constexpr std::string_view kAction = "\x01" "ACTION ";
    if (text.substr(0, kAction.size()) == kAction && text.size() > kAction.size() && text.back() == '\x01') {
        open = kAction;
        close = "\x01";
        text = text.substr(open.size(), text.size() - open.size() - 1);
    } else if (!text.empty() && text[0] == '\x01') {
        return SendToServer(g, n, std::move(m));  // another CTCP request: one line, as it is
    }
    const Session& s = g.sessions[n];
    const CodePage cp = g.extra.network.codePage;
    const std::string head = command + " " + m.params[0] + " :";
    const size_t headBytes = (cp == CodePage::None ? head : CodePageToServer(head, cp, s.serverCharset)).size();
    const size_t used = ServerPrefixBytes(s) + headBytes + open.size() + close.size();
    const size_t room = used < kServerLineBytes ? kServerLineBytes - used : 0;
    const std::vector<std::string> pieces = SplitMessageText(text, room, cp, s.serverCharset);
    if (pieces.size() == 1) return SendToServer(g, n, std::move(m));
    if (s.pacer.capacity() - std::min(s.pacer.capacity(), s.pacer.Waiting()) < pieces.size()) return false;
    for (const std::string& piece : pieces) {
        std::string out;
        out.reserve(open.size() + piece.size() + close.size());
        out += open;
        out += piece;
        out += close;
        if (!SendToServer(g, n, MakeMessage(command, {m.params[0], std::move(out)}, true))) return false;
    }
    return true;
}

// Sends the caller's message; when it does not fit the way out, the caller
// is told that it was not sent.
void SendOrTell(Gateway& g, int16_t n, IrcMessage m) {
    if (!SendMessageLines(g, n, std::move(m))) {
        SendToCaller(g, n, ColorCode("9") + "*** Too many lines are waiting to go out; that line was not sent.\r\n");
    }
}

// The caller's line parsed as the server will parse it; `command` is its
// command upper-cased for the gateway's own decisions, while the message
// keeps the command as it was typed: a word the server does not know (one
// with a TAB in it, say) goes out byte for byte.
IrcMessage ParseCallerLine(std::string_view line, std::string& command) {
    IrcMessage m = ParseMessage(line, CommandCase::AsTyped);
    command = Upper(m.command);
    return m;
}

// The caller's own forms inside a message's text: "++" for a text that
// starts with "+", "+ME action", "+COMMAND ..." (a line of its own), and
// the door's action form (a colour code, the nickname, the action). Returns
// the line to relay instead when the text was a command.
std::optional<std::string> TakeCallerForms(Gateway& g, int16_t n, IrcMessage& m) {
    if (m.params.size() != 2 || !m.hasTrailing) return std::nullopt;
    std::string& text = m.params[1];
    if (text.starts_with("++")) {
        text.erase(0, 1);  // the command character typed twice: "++1 I agree" says "+1 I agree"
    } else if (text.starts_with("+")) {
        const std::string c = text.substr(1);
        if (Upper(c.substr(0, 3)) != "ME ") return Trim(c);
        const std::string action = Trim(c.substr(3));
        text = "\x01" "ACTION " + action + "\x01";
        SendToCaller(g, n, ColorCode("U") + "* " + Trim(g.sessions[n].irc.nick) + " " + action + "\r\n");
    } else if (text.starts_with("\x03")) {
        const std::string rest = text.size() > 2 ? text.substr(2) : std::string();
        std::vector<std::string> parts = SplitFields(" ", rest, 2, 2);
        parts.resize(2);
        text = "\x01" "ACTION " + Trim(parts[1]) + "\x01";
    }
    return std::nullopt;
}

}  // namespace

std::string MaskSecrets(std::string_view line) {
    const std::string t = Trim(line);
    std::vector<Word> words = Words(t);
    // The line as the server reads it: a prefix (":nick") first is passed
    // over, as the server does; the command follows.
    size_t c = 0;
    if (words.size() > 1 && t[words[0].start] == ':') c = 1;
    if (c >= words.size()) return t;
    auto maskFrom = [&](size_t wordIndex) { return t.substr(0, words[wordIndex].start) + "****"; };
    const std::string& cmd = words[c].upper;

    // QUOTE and RAW, as a caller may type them by habit, send the rest as it is.
    if ((cmd == "QUOTE" || cmd == "RAW") && words.size() > c + 1) {
        return t.substr(0, words[c + 1].start) + MaskSecrets(t.substr(words[c + 1].start));
    }
    if (size_t s = SecretStart(words, c, kCommandForms)) return maskFrom(s);
    if (size_t s = SecretStart(words, c, kServiceForms)) return maskFrom(s);  // IDENTIFY pw
    if (IsServiceName(cmd)) {
        if (size_t s = SecretStart(words, c + 1, kServiceForms)) return maskFrom(s);  // NICKSERV IDENTIFY pw
    }
    // A message to a services name, also among several targets, and in the
    // forms a caller may type by habit (MSG) or a service query (SQUERY).
    if ((cmd == "PRIVMSG" || cmd == "NOTICE" || cmd == "SQUERY" || cmd == "MSG") && words.size() > c + 2) {
        if (NamesService(words[c + 1].upper)) {
            if (size_t s = SecretStart(words, c + 2, kServiceForms)) return maskFrom(s);  // PRIVMSG NickServ :IDENTIFY pw
        }
    }
    return t;
}

void RelayCallerInput(Gateway& g, int16_t n) {
    if (!g.HasNode(n) || !g.sockets->IsConnected(n)) return;
    if (ExchangeFileSize(g, n, 'D') < 1) return;
    // Vanished since the test: "", looked at again on the next pass.
    const std::string raw = ReadExchangeFile(g, n, 'D', kMaxCommandRead, false);
    if (raw.empty()) return;
    // The first line only. A lone LF or a NUL ends it as well: IRC cannot
    // carry either inside a line, and one command-file line must never become
    // two protocol lines.
    std::string line = raw.substr(0, raw.find_first_of(std::string_view("\r\n\0", 3)));

    // The command character goes, with any spaces before it; the rest of
    // the line, trailing spaces included, stays as the caller typed it.
    const size_t lead = line.find_first_not_of(' ');
    if (lead != std::string::npos && line[lead] == '+') line.erase(0, lead + 1);

    // Parsed once, as the server will parse it; everything below works on
    // the message's command and parameters.
    std::string command;
    IrcMessage m = ParseCallerLine(line, command);
    Session& s = g.sessions[n];
    const bool hold = s.phase == Phase::Registering && command != "QUIT";
    if (hold && s.heldLines.size() >= kMaxHeldLines) {
        s.lookAgain = true;  // read again once the welcome came
        return;
    }
    if (command == "PRIVMSG") {
        if (std::optional<std::string> typed = TakeCallerForms(g, n, m)) {
            line = std::move(*typed);
            m = ParseCallerLine(line, command);
        }
    } else if (command == "JOIN") {
        if (m.params.size() == 1 && (m.params[0] == "#" || m.params[0] == "&" || m.params[0] == "+" || m.params[0] == "!")) {
            EmptyExchangeFile(g, n, 'D');
            return;
        }
    } else if (command == "QUIT") {
        ReportSession(g, n, MaskSecrets(line));
        s.heldLines.clear();  // never sent: the session ends before the welcome
        // The QUIT goes behind the caller's paced lines, even when their
        // queue is full, so that they and its reason arrive in order.
        s.pacer.PushLast(std::move(m));
        FlushPacer(g, n);
        EmptyExchangeFile(g, n, 'D');
        // The close follows once the QUIT is out (the node's deadline sees
        // to it), or after the queue's own time and a little more.
        RaiseNodeEvent(g, n, NodeEvent::CallerQuit);
        return;
    }

    if (command != "PRIVMSG") ReportSession(g, n, MaskSecrets(line));
    if (hold) {
        // A server answers lines before its welcome with "451 You have not
        // registered" and drops them: they wait for the welcome.
        s.heldLines.push_back(std::move(m));
    } else {
        SendOrTell(g, n, std::move(m));
    }
    EmptyExchangeFile(g, n, 'D');
}

void ReleaseHeldLines(Gateway& g, int16_t n) {
    if (!g.HasNode(n)) return;
    std::deque<IrcMessage> held = std::move(g.sessions[n].heldLines);
    g.sessions[n].heldLines.clear();
    for (IrcMessage& m : held) SendOrTell(g, n, std::move(m));
}

}  // namespace kx
