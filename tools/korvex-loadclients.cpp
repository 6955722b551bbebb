// korvex-loadclients: the load bot of korvex-loaddoors against a bouncer
// (ZNC) instead of the gateway: N IRC clients attached to one bouncer user,
// the same bot and lines in the same channel of the same IRC server, and the
// same figures, so that `bench/load --peer znc` compares like with like.
//
//   korvex-loadclients load --port P --bouncer-port B --bouncer-pid PID
//                      --login USER:PASS --nodes N [--lines L] [--rate R]
//                      [--idle-secs S] [--quiet-secs Q] [--channel #CHAN]
//       The bot and the cycler connect to the IRC server on 127.0.0.1:P and
//       join the channel; N clients log in to the bouncer on 127.0.0.1:B, the
//       first one asks it to join the channel; once every client sees the
//       bouncer in the channel the bot sends L numbered lines at R lines/s
//       with the channel events between them (load_traffic.h). Prints the
//       lines seen per client, the bouncer's CPU (from /proc) per 1000 lines
//       per client on delivered lines, its idle CPU and its peak RSS, and a
//       RESULT line in the format of korvex-loaddoors.
// Only 127.0.0.1 is used.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "load_traffic.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();
double Now() { return std::chrono::duration<double>(Clock::now() - kStart).count(); }

void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* fmt, ...) {
    std::printf("[%7.2f] ", Now());
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    std::fflush(stdout);
}

std::string ReadAll(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

double CpuMs(int pid) {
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

long StatusKb(int pid, const char* field) {
    const std::string s = ReadAll("/proc/" + std::to_string(pid) + "/status");
    const size_t p = s.find(field);
    if (p == std::string::npos) return -1;
    return std::atol(s.c_str() + p + std::strlen(field));
}

// One IRC connection: registration, PING, own nick and channel state, and
// the numbered lines seen.
class Client {
public:
    Client(std::string nick, std::string pass) : wantNick_(std::move(nick)), pass_(std::move(pass)) {}
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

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
        Send("USER load 0 * :KORVEX load client");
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
                return;
            } else {
                Close();
                return;
            }
        }
    }
    // Reads what is there and handles every complete line.
    void Read(const std::string& channel, bool joinOnWelcome) {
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
            OnLine(std::string_view(in_).substr(at, end - at), channel, joinOnWelcome);
            at = p + 1;
            if (fd_ < 0) return;
        }
        in_.erase(0, at);
    }

    std::string nick;
    bool registered = false;
    bool inChannel = false;
    uint64_t bytes = 0;
    // Numbered lines.
    std::vector<bool> seen;
    int seqBase = 1;
    int distinct = 0, duplicates = 0, reordered = 0, lastSeq = 0;

private:
    static std::string Word(std::string_view line, int index) {
        size_t i = 0;
        for (int k = 0; k < index; ++k) {
            i = line.find(' ', i);
            if (i == std::string_view::npos) return {};
            ++i;
        }
        const size_t j = line.find(' ', i);
        return std::string(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    }
    void OnLine(std::string_view line, const std::string& channel, bool joinOnWelcome) {
        if (line.substr(0, 4) == "PING") {
            Send("PONG" + std::string(line.substr(4)));
            return;
        }
        const std::string cmd = Word(line, 1);
        if (cmd == "PRIVMSG" || cmd == "NOTICE") {
            const size_t s = line.find("seq=");
            if (s != std::string_view::npos && s + 10 <= line.size()) {
                const int v = std::atoi(std::string(line.substr(s + 4, 6)).c_str());
                const long i = static_cast<long>(v) - seqBase;
                if (i >= 0 && i < static_cast<long>(seen.size())) {
                    if (seen[static_cast<size_t>(i)]) {
                        ++duplicates;
                    } else {
                        seen[static_cast<size_t>(i)] = true;
                        ++distinct;
                        if (v < lastSeq) ++reordered;
                        lastSeq = std::max(lastSeq, v);
                    }
                }
            }
            return;
        }
        std::string from = Word(line, 0);
        if (from.size() > 1 && from[0] == ':') from = from.substr(1, from.find('!') - 1);
        std::string arg = Word(line, 2);
        if (!arg.empty() && arg[0] == ':') arg.erase(0, 1);
        if (cmd == "001") {
            registered = true;
            nick = arg;
            if (joinOnWelcome) Send("JOIN " + channel);
        } else if (cmd == "NICK" && from == nick) {
            nick = arg;
        } else if (cmd == "JOIN" && from == nick && arg == channel) {
            inChannel = true;
        } else if (cmd == "PART" && from == nick && arg == channel) {
            inChannel = false;
        }
    }

    std::string wantNick_, pass_;
    int fd_ = -1;
    std::string in_, out_;
};

struct Options {
    int port = 0, bouncerPort = 0, pid = 0, nodes = 10, lines = 2000;
    double rate = 200, idleSecs = 20, quietSecs = 20;
    std::string login, channel = "#load";
};

