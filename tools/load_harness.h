// What the load tools (korvex-loaddoors and korvex-loadclients) share besides
// the bot's text (load_traffic.h): the clock and the progress lines, the
// measured process's CPU and memory from /proc, an IRC connection on
// 127.0.0.1, the count of numbered lines one receiver saw, the poll loop
// around the bot and the cycler, and the burst: sending, timing, the idle
// measurement and the report lines both tools print.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/message.h"
#include "load_traffic.h"

namespace loadharness {

// ---------------------------------------------------------------- clock, progress

using Clock = std::chrono::steady_clock;
inline const Clock::time_point kStart = Clock::now();

// Seconds since the program started.
inline double Now() { return std::chrono::duration<double>(Clock::now() - kStart).count(); }

// A progress line: "[ seconds] " and the text.
inline void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void Say(const char* fmt, ...) {
    std::printf("[%7.2f] ", Now());
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    std::fflush(stdout);
}

// ---------------------------------------------------------------- the measured process

// The whole file; "" when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// The process's CPU time (utime + stime) in ms; -1 when unknown.
inline double CpuMs(int pid) {
    const std::string s = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> f;
    for (size_t i = close + 2; i < s.size();) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        f.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    if (f.size() < 13) return -1;
    static const long tck = ::sysconf(_SC_CLK_TCK);
    return static_cast<double>(std::atol(f[11].c_str()) + std::atol(f[12].c_str())) * 1000.0 /
           static_cast<double>(tck);
}

// A "kB" field of /proc/PID/status ("VmRSS:"); -1 when unknown.
inline long StatusKb(int pid, const char* field) {
    const std::string s = ReadAll("/proc/" + std::to_string(pid) + "/status");
    const size_t p = s.find(field);
    if (p == std::string::npos) return -1;
    return std::atol(s.c_str() + p + std::strlen(field));
}

inline double Median(std::vector<int> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

// ---------------------------------------------------------------- numbered lines

// The number of the token "seq=" and six digits at `p` of `text`; -1 when
// six digits do not follow.
inline int SeqAt(std::string_view text, size_t p) {
    if (p + 10 > text.size()) return -1;
    int v = 0;
    for (size_t i = p + 4; i < p + 10; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The numbered lines base .. base + seen.size() - 1 one receiver has seen.
struct SeqCount {
    int base = 1;
    std::vector<bool> seen;
    int distinct = 0;
    int duplicates = 0;
    int reordered = 0;  // lines that came after a higher number
    int lastSeq = 0;

    void Reset(int first, int count) {
        base = first;
        seen.assign(static_cast<size_t>(count), false);
        distinct = duplicates = reordered = lastSeq = 0;
    }
    // Line `seq` arrived; numbers outside the range are not counted.
    void Add(int seq) {
        const long i = static_cast<long>(seq) - base;
        if (i < 0 || i >= static_cast<long>(seen.size())) return;
        if (seen[static_cast<size_t>(i)]) {
            ++duplicates;
            return;
        }
        seen[static_cast<size_t>(i)] = true;
        ++distinct;
        if (seq < lastSeq) ++reordered;
        lastSeq = std::max(lastSeq, seq);
    }
};

// ---------------------------------------------------------------- IRC connection

// One IRC connection to 127.0.0.1: registration (PASS when given, NICK,
// USER), PING, its own nick and whether it is in the channel, and the
// numbered lines of the PRIVMSGs and NOTICEs it receives.
class IrcClient {
public:
    // `user`: the USER line's parameters.
    IrcClient(std::string nick, std::string user, std::string pass = "")
        : wantNick_(std::move(nick)), user_(std::move(user)), pass_(std::move(pass)) {}
    ~IrcClient() { Close(); }
    IrcClient(const IrcClient&) = delete;
    IrcClient& operator=(const IrcClient&) = delete;

    bool Connect(int port) {
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            Close();
            return false;
        }
        nick = wantNick_;
        if (!pass_.empty()) Send("PASS " + pass_);
        Send("NICK " + nick);
        Send("USER " + user_);
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        registered = inChannel = false;
        in_.clear();
        out_.clear();
    }
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool wantsWrite() const { return !out_.empty(); }

    void Send(const std::string& line) {
        if (fd_ < 0) return;
        out_ += line;
        out_ += "\r\n";
        Flush();
    }
    void Flush() {
        while (fd_ >= 0 && !out_.empty()) {
            const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (n > 0) {
                out_.erase(0, static_cast<size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) {
                return;  // ENOTCONN: still connecting
            } else {
                Close();
                return;
            }
        }
    }
    // Reads what is there and handles every complete line; on the welcome
    // it joins `channel` when joinOnWelcome says so.
    void Read(const std::string& channel) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                in_.append(buf, static_cast<size_t>(n));
                bytes += static_cast<uint64_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            Close();
            return;
        }
        size_t at = 0, p;
        while ((p = in_.find('\n', at)) != std::string::npos) {
            size_t end = p;
            if (end > at && in_[end - 1] == '\r') --end;
            OnLine(std::string_view(in_).substr(at, end - at), channel);
            at = p + 1;
            if (fd_ < 0) return;
        }
        in_.erase(0, at);
    }

    std::string nick;
    bool joinOnWelcome = true;
    bool registered = false;
    bool inChannel = false;
    uint64_t bytes = 0;  // received
    SeqCount seq;        // empty unless Reset: nothing counted

private:
    void OnLine(std::string_view line, const std::string& channel) {
        if (line.substr(0, 4) == "PING") {
            Send("PONG" + std::string(line.substr(4)));
            return;
        }
        const kx::IrcMessage m = kx::ParseMessage(line);
        if (m.command == "PRIVMSG" || m.command == "NOTICE") {
            const std::string_view text = m.Last();
            const size_t s = text.find("seq=");
            if (s != std::string_view::npos) {
                const int v = SeqAt(text, s);
                if (v >= 0) seq.Add(v);
            }
        } else if (m.command == "001") {
            registered = true;
            nick = m.Param(0);
            if (joinOnWelcome) Send("JOIN " + channel);
        } else if (m.SourceNick() != nick) {
            return;
        } else if (m.command == "NICK") {
            nick = m.Param(0);
        } else if (m.command == "JOIN" && m.Param(0) == channel) {
            inChannel = true;
        } else if (m.command == "PART" && m.Param(0) == channel) {
            inChannel = false;
        }
    }

    std::string wantNick_, user_, pass_;
    int fd_ = -1;
    std::string in_, out_;
};

// ---------------------------------------------------------------- loop

// The poll loop of a load tool: the bot and the cycler on the IRC server
// (each connected again a second after it dropped), the tool's further
// connections, one more descriptor that wakes it (korvex-loaddoors' inotify)
// and the tool's own work every turn.
class Loop {
public:
    Loop(int ircPort, std::string channel, const std::string& user, int pollMs)
        : bot("kbot", user), cycler("kcyc", user), channel_(std::move(channel)), port_(ircPort),
          pollMs_(pollMs) {}

    IrcClient bot, cycler;
    std::vector<IrcClient*> clients;   // served besides the bot and the cycler, never reconnected
    int wakeFd = -1;                   // polled for input only; `tick` reads it
    std::function<void(double)> tick;  // every turn, after the connections

    // Runs until done() holds or `limit` seconds from now passed; each(now)
    // after every turn. Returns done().
    bool RunUntil(const std::function<bool()>& done, double limit, const std::function<void(double)>& each = {}) {
        const double end = Now() + limit;
        std::vector<pollfd> p;
        std::vector<IrcClient*> polled;
        for (;;) {
            if (done()) return true;
            const double now = Now();
            if (now >= end) return false;
            KeepConnected(bot, nextBot_, now);
            KeepConnected(cycler, nextCycler_, now);
            p.clear();
            polled.clear();
            auto add = [&](IrcClient* c) {
                if (!c->open()) return;
                p.push_back({c->fd(), static_cast<short>(POLLIN | (c->wantsWrite() ? POLLOUT : 0)), 0});
                polled.push_back(c);
            };
            add(&bot);
            add(&cycler);
            for (IrcClient* c : clients) add(c);
            if (wakeFd >= 0) p.push_back({wakeFd, POLLIN, 0});
            ::poll(p.data(), p.size(), pollMs_);
            for (size_t i = 0; i < polled.size(); ++i) {
                IrcClient* c = polled[i];
                if (!p[i].revents || !c->open()) continue;
                c->Flush();
                if (c->open()) c->Read(channel_);
            }
            const double t = Now();
            if (tick) tick(t);
            if (each) each(t);
        }
    }

    // The bot's numbered line `seq`.
    void SendNumbered(int seq) { bot.Send(loadtraffic::NumberedLine(channel_, seq)); }
    // The k-th channel event (by the bot or the cycler).
    void SendEvent(int k) {
        const loadtraffic::Event e = loadtraffic::ChannelEvent(channel_, k, bot.nick, cycler.inChannel);
        if (e.who == loadtraffic::Sender::Bot) bot.Send(e.line);
        if (e.who == loadtraffic::Sender::Cycler) cycler.Send(e.line);
    }

    // Waits until no new byte came for 2 s (the join traffic settled), at
    // most 90 s; `bytes` counts what the receivers got so far.
    void Settle(const std::function<uint64_t()>& bytes) {
        uint64_t last = bytes();
        double lastChange = Now();
        RunUntil([&] { return Now() - lastChange >= 2; }, 90, [&](double t) {
            if (bytes() != last) {
                last = bytes();
                lastChange = t;
            }
        });
    }

private:
    void KeepConnected(IrcClient& c, double& next, double now) {
        if (!c.open() && now >= next) {
            c.Connect(port_);
            next = now + 1;
        }
    }

    std::string channel_;
    int port_;
    int pollMs_;
    double nextBot_ = 0, nextCycler_ = 0;
};

// ---------------------------------------------------------------- burst

// A burst of numbered lines and what the measured process spent on it: its
// CPU from the burst's start to the moment the last new line reached a
// receiver (sampled every 0.1 s). `delivered` counts the lines the receivers
// have seen.
class Burst {
public:
    Burst(Loop& loop, int pid, std::function<long()> delivered)
        : loop_(loop), pid_(pid), delivered_(std::move(delivered)) {}

    // Sends lines 1..`lines` at `rate` lines/s, a channel event after every
    // tenth.
    void Send(int lines, double rate) {
        cpu0_ = cpuAtProgress_ = CpuMs(pid_);
        t0_ = tAtProgress_ = nextSample_ = Now();
        lastDelivered_ = 0;
        Say("burst: %d numbered lines at %.0f lines/s", lines, rate);
        loop_.RunUntil([&] { return sent >= lines; }, lines / rate + 120, [&](double t) {
            while (sent < lines && t >= t0_ + sent / rate) {
                loop_.SendNumbered(++sent);
                if (sent % 10 == 0) loop_.SendEvent(events++);
            }
            Sample(t);
        });
        sentSecs = Now() - t0_;
    }
    // Waits until `expected` lines are delivered or none new came for
    // quietSecs.
    void AwaitDelivery(long expected, double quietSecs) {
        loop_.RunUntil([&] { return delivered_() >= expected || Now() - tAtProgress_ >= quietSecs; },
                       std::max(180.0, quietSecs + 10), [&](double t) { Sample(t); });
        Sample(Now(), true);
        cpuMs = cpuAtProgress_ - cpu0_;
        deliverySecs = tAtProgress_ - t0_;
    }

    int sent = 0, events = 0;
    double sentSecs = 0;      // from the first line to the last sent
    double cpuMs = 0;         // the process's CPU until the last new line
    double deliverySecs = 0;  // from the first line sent to the last new line seen

private:
    void Sample(double t, bool force = false) {
        if (t < nextSample_ && !force) return;
        nextSample_ = t + 0.1;
        const long d = delivered_();
        if (d != lastDelivered_) {
            lastDelivered_ = d;
            cpuAtProgress_ = CpuMs(pid_);
            tAtProgress_ = t;
        }
    }

    Loop& loop_;
    int pid_;
    std::function<long()> delivered_;
    double cpu0_ = 0, cpuAtProgress_ = 0, t0_ = 0, tAtProgress_ = 0, nextSample_ = 0;
    long lastDelivered_ = 0;
};

// The measured process with the sessions open and nothing sent.
struct Idle {
    double sPerMin = 0;  // CPU seconds per minute
    long hwmKb = 0, rssKb = 0;
};
inline Idle MeasureIdle(Loop& loop, int pid, double secs) {
    Idle r;
    const double cpu0 = CpuMs(pid), t0 = Now();
    loop.RunUntil([] { return false; }, secs);
    r.sPerMin = (CpuMs(pid) - cpu0) / 1000.0 * 60.0 / (Now() - t0);
    r.hwmKb = StatusKb(pid, "VmHWM:");
    r.rssKb = StatusKb(pid, "VmRSS:");
    return r;
}

// ---------------------------------------------------------------- report

// The receivers' counts together.
struct Tally {
    std::vector<int> got;  // distinct lines per receiver
    long total = 0;
    int reordered = 0;     // receivers with a line out of order
    int duplicates = 0;

    void Add(const SeqCount& c) {
        got.push_back(c.distinct);
        total += c.distinct;
        reordered += c.reordered > 0;
        duplicates += c.duplicates;
    }
    int Min() const { return got.empty() ? 0 : *std::min_element(got.begin(), got.end()); }
    int Max() const { return got.empty() ? 0 : *std::max_element(got.begin(), got.end()); }
    double Pct(int lines) const {
        return 100.0 * static_cast<double>(total) / (static_cast<double>(got.size()) * lines);
    }
    // The process's CPU per 1000 lines per receiver, on the lines delivered.
    double PerThousand(const Burst& b) const { return total ? b.cpuMs / (static_cast<double>(total) / 1000.0) : 0.0; }
};

// What the report calls the measured process, a receiver and the unit of
// the CPU figure: {"gateway", "door", "node"}.
struct Names {
    const char* process;
    const char* receiver;
    const char* unit;
};

// "lines delivered per door: min ... of L; total ...%".
inline void PrintDelivered(const Tally& t, const Names& n, int lines) {
    std::printf("lines delivered per %s: min %d / median %.0f / max %d of %d; total %.1f%% (%ld of %ld)\n", n.receiver,
                t.Min(), Median(t.got), t.Max(), lines, t.Pct(lines), t.total,
                static_cast<long>(t.got.size()) * lines);
}

// Order, delivery time, the process's CPU in the burst and idle (`idleWith`:
// "50 sessions open") and its memory.
inline void PrintCost(const Tally& t, const Burst& b, const Idle& idle, const Names& n, const std::string& idleWith,
                      int lines, double idleSecs) {
    std::printf("out of order: %d %ss; duplicates: %d\n", t.reordered, n.receiver, t.duplicates);
    std::printf("last new line reached a %s %.1f s after the burst began\n", n.receiver, b.deliverySecs);
    std::printf("%s CPU, burst start to last delivery: %.0f ms = %.1f ms per 1000 lines per %s (on delivered), %.1f "
                "(on sent)\n",
                n.process, b.cpuMs, t.PerThousand(b), n.unit,
                b.cpuMs / (static_cast<double>(t.got.size()) * lines / 1000.0));
    std::printf("%s idle CPU with %s: %.3f s/min (%.2f%% of a core) over %.0f s\n", n.process, idleWith.c_str(),
                idle.sPerMin, idle.sPerMin / 60 * 100, idleSecs);
    std::printf("%s peak RSS (VmHWM): %.1f MB; RSS now %.1f MB\n", n.process, idle.hwmKb / 1024.0,
                idle.rssKb / 1024.0);
}

// "RESULT " `head` (the run's settings) and the figures, one line.
inline void PrintResult(const std::string& head, int joined, const Tally& t, const Burst& b, const Idle& idle,
                        int lines) {
    std::printf("RESULT %s joined=%d min=%d median=%.0f max=%d pct=%.1f cpu_ms_per_1000=%.1f hwm_mb=%.1f "
                "idle_s_per_min=%.3f delivery_s=%.1f\n",
                head.c_str(), joined, t.Min(), Median(t.got), t.Max(), t.Pct(lines), t.PerThousand(b),
                idle.hwmKb / 1024.0, idle.sPerMin, b.deliverySecs);
    std::fflush(stdout);
}

}  // namespace loadharness
