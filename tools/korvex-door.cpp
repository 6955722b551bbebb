// korvex-door: plays the BBS's IRC door on one node, through the exchange
// files only, exactly as a door does.
//
//   korvex-door --data DIR --node N --host H --port P --nick NICK
//               [--user "user host server Real Name"] [--script FILE|-]
//               [--wait-ready SECS] [--linger SECS]
//               [--hangup delete-ready|empty-request|quit] [--plain]
//
// It writes the request file IRC<n>.B, waits for "Ready" in IRC<n>.C, then
// shows the caller's text from the output ring IRC<n>.A (consuming it from
// ReadOffset to WriteOffset and storing the new ReadOffset), with the BBS's
// colour codes (byte 3 + code character) turned into terminal colours, or
// stripped with --plain. The caller's lines come from the keyboard, or from a
// script (a file, or standard input with "-"); each goes into the command
// file IRC<n>.D once that file is empty. Script lines may also be
//   @sleep SECS    wait (fractions allowed), still showing output
//   @wait TEXT     wait up to 30 seconds until the caller has seen TEXT
//   @hangup        end the session now
// At the end of the input the door lingers (--linger, default 2 s) and hangs
// up: by deleting the ready file, by emptying the request file, or by sending
// a QUIT line (default). Status goes to standard error.
//
// Exit codes: 0 session ended by the door (also --help, --version); 1 file
// error; 2 bad option or missing argument; 3 the gateway ended the session
// before the door did; 4 no session (the gateway emptied the request or never
// became ready).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "core/gateway.h"
#include "door/door_app.h"
#include "door/exchange_door.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string data;
    int node = -1;
    std::string host;
    std::string port;
    std::string nick;
    std::string user = "door localhost korvex KORVEX Door";
    std::string script;  // "" = keyboard, "-" = standard input
    double waitReady = 45;
    double linger = 2;
    std::string hangup = "quit";
    bool plain = false;
};

constexpr const char* kUsage =
    "Usage: korvex-door [-D DROPFILE] [-N NODE] [--nick NICK] [--time-left SECS]\n"
    "                   [--cols N --rows N] [--charset auto|cp437|utf8|ascii]\n"
    "                   [--io stdio|fd:N|fd:drop] [--telnet auto|on|off] [--line-mode]\n"
    "                   [--main-dir DIR] [--data-dir DIR] [--config FILE]\n"
    "                   [--server HOST[:PORT]] [--channel #CHAN] [--idle SECS]\n"
    "       korvex-door --data DIR --node N --host H --port P --nick NICK\n"
    "                   [--user \"user host server Real Name\"] [--script FILE|-]\n"
    "                   [--wait-ready SECS] [--linger SECS]\n"
    "                   [--hangup delete-ready|empty-request|quit] [--plain]\n"
    "       korvex-door --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "The chat door: a BBS caller chats on IRC through the KORVEX gateway on\n"
    "this node. The BBS starts it with its drop file (DOOR32.SYS, DOOR.SYS or\n"
    "DORINFO1.DEF) on standard I/O (a pty) or an inherited socket (--io fd:N).\n"
    "The gateway's folder comes from --main-dir or korvex-door.conf (MainDir=,\n"
    "Server=, Channel=, IdleMinutes=). Exit status: 0 done, 1 file or start-up\n"
    "problem, 2 bad option.\n"
    "\n"
    "With --data it plays a scripted door instead (tests, demo):\n"
    "Plays the IRC door of one BBS node through the exchange files in DIR:\n"
    "writes the request, waits for the gateway's ready file, shows the caller's\n"
    "text and hands the caller's lines (keyboard, FILE or standard input) over.\n"
    "Exit status: 0 the door ended the session, 1 file error, 2 bad option,\n"
    "3 the gateway ended the session, 4 no session. See korvex-door(1).\n";

int UsageError(const std::string& why) {
    std::fprintf(stderr, "korvex-door: %s\n%sTry 'korvex-door --help'.\n", why.c_str(), kUsage);
    return 2;
}

void Status(const std::string& text) {
    std::fprintf(stderr, "korvex-door: %s\n", text.c_str());
    std::fflush(stderr);
}