double Median(std::vector<int> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

class Runner {
public:
    explicit Runner(const Options& o) : o_(o), bot_("kbot", ""), cycler_("kcyc", "") {
        for (int i = 1; i <= o.nodes; ++i) {
            clients_.push_back(std::make_unique<Client>("lc" + std::to_string(i), o.login));
            clients_.back()->seen.assign(static_cast<size_t>(o.lines), false);
        }
    }
    Client& bot() { return bot_; }
    Client& cycler() { return cycler_; }
    std::vector<std::unique_ptr<Client>>& clients() { return clients_; }
    bool clientsStarted = false;

    bool RunUntil(const std::function<bool()>& done, double limit, const std::function<void(double)>& each = {}) {
        const double end = Now() + limit;
        std::vector<pollfd> p;
        for (;;) {
            if (done()) return true;
            const double now = Now();
            if (now >= end) return false;
            Reconnect(bot_, o_.port, nextBot_, now);
            Reconnect(cycler_, o_.port, nextCycler_, now);
            p.clear();
            for (Client* c : all()) {
                if (c->open()) p.push_back({c->fd(), static_cast<short>(POLLIN | (c->wantsWrite() ? POLLOUT : 0)), 0});
            }
            ::poll(p.data(), p.size(), 2);
            size_t k = 0;
            for (Client* c : all()) {
                if (!c->open()) continue;
                const short re = p[k++].revents;
                if (!re) continue;
                c->Flush();
                if (c->open()) c->Read(o_.channel, c == clients_.front().get() || c == &bot_ || c == &cycler_);
            }
            if (each) each(Now());
        }
    }
    long totalDistinct() const {
        long t = 0;
        for (auto& c : clients_) t += c->distinct;
        return t;
    }
    uint64_t totalBytes() const {
        uint64_t t = 0;
        for (auto& c : clients_) t += c->bytes;
        return t;
    }

private:
    std::vector<Client*> all() {
        std::vector<Client*> v{&bot_, &cycler_};
        if (clientsStarted) {
            for (auto& c : clients_) v.push_back(c.get());
        }
        return v;
    }
    void Reconnect(Client& c, int port, double& next, double now) {
        if (!c.open() && now >= next) {
            c.Connect(port);
            next = now + 1;
        }
    }

    const Options& o_;
    Client bot_, cycler_;
    std::vector<std::unique_ptr<Client>> clients_;
    double nextBot_ = 0, nextCycler_ = 0;
};

int RunLoad(const Options& o) {
    Runner run(o);
    Say("bot connecting to 127.0.0.1:%d, %d clients to the bouncer on 127.0.0.1:%d", o.port, o.nodes,
        o.bouncerPort);
    if (!run.RunUntil([&] { return run.bot().inChannel && run.cycler().inChannel; }, 30)) {
        Say("the bot could not join %s", o.channel.c_str());
        return 2;
    }
    run.clientsStarted = true;
    for (auto& c : run.clients()) {
        if (!c->Connect(o.bouncerPort)) {
            Say("cannot connect to the bouncer");
            return 2;
        }
    }
    auto joinedCount = [&] {
        int n = 0;
        for (auto& c : run.clients()) n += c->inChannel;
        return n;
    };
    // The bouncer connects to the server on its own schedule; the first
    // client asks again every few seconds until it is in the channel.
    double nextJoin = Now() + 5;
    const bool allJoined = run.RunUntil([&] { return joinedCount() == o.nodes; }, 90 + o.nodes * 0.5, [&](double t) {
        Client& first = *run.clients().front();
        if (t >= nextJoin && first.registered && !first.inChannel) {
            first.Send("JOIN " + o.channel);
            nextJoin = t + 5;
        }
    });
    const int joined = joinedCount();
    Say("%d of %d clients see the bouncer in %s%s", joined, o.nodes, o.channel.c_str(),
        allJoined ? "" : " (join wait timed out)");

    uint64_t lastBytes = run.totalBytes();
    double lastChange = Now();
    run.RunUntil([&] { return Now() - lastChange >= 2; }, 90, [&](double t) {
        if (run.totalBytes() != lastBytes) {
            lastBytes = run.totalBytes();
            lastChange = t;
        }
    });

    // The burst, timed as korvex-loaddoors times it.
    const double cpu0 = CpuMs(o.pid);
    const double t0 = Now();
    int sent = 0, events = 0;
    double cpuAtProgress = cpu0, tAtProgress = t0, nextSample = t0;
    long lastDistinct = 0;
    const long expected = static_cast<long>(joined) * o.lines;
    auto sample = [&](double t, bool force = false) {
        if (t < nextSample && !force) return;
        nextSample = t + 0.1;
        const long dist = run.totalDistinct();
        if (dist != lastDistinct) {
            lastDistinct = dist;
            cpuAtProgress = CpuMs(o.pid);
            tAtProgress = t;
        }
    };
    Say("burst: %d numbered lines at %.0f lines/s", o.lines, o.rate);
    run.RunUntil([&] { return sent >= o.lines; }, o.lines / o.rate + 120, [&](double t) {
        while (sent < o.lines && t >= t0 + sent / o.rate) {
            ++sent;
            run.bot().Send(loadtraffic::NumberedLine(o.channel, sent));
            if (sent % 10 == 0) {
                const auto e = loadtraffic::ChannelEvent(o.channel, events++, run.bot().nick, run.cycler().inChannel);
                if (e.who == loadtraffic::Sender::Bot) run.bot().Send(e.line);
                if (e.who == loadtraffic::Sender::Cycler) run.cycler().Send(e.line);
            }
        }
        sample(t);
    });
    const double tSent = Now();
    Say("burst sent in %.1f s; waiting for delivery (ends %.0f s after the last new line)", tSent - t0, o.quietSecs);
    run.RunUntil([&] { return run.totalDistinct() >= expected || Now() - tAtProgress >= o.quietSecs; },
                 std::max(180.0, o.quietSecs + 10), [&](double t) { sample(t); });
    sample(Now(), true);
    const double cpuBurst = cpuAtProgress - cpu0;
    const double deliveryTime = tAtProgress - t0;

    const double cpuI0 = CpuMs(o.pid), tI0 = Now();
    run.RunUntil([] { return false; }, o.idleSecs);
    const double idlePerMin = (CpuMs(o.pid) - cpuI0) / 1000.0 * 60.0 / (Now() - tI0);
    const long hwm = StatusKb(o.pid, "VmHWM:");
    const long rss = StatusKb(o.pid, "VmRSS:");

    std::vector<int> got;
    long total = 0;
    int reorderedClients = 0, duplicates = 0;
    for (auto& c : run.clients()) {
        got.push_back(c->distinct);
        total += c->distinct;
        reorderedClients += c->reordered > 0;
        duplicates += c->duplicates;
    }
    const double pct = 100.0 * static_cast<double>(total) / (static_cast<double>(o.nodes) * o.lines);
    const int mn = *std::min_element(got.begin(), got.end()), mx = *std::max_element(got.begin(), got.end());
    const double per1000 = total ? cpuBurst / (static_cast<double>(total) / 1000.0) : 0.0;
    std::printf("\n== bouncer load: N=%d clients, L=%d lines at R=%.0f/s\n", o.nodes, o.lines, o.rate);
    std::printf("clients seeing the channel: %d of %d; %d channel events besides the numbered lines\n", joined,
                o.nodes, events);
    std::printf("lines delivered per client: min %d / median %.0f / max %d of %d; total %.1f%% (%ld of %ld)\n", mn,
                Median(got), mx, o.lines, pct, total, static_cast<long>(o.nodes) * o.lines);
    std::printf("out of order: %d clients; duplicates: %d\n", reorderedClients, duplicates);
    std::printf("last new line reached a client %.1f s after the burst began\n", deliveryTime);
    std::printf("bouncer CPU, burst start to last delivery: %.0f ms = %.1f ms per 1000 lines per client (on "
                "delivered), %.1f (on sent)\n",
                cpuBurst, per1000, cpuBurst / (o.nodes * o.lines / 1000.0));
    std::printf("bouncer idle CPU with %d clients attached: %.3f s/min (%.2f%% of a core) over %.0f s\n", o.nodes,
                idlePerMin, idlePerMin / 60 * 100, o.idleSecs);
    std::printf("bouncer peak RSS (VmHWM): %.1f MB; RSS now %.1f MB\n", hwm / 1024.0, rss / 1024.0);
    std::printf("RESULT peer=znc n=%d lines=%d rate=%.0f joined=%d min=%d median=%.0f max=%d pct=%.1f "
                "cpu_ms_per_1000=%.1f hwm_mb=%.1f idle_s_per_min=%.3f delivery_s=%.1f\n",
                o.nodes, o.lines, o.rate, joined, mn, Median(got), mx, pct, per1000, hwm / 1024.0, idlePerMin,
                deliveryTime);
    std::fflush(stdout);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: korvex-loadclients load --port P --bouncer-port B --bouncer-pid PID --login USER:PASS\n"
                 "                          --nodes N [--lines L] [--rate R] [--idle-secs S] [--quiet-secs Q]\n"
                 "                          [--channel #CHAN]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "load") return Usage();
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--port") o.port = std::atoi(v.c_str());
        else if (a == "--bouncer-port") o.bouncerPort = std::atoi(v.c_str());
        else if (a == "--bouncer-pid") o.pid = std::atoi(v.c_str());
        else if (a == "--login") o.login = v;
        else if (a == "--nodes") o.nodes = std::atoi(v.c_str());
        else if (a == "--lines") o.lines = std::atoi(v.c_str());
        else if (a == "--rate") o.rate = std::atof(v.c_str());
        else if (a == "--idle-secs") o.idleSecs = std::atof(v.c_str());
        else if (a == "--quiet-secs") o.quietSecs = std::atof(v.c_str());
        else if (a == "--channel") o.channel = v;
        else return Usage();
    }
    if (o.port <= 0 || o.bouncerPort <= 0 || o.pid <= 0 || o.nodes < 1 || o.nodes > 999 || o.lines < 1 ||
        o.lines > 899999 || o.rate <= 0 || o.channel.empty() || o.channel[0] != '#') {
        return Usage();
    }
    return RunLoad(o);
}
