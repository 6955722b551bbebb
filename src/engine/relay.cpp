// The caller's input: one line of the command file per pass, the command
// character "+", the action form, and the lines that need special care.
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/exchange.h"
#include "engine/outbound.h"
#include "engine/relay.h"
#include "engine/session.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

// More than any IRC line; the rest of an oversized command file is never read.
constexpr int64_t kMaxCommandRead = 4096;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

struct Word {
    size_t start;
    std::string upper;
};

std::vector<Word> Words(std::string_view s) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) break;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        words.push_back({i, Upper(s.substr(i, j - i))});
        i = j;
    }
    return words;
}

bool IsSecretKeyword(std::string_view w) {
    static constexpr std::array<std::string_view, 8> kWords = {"IDENTIFY", "ID",      "REGISTER", "GHOST",
                                                               "RECOVER",  "RELEASE", "AUTH",     "LOGIN"};
    for (auto k : kWords) {
        if (w == k) return true;
    }
    return false;
}

bool IsServiceName(std::string_view w) {
    if (w.size() >= 4 && w.substr(w.size() - 4) == "SERV") return true;  // NICKSERV, CHANSERV, ...
    if (w.find("SERV@") != std::string_view::npos) return true;           // NickServ@services.host
    static constexpr std::array<std::string_view, 6> kShort = {"NS", "CS", "OS", "HS", "BS", "MS"};
    for (auto k : kShort) {
        if (w == k) return true;
    }
    return w == "Q" || StartsWith(w, "Q@");
}

// Index of the first word after a secret keyword (or SET PASSWORD) at word
// position k, or 0 when words[k] starts no secret.
size_t SecretStart(const std::vector<Word>& words, size_t k) {
    if (k >= words.size()) return 0;
    std::string w = words[k].upper;
    if (!w.empty() && w[0] == ':') w.erase(0, 1);
    if (IsSecretKeyword(w)) return k + 1 < words.size() ? k + 1 : 0;
    if (w == "SET" && k + 2 < words.size() && words[k + 1].upper == "PASSWORD") return k + 2;
    return 0;
}

}  // namespace

std::string MaskSecrets(std::string_view line) {
    const std::string t = Trim(line);
    const std::vector<Word> words = Words(t);
    if (words.empty()) return t;
    const std::string& cmd = words[0].upper;
    auto maskFrom = [&](size_t wordIndex) { return t.substr(0, words[wordIndex].start) + "****"; };

    if (cmd == "PASS" && words.size() > 1) return maskFrom(1);
    if (cmd == "OPER" && words.size() > 2) return maskFrom(2);
    if (size_t s = SecretStart(words, 0)) return maskFrom(s);  // IDENTIFY pw
    if (IsServiceName(cmd)) {
        if (size_t s = SecretStart(words, 1)) return maskFrom(s);  // NICKSERV IDENTIFY pw
    }
    // A message to a services name, also in the forms a caller may type by
    // habit (MSG) or a service query (SQUERY).
    if ((cmd == "PRIVMSG" || cmd == "NOTICE" || cmd == "SQUERY" || cmd == "MSG") && words.size() > 2) {
        std::string target = words[1].upper;
        if (IsServiceName(target)) {
            if (size_t s = SecretStart(words, 2)) return maskFrom(s);  // PRIVMSG NickServ :IDENTIFY pw
        }
    }
    return t;
}