// The colour codes of the caller's text as terminal colours.
std::string Ansi(char code) {
    switch (kx::UpperChar(code)) {
        case '0': return "\x1b[0;37m";  // plain server text
        case '1': return "\x1b[1;33m";  // nicknames
        case '2': return "\x1b[0;32m";  // invitations, separators
        case '3': return "\x1b[1;35m";  // CTCP notices
        case '4': return "\x1b[0;31m";
        case '5': return "\x1b[1;37m";  // message text
        case '6': return "\x1b[0;34m";
        case '7': return "\x1b[0;36m";
        case '8': return "\x1b[1;30m";
        case '9': return "\x1b[1;32m";  // nickname changes
        case 'A': return "\x1b[1;36m";  // channel events
        case 'U': return "\x1b[1;34m";  // notices, actions
        default: return "\x1b[0m";
    }
}

class Door {
public:
    explicit Door(Options o) : o_(std::move(o)), files_(o_.data, o_.node) {}

    std::string File(char letter) const { return files_.Path(letter); }

    bool Request() { return files_.WriteRequest(o_.host, o_.port, o_.nick, o_.user); }
    bool Ready() const { return files_.Ready(); }
    // The gateway's sign that there is no session: empty or missing request.
    bool RequestGone() const { return files_.RequestGone(); }
    bool SessionEnded() const { return files_.SessionEnded(); }
    void Withdraw() { files_.HangUp(kx::door::HangUpKind::EmptyRequest); }

    // Shows whatever is unread in the output ring and marks it read.
    void Consume() { Show(files_.TakeOutput()); }

    // Hands a line over once the command file is empty; false when the
    // session ended first.
    bool Say(const std::string& line) {
        while (true) {
            Consume();
            if (SessionEnded()) return false;
            if (files_.WriteCommand(line)) return true;
            Nap(0.05);
        }
    }

    // Keeps showing output for `seconds` (or until the session ends).
    bool Idle(double seconds) {
        const auto end = Clock::now() + Dur(seconds);
        while (Clock::now() < end) {
            Consume();
            if (SessionEnded()) return false;
            Nap(0.1);
        }
        return true;
    }

    bool WaitForText(const std::string& text, double seconds) {
        const auto end = Clock::now() + Dur(seconds);
        while (Clock::now() < end) {
            Consume();
            if (seen_.find(text) != std::string::npos) return true;
            if (SessionEnded()) return false;
            Nap(0.1);
        }
        return false;
    }

    void HangUp() {
        Consume();
        if (o_.hangup == "delete-ready") {
            files_.HangUp(kx::door::HangUpKind::DeleteReady);
            Status("hanging up: ready file deleted");
        } else if (o_.hangup == "empty-request") {
            files_.HangUp(kx::door::HangUpKind::EmptyRequest);
            Status("hanging up: request file emptied");
        } else {
            Status("hanging up: QUIT");
            Say("QUIT :Leaving the BBS");
        }
        // The gateway confirms: empty request file, no ready file.
        const auto end = Clock::now() + Dur(10);
        while (Clock::now() < end && !(RequestGone() && files_.Size('C') < 0)) {
            Consume();
            Nap(0.1);
        }
        Consume();
    }

    static void Nap(double seconds) { std::this_thread::sleep_for(Dur(seconds)); }
    static std::chrono::milliseconds Dur(double s) {
        return std::chrono::milliseconds(static_cast<long long>(s * 1000));
    }

private:
    void Show(const std::string& text) {
        if (text.empty()) return;
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\x03' && i + 1 < text.size()) {
                if (!o_.plain) out += Ansi(text[i + 1]);
                ++i;
                continue;
            }
            if (c == '\r') continue;
            if (c == '\n' && !o_.plain) out += "\x1b[0m";
            out += c;
            seen_ += c;
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

    Options o_;
    kx::door::NodeFiles files_;
    std::string seen_;
};

// Empty when the options are complete, else what is wrong with them.
std::string ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--plain") {
            o.plain = true;
            continue;
        }
        bool ok = true;
        if (a == "--data") {
            ok = value(o.data);
        } else if (a == "--node") {
            ok = value(v);
            o.node = std::atoi(v.c_str());
        } else if (a == "--host") {
            ok = value(o.host);
        } else if (a == "--port") {
            ok = value(o.port);
        } else if (a == "--nick") {
            ok = value(o.nick);
        } else if (a == "--user") {
            ok = value(o.user);
        } else if (a == "--script") {
            ok = value(o.script);
        } else if (a == "--wait-ready") {
            ok = value(v);
            o.waitReady = std::atof(v.c_str());
        } else if (a == "--linger") {
            ok = value(v);
            o.linger = std::atof(v.c_str());
        } else if (a == "--hangup") {
            ok = value(o.hangup);
            if (ok && o.hangup != "quit" && o.hangup != "delete-ready" && o.hangup != "empty-request") {
                return "unknown hang-up '" + o.hangup + "'";
            }
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else {
            return "unexpected argument '" + a + "'";
        }
        if (!ok) return "option '" + a + "' needs a value";
    }
    if (o.data.empty() || o.node < 0 || o.host.empty() || o.port.empty() || o.nick.empty()) {
        return "--data, --node, --host, --port and --nick are required";
    }
    return "";
}

// Reads one line from fd without blocking the door's output for long:
// returns 1 with a line, 0 when nothing is there yet, -1 at the end.
int ReadLine(int fd, std::string& buffer, std::string& line) {
    for (;;) {
        const size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            buffer.erase(0, nl + 1);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) return 0;
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (buffer.empty()) return -1;
            line.swap(buffer);
            buffer.clear();
            return 1;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // With --data it plays a scripted door; otherwise it is the chat door.
    bool scripted = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--data") scripted = true;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("korvex-door %s\n", kx::kProgramVersion);
            return 0;
        }
    }
    if (!scripted && argc > 1) return kx::door::RunDoor(argc, argv);
    Options o;
    if (const std::string wrong = ParseArgs(argc, argv, o); !wrong.empty()) return UsageError(wrong);
    int input = STDIN_FILENO;
    if (!o.script.empty() && o.script != "-") {
        input = ::open(o.script.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            Status("cannot open " + o.script + ": " + std::strerror(errno));
            return 1;
        }
    }
    const bool keyboard = o.script.empty() && ::isatty(STDIN_FILENO);

    Door door(o);
    if (!door.Request()) {
        Status("cannot write the request " + door.File('B') + ": " + std::strerror(errno));
        return 1;
    }
    Status("request written for node " + std::to_string(o.node) + ": " + o.nick + " at " + o.host + ":" + o.port);

    const auto deadline = Clock::now() + Door::Dur(o.waitReady);
    while (!door.Ready()) {
        if (door.RequestGone()) {
            Status("the gateway could not connect (request file emptied)");
            return 4;
        }
        if (Clock::now() >= deadline) {
            Status("no ready file; giving up");
            door.Withdraw();
            return 4;
        }
        Door::Nap(0.1);
    }
    Status("connected");
    if (keyboard) Status("type IRC lines (PRIVMSG #chan :text, +JOIN #chan, QUIT); end with Ctrl-D");

    std::string buffer, line;
    for (;;) {
        door.Consume();
        if (door.SessionEnded()) {
            door.Consume();
            Status("the gateway ended the session");
            return 3;
        }
        const int got = ReadLine(input, buffer, line);
        if (got < 0) break;
        if (got == 0) continue;
        const std::string t = kx::Trim(line);
        if (t.rfind("@sleep", 0) == 0) {
            if (!door.Idle(std::atof(t.c_str() + 6))) continue;
        } else if (t.rfind("@wait ", 0) == 0) {
            if (!door.WaitForText(t.substr(6), 30)) Status("not seen: " + t.substr(6));
        } else if (t == "@hangup") {
            break;
        } else if (!t.empty()) {
            if (!door.Say(line)) continue;
            if (kx::Upper(t).rfind("QUIT", 0) == 0) {
                door.Idle(2);
                Status("session ended by QUIT");
                return 0;
            }
        }
    }
    door.Idle(o.linger);
    if (door.SessionEnded()) {
        Status("the gateway ended the session");
        return 3;
    }
    door.HangUp();
    Status("session ended");
    return 0;
}