void RelayCallerInput(Gateway& g, int16_t n) {
    if (!g.HasNode(n) || !g.sockets->IsConnected(n)) return;
    const std::string d = ExchangeFile(g, n, 'D');
    if (!FileExists(d) || FileSize(d) < 1) return;

    std::string raw;
    try {
        raw = ReadBytesAt(d, 0, kMaxCommandRead);
    } catch (const std::exception&) {
        return;  // vanished since the test: looked at again on the next pass
    }
    // The first line only. A lone LF or a NUL ends it as well: IRC cannot
    // carry either inside a line, and one command-file line must never become
    // two protocol lines.
    std::string line = raw.substr(0, raw.find_first_of(std::string_view("\r\n\0", 3)));

    // The command character goes, with any spaces before it; the rest of
    // the line, trailing spaces included, stays as the caller typed it.
    const size_t lead = line.find_first_not_of(' ');
    if (lead != std::string::npos && line[lead] == '+') line.erase(0, lead + 1);

    const std::string upper = Upper(Trim(line));
    Session& s = g.sessions[n];
    const bool hold = !s.irc.registered && !StartsWith(upper, "QUIT");
    if (hold && s.heldLines.size() >= kMaxHeldLines) return;  // read again once the welcome came
    if (StartsWith(upper, "PRIVMSG")) {
        const size_t colon = line.find(':');
        const std::string head = Trim(line.substr(0, colon));
        const std::string message = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        if (StartsWith(message, "++")) {
            // The command character typed twice: a message that starts
            // with one "+" ("++1 I agree" says "+1 I agree").
            line = head + " :" + message.substr(1);
        } else if (StartsWith(message, "+")) {
            const std::string c = message.substr(1);
            if (Upper(c.substr(0, 3)) == "ME ") {
                const std::string action = Trim(c.substr(3));
                line = head + " :\x01" "ACTION " + action + "\x01";
                SendToCaller(g, n, ColorCode("U") + "* " + Trim(g.sessions[n].irc.nick) + " " + action + "\r\n");
            } else {
                line = Trim(c);
            }
        } else if (StartsWith(message, "\x03")) {
            const std::string rest = message.size() > 2 ? message.substr(2) : std::string();
            std::vector<std::string> parts = SplitFields(" ", rest, 2, 2);
            parts.resize(2);
            line = head + " :\x01" "ACTION " + Trim(parts[1]) + "\x01";
        }
    } else if (StartsWith(upper, "JOIN")) {
        const std::string channel = Trim(Trim(line).substr(4));
        if (channel == "#" || channel == "&" || channel == "+" || channel == "!") {
            WriteTextFile(d, "");
            return;
        }
    } else if (StartsWith(upper, "QUIT")) {
        ReportSession(g, n, MaskSecrets(line));
        s.heldLines.clear();  // never sent: the session ends before the welcome
        // The QUIT goes behind the caller's paced lines, even when their
        // queue is full, so that they and its reason arrive in order.
        s.pacer.PushLast(line);
        FlushPacer(g, n);
        WriteTextFile(d, "");
        if (g.sessions[n].pacer.Drained()) {
            g.pump->RunPending();
            CloseConnection(g, n);
        } else {
            // The close follows once the QUIT is out (the door-check tick
            // sees to it), or after the queue's own time and a little more.
            Session& q = g.sessions[n];
            q.quitDeadlineMs = g.NowMs() + q.pacer.DrainTimeMs() + FloodPacer::kCloseWaitMs;
        }
        return;
    }

    if (!StartsWith(Upper(Trim(line)), "PRIVMSG")) ReportSession(g, n, MaskSecrets(line));
    if (hold) {
        // A server answers lines before its welcome with "451 You have not
        // registered" and drops them: they wait for the welcome.
        g.sessions[n].heldLines.push_back(line);
    } else if (!SendToServer(g, n, line)) {
        SendToCaller(g, n, ColorCode("9") + "*** Too many lines are waiting to go out; that line was not sent.\r\n");
    }
    WriteTextFile(d, "");
}

void ReleaseHeldLines(Gateway& g, int16_t n) {
    if (!g.HasNode(n)) return;
    std::deque<std::string> held = std::move(g.sessions[n].heldLines);
    g.sessions[n].heldLines.clear();
    for (const std::string& line : held) {
        if (!SendToServer(g, n, line)) {
            SendToCaller(g, n, ColorCode("9") + "*** Too many lines are waiting to go out; that line was not sent.\r\n");
        }
    }
}

}  // namespace kx
