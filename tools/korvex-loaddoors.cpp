// korvex-loaddoors: plays many BBS doors in one process, together with a
// raw IRC bot, to load the gateway (bench/load and bench/soak run it).
//
//   korvex-loaddoors free-port
//       prints a free TCP port on 127.0.0.1
//   korvex-loaddoors load --data DIR --port P --nodes N --gateway-pid PID
//                    [--lines L] [--rate R] [--read-ms K] [--idle-secs S]
//                    [--quiet-secs Q] [--channel #CHAN]
//       N doors (nodes 1..N) open sessions and join the channel; the bot
//       sends L numbered chat lines at R lines/s, with joins, parts, mode and
//       nick changes between them; the doors read their output continuously
//       (K = 0) or every K ms and count the numbered lines they see. Prints
//       the delivery per door, the gateway's CPU time (from /proc) during the
//       burst, its idle CPU with the sessions open and its peak RSS.
//   korvex-loaddoors soak --data DIR --port P --nodes N --gateway-pid PID
//                    --seconds S [--report FILE] [--rate R] [--seed X]
//       N doors open sessions, stay a random while, hang up with one of the
//       three hang-up signals (ready file deleted, request file emptied, QUIT
//       line) and come back; after every close the exchange files must be in
//       the no-session state. After S seconds every door opens a session once
//       more and must receive the bot's last lines. Writes "node sessions"
//       lines to the report file. Exit code 0 when every check held.
//
// Doors act only through the exchange files, like the BBS's IRC door:
// IRC<n>.B request, IRC<n>.C ready, IRC<n>.D one command line handed over
// when the file is empty, IRC<n>.A output ring (int16 WriteOffset, int16
// ReadOffset, 4096 ring bytes; read from ReadOffset to WriteOffset, then the
// new ReadOffset is stored). Numbered lines carry "seq=" and six digits near
// the start of their text. Only 127.0.0.1 is used.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "door/exchange_door.h"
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

// ---------------------------------------------------------------- files

off_t SizeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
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

bool WriteAll(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    return ok;
}


// ---------------------------------------------------------------- gateway process

long CpuTicks(int pid) {
    const std::string s = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> f;
    size_t i = close + 2;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        f.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    if (f.size() < 13) return -1;
    return std::atol(f[11].c_str()) + std::atol(f[12].c_str());  // utime + stime (fields 14, 15)
}

double CpuMs(int pid) {
    static const long tck = ::sysconf(_SC_CLK_TCK);
    const long t = CpuTicks(pid);
    return t < 0 ? -1 : t * 1000.0 / static_cast<double>(tck);
}

long StatusKb(int pid, const char* field) {
    const std::string s = ReadAll("/proc/" + std::to_string(pid) + "/status");
    const size_t p = s.find(field);
    if (p == std::string::npos) return -1;
    return std::atol(s.c_str() + p + std::strlen(field));
}

// ---------------------------------------------------------------- IRC client

class IrcClient {
public:
    explicit IrcClient(std::string nick) : wantNick_(std::move(nick)) {}
    ~IrcClient() { Close(); }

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
        Send("NICK " + nick);
        Send("USER bot 0 * :KORVEX load bot");
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        registered = false;
        inChannel = false;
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
    // Reads what is there; handles PING, the welcome and the own nick and
    // channel; hands every line to onLine. False when the connection ended.
    bool Read(const std::string& channel, const std::function<void(const std::string&)>& onLine) {
        char buf[16384];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                in_.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            Close();
            return false;
        }
        size_t p;
        while ((p = in_.find('\n')) != std::string::npos) {
            std::string line = in_.substr(0, p);
            in_.erase(0, p + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("PING", 0) == 0) {
                Send("PONG" + line.substr(4));
                continue;
            }
            std::vector<std::string> w;
            for (size_t i = 0; i < line.size() && w.size() < 4;) {
                size_t j = line.find(' ', i);
                if (j == std::string::npos) j = line.size();
                w.push_back(line.substr(i, j - i));
                i = j + 1;
            }
            if (w.size() >= 2 && w[1] == "001") {
                registered = true;
                Send("JOIN " + channel);
            }
            std::string from;
            if (!w.empty() && w[0].size() > 1 && w[0][0] == ':') from = w[0].substr(1, w[0].find('!') - 1);
            if (w.size() >= 3 && from == nick && w[1] == "NICK") {
                nick = w[2][0] == ':' ? w[2].substr(1) : w[2];
            }
            if (w.size() >= 3 && from == nick && w[1] == "JOIN") inChannel = true;
            if (w.size() >= 3 && from == nick && w[1] == "PART") inChannel = false;
            if (onLine) onLine(line);
        }
        return true;
    }

    std::string nick;
    bool registered = false;
    bool inChannel = false;

private:
    std::string wantNick_;
    int fd_ = -1;
    std::string in_, out_;
};

// ---------------------------------------------------------------- doors

enum class DoorState { Waiting, WaitReady, WaitJoinSlot, InSession, QuitPending, CheckClosed, Done };

struct Door {
    int node = 0;
    std::string nick;
    std::string fileA, fileB, fileC, fileD;
    DoorState state = DoorState::Waiting;
    double startAt = 0;      // Waiting: when to write the request
    double deadline = 0;     // WaitReady / CheckClosed
    double checkSince = 0;   // CheckClosed: since when
    bool late = false;       // CheckClosed: already counted as wrong
    double nextRead = 0;     // InSession, interval reading
    double nextCheck = 0;    // InSession: session-end check
    double hangupAt = 1e18;  // soak
    int hangupKind = 0;      // 0 delete ready, 1 empty request, 2 QUIT
    std::shared_ptr<kx::door::NodeFiles> files;  // the door's side of the exchange files
    bool joined = false;
    std::string tail;        // last bytes of the output, for tokens across reads
    uint64_t bytes = 0;
    // numbered lines [seqBase, seqBase + seen.size())
    std::vector<bool> seen;
    int distinct = 0;
    int duplicates = 0;
    int reordered = 0;
    int lastSeq = 0;
    // soak counters
    int sessions = 0;
    int refused = 0;
    int droppedByGateway = 0;
};

struct Checks {
    int hangups[3] = {0, 0, 0};
    int closesChecked = 0;
    int wrongStates = 0;
    std::vector<std::string> wrongDetails;
    int readyTimeouts = 0;
    int slowCloses = 0;       // no-session state reached more than 5 s after the hang-up
    int neverClosed = 0;      // not reached within 5 minutes
    double slowestClose = 0;
};

const char* kHangupNames[3] = {"ready file deleted", "request file emptied", "QUIT line"};

class DoorSet {
public:
    DoorSet(std::string data, int port, std::string channel, int readMs, int seqBase, int seqCount)
        : data_(std::move(data)), port_(port), channel_(std::move(channel)), readMs_(readMs),
          seqBase_(seqBase), seqCount_(seqCount) {}

    void Add(int node, double startAt) {
        Door d;
        d.node = node;
        d.nick = "kd" + std::to_string(node);
        const std::string base = data_ + "/IRC" + std::to_string(node) + ".";
        d.fileA = base + "A";
        d.fileB = base + "B";
        d.fileC = base + "C";
        d.fileD = base + "D";
        d.files = std::make_shared<kx::door::NodeFiles>(data_, node);
        d.startAt = startAt;
        d.seen.assign(static_cast<size_t>(seqCount_), false);
        index_[node] = doors_.size();
        doors_.push_back(std::move(d));
    }

    std::vector<Door>& doors() { return doors_; }
    Checks& checks() { return checks_; }
    uint64_t totalBytes() const {
        uint64_t t = 0;
        for (const auto& d : doors_) t += d.bytes;
        return t;
    }
    long totalDistinct() const {
        long t = 0;
        for (const auto& d : doors_) t += d.distinct;
        return t;
    }

    // Soak behaviour: hang up after a random while and come back.
    bool cycling = false;
    bool comeBackAtOnce = false;
    std::mt19937 rng{1};
    double sessionMin = 5, sessionMax = 45, awayMin = 1, awayMax = 8;

    double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }

    // Called when inotify says an output file was written and closed.
    void OnOutputWritten(int node) {
        auto it = index_.find(node);
        if (it == index_.end()) return;
        Door& d = doors_[it->second];
        if (readMs_ == 0 && (d.state == DoorState::InSession || d.state == DoorState::WaitJoinSlot ||
                             d.state == DoorState::QuitPending)) {
            Consume(d);
        }
    }

    void Tick(double now) {
        for (auto& d : doors_) Step(d, now);
    }

    void ResetCount(Door& d) {
        d.seen.assign(static_cast<size_t>(seqCount_), false);
        d.distinct = d.duplicates = d.reordered = d.lastSeq = 0;
    }

    void Retarget(int seqBase, int seqCount) {
        seqBase_ = seqBase;
        seqCount_ = seqCount;
        for (auto& d : doors_) ResetCount(d);
    }

private:
    void Step(Door& d, double now) {
        switch (d.state) {
            case DoorState::Waiting:
                if (now < d.startAt) return;
                d.files->WriteRequest("127.0.0.1", std::to_string(port_), d.nick,
                                      "door localhost korvex Load Door " + std::to_string(d.node));
                d.state = DoorState::WaitReady;
                d.deadline = now + 120;
                d.nextCheck = now + 0.1;
                return;
            case DoorState::WaitReady: {
                if (now < d.nextCheck) return;
                d.nextCheck = now + 0.1;
                if (d.files->Ready()) {
                    d.state = DoorState::WaitJoinSlot;
                    d.joined = false;
                    d.tail.clear();
                    d.nextRead = readMs_ > 0 ? now + Uniform(0, readMs_ / 1000.0) : now;
                    ++d.sessions;
                    d.hangupAt = cycling ? now + Uniform(sessionMin, sessionMax) : 1e18;
                    return;
                }
                if (SizeOf(d.fileB) <= 0) {  // the gateway could not open the session
                    ++d.refused;
                    BeginCheck(d, now);
                    return;
                }
                if (now >= d.deadline) {
                    ++checks_.readyTimeouts;
                    d.files->HangUp(kx::door::HangUpKind::EmptyRequest);
                    BeginCheck(d, now);
                }
                return;
            }
            case DoorState::WaitJoinSlot:
            case DoorState::InSession:
            case DoorState::QuitPending:
                if (now >= d.nextRead) {
                    Consume(d);
                    if (readMs_ == 0) {
                        d.nextRead = now + 0.05;  // besides the inotify wake-ups, in case one was missed
                    } else {
                        d.nextRead += readMs_ / 1000.0;
                        if (d.nextRead < now) d.nextRead = now + readMs_ / 1000.0;
                    }
                }
                if (now < d.nextCheck) return;
                d.nextCheck = now + (d.state == DoorState::InSession ? 0.5 : 0.05);
                if (SizeOf(d.fileB) <= 0 || SizeOf(d.fileC) < 0) {  // the gateway ended it
                    if (d.state != DoorState::QuitPending) ++d.droppedByGateway;
                    BeginCheck(d, now);
                    return;
                }
                if (d.state == DoorState::WaitJoinSlot) {
                    if (d.files->WriteCommand("JOIN " + channel_)) {
                        d.state = DoorState::InSession;
                    }
                    return;
                }
                if (d.state == DoorState::QuitPending) {
                    if (d.files->WriteCommand("QUIT :Leaving the BBS")) {
                        ++checks_.hangups[2];
                        BeginCheck(d, now);
                    }
                    return;
                }
                if (cycling && now >= d.hangupAt) HangUp(d, now, std::uniform_int_distribution<int>(0, 2)(rng));
                return;
            case DoorState::CheckClosed: {
                if (now < d.nextCheck) return;
                d.nextCheck = now + 0.1;
                const std::string problem = ClosedStateProblem(d);
                if (!problem.empty() && now < d.deadline) return;
                if (!problem.empty() && !d.late) {
                    // Not in the no-session state 30 s after the hang-up: a
                    // fault; keep watching (a new request now would find the
                    // old ready file) until it comes right or 5 minutes pass.
                    ++checks_.wrongStates;
                    if (checks_.wrongDetails.size() < 20) {
                        checks_.wrongDetails.push_back("node " + std::to_string(d.node) + " at " +
                                                       std::to_string(static_cast<int>(now)) + " s: " + problem);
                    }
                    d.late = true;
                    d.deadline = d.checkSince + 300;
                    return;
                }
                ++checks_.closesChecked;
                if (!problem.empty()) ++checks_.neverClosed;
                d.late = false;
                checks_.slowestClose = std::max(checks_.slowestClose, now - d.checkSince);
                if (now - d.checkSince > 5) ++checks_.slowCloses;
                if (cycling) {
                    d.state = DoorState::Waiting;
                    d.startAt = now + Uniform(awayMin, awayMax);
                } else if (comeBackAtOnce) {
                    d.state = DoorState::Waiting;
                    d.startAt = now;
                } else {
                    d.state = DoorState::Done;
                }
                return;
            }
            case DoorState::Done:
                return;
        }
    }

public:
    void HangUp(Door& d, double now, int kind) {
        Consume(d);
        d.hangupKind = kind;
        if (kind == 0) {
            d.files->HangUp(kx::door::HangUpKind::DeleteReady);
            ++checks_.hangups[0];
            BeginCheck(d, now);
        } else if (kind == 1) {
            d.files->HangUp(kx::door::HangUpKind::EmptyRequest);
            ++checks_.hangups[1];
            BeginCheck(d, now);
        } else {
            d.state = DoorState::QuitPending;
            d.nextCheck = now;
        }
    }

    void ComeBackNow(double now) {
        cycling = false;
        comeBackAtOnce = true;
        for (auto& d : doors_) {
            if (d.state == DoorState::Waiting || d.state == DoorState::Done) {
                d.state = DoorState::Waiting;
                d.startAt = now;
            }
            d.hangupAt = 1e18;
            // A door that never saw its own join comes back with a fresh session.
            if (d.state == DoorState::InSession && !d.joined) HangUp(d, now, 2);
        }
    }

private:
    void BeginCheck(Door& d, double now) {
        d.state = DoorState::CheckClosed;
        d.deadline = now + 30;
        d.checkSince = now;
        d.nextCheck = now;
    }

    // "" when the files are in the no-session state: empty request file, no
    // ready or command file, a fresh output file.
    static std::string ClosedStateProblem(const Door& d) {
        std::string p;
        const off_t b = SizeOf(d.fileB);
        if (b != 0) p += b < 0 ? "request file missing; " : "request file not empty; ";
        if (SizeOf(d.fileC) >= 0) p += "ready file left; ";
        if (SizeOf(d.fileD) >= 0) p += "command file left; ";
        const std::string a = ReadAll(d.fileA);
        if (a.size() != 4100) {
            p += "output file " + std::to_string(a.size()) + " bytes; ";
        } else if (a.compare(0, 4, std::string(4, '\0')) != 0 || a.find_first_not_of(' ', 4) != std::string::npos) {
            p += "output file not fresh; ";
        }
        return p;
    }

    // Reads the unread text of the ring and stores the new ReadOffset.
    void Consume(Door& d) {
        const std::string text = d.files->TakeOutput();
        if (text.empty()) return;
        d.bytes += text.size();
        Scan(d, text);
    }

    void Scan(Door& d, const std::string& text) {
        std::string s = d.tail + text;
        for (size_t p = s.find("seq="); p != std::string::npos; p = s.find("seq=", p + 1)) {
            if (p + 10 > s.size()) break;
            int v = 0;
            bool digits = true;
            for (size_t i = p + 4; i < p + 10; ++i) {
                if (s[i] < '0' || s[i] > '9') {
                    digits = false;
                    break;
                }
                v = v * 10 + (s[i] - '0');
            }
            // A token wholly inside the kept tail was counted last time.
            if (!digits || p + 10 <= d.tail.size()) continue;
            const int i = v - seqBase_;
            if (i < 0 || i >= seqCount_) continue;
            if (d.seen[static_cast<size_t>(i)]) {
                ++d.duplicates;
                continue;
            }
            d.seen[static_cast<size_t>(i)] = true;
            ++d.distinct;
            if (v < d.lastSeq) ++d.reordered;
            d.lastSeq = std::max(d.lastSeq, v);
        }
        if (!d.joined && s.find("*** " + d.nick + " has entered") != std::string::npos) d.joined = true;
        const size_t keep = std::min<size_t>(s.size(), 9 + 4 + d.nick.size() + 14);
        d.tail = s.substr(s.size() - keep);
    }

    std::string data_;
    int port_;
    std::string channel_;
    int readMs_;
    int seqBase_, seqCount_;
    std::vector<Door> doors_;
    std::map<int, size_t> index_;
    Checks checks_;
};

// ---------------------------------------------------------------- traffic

// The bot's lines and channel events (load_traffic.h).
using loadtraffic::NumberedLine;

void SendEvent(IrcClient& bot, IrcClient& cycler, const std::string& channel, int k) {
    const loadtraffic::Event e = loadtraffic::ChannelEvent(channel, k, bot.nick, cycler.inChannel);
    if (e.who == loadtraffic::Sender::Bot) bot.Send(e.line);
    if (e.who == loadtraffic::Sender::Cycler) cycler.Send(e.line);
}

// ---------------------------------------------------------------- main loop

struct Options {
    std::string mode;
    std::string data;
    int port = 0;
    int nodes = 10;
    int pid = 0;
    int lines = 2000;
    double rate = 200;
    int readMs = 0;
    double idleSecs = 20;
    double quietSecs = 20;
    double seconds = 120;
    std::string channel = "#load";
    std::string report;
    unsigned seed = 1;
};

class Runner {
public:
    explicit Runner(const Options& o, int seqBase, int seqCount)
        : o_(o), doors_(o.data, o.port, o.channel, o.readMs, seqBase, seqCount), bot_("kbot"), cycler_("kcyc") {
        ino_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (ino_ >= 0) ::inotify_add_watch(ino_, o.data.c_str(), IN_CLOSE_WRITE);
    }
    ~Runner() {
        if (ino_ >= 0) ::close(ino_);
    }
    DoorSet& doors() { return doors_; }
    IrcClient& bot() { return bot_; }
    IrcClient& cycler() { return cycler_; }

    // Runs the loop until done() holds or `limit` seconds from now passed;
    // returns done().
    bool RunUntil(const std::function<bool()>& done, double limit, const std::function<void(double)>& each = {}) {
        const double end = Now() + limit;
        for (;;) {
            if (done()) return true;
            const double now = Now();
            if (now >= end) return false;
            KeepBotsConnected(now);
            pollfd p[3];
            int n = 0;
            for (IrcClient* c : {&bot_, &cycler_}) {
                if (!c->open()) continue;
                p[n++] = {c->fd(), static_cast<short>(POLLIN | (c->wantsWrite() ? POLLOUT : 0)), 0};
            }
            if (ino_ >= 0) p[n++] = {ino_, POLLIN, 0};
            ::poll(p, static_cast<nfds_t>(n), o_.readMs == 0 ? 2 : 5);
            for (IrcClient* c : {&bot_, &cycler_}) {
                if (!c->open()) continue;
                c->Flush();
                if (c->open()) c->Read(o_.channel, {});
            }
            DrainInotify();
            const double t = Now();
            doors_.Tick(t);
            if (each) each(t);
        }
    }

private:
    void KeepBotsConnected(double now) {
        for (IrcClient* c : {&bot_, &cycler_}) {
            double& next = c == &bot_ ? nextBot_ : nextCycler_;
            if (!c->open() && now >= next) {
                c->Connect(o_.port);
                next = now + 1;
            }
        }
    }
    void DrainInotify() {
        if (ino_ < 0) return;
        alignas(inotify_event) char buf[16384];
        for (;;) {
            const ssize_t n = ::read(ino_, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->len == 0) continue;
                const char* name = e->name;
                if (std::strncmp(name, "IRC", 3) != 0) continue;
                const size_t len = std::strlen(name);
                if (len < 6 || name[len - 1] != 'A' || name[len - 2] != '.') continue;
                doors_.OnOutputWritten(std::atoi(name + 3));
            }
        }
    }

    const Options& o_;
    DoorSet doors_;
    IrcClient bot_, cycler_;
    int ino_ = -1;
    double nextBot_ = 0, nextCycler_ = 0;
};

double Median(std::vector<int> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

double OwnCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

bool AllJoined(DoorSet& ds) {
    for (auto& d : ds.doors()) {
        if (!d.joined) return false;
    }
    return true;
}

int RunLoad(const Options& o) {
    Runner run(o, 1, o.lines);
    DoorSet& ds = run.doors();
    for (int n = 1; n <= o.nodes; ++n) ds.Add(n, 1e18);  // started once the bot holds the channel

    Say("bot connecting to 127.0.0.1:%d, %d doors asking for sessions", o.port, o.nodes);
    // The bot first, so that it holds the channel (and its operator status).
    if (!run.RunUntil([&] { return run.bot().inChannel && run.cycler().inChannel; }, 30)) {
        Say("the bot could not join %s", o.channel.c_str());
        return 2;
    }
    for (auto& d : ds.doors()) d.startAt = Now();
    const bool allJoined = run.RunUntil([&] { return AllJoined(ds); }, 60 + o.nodes * 1.0);
    int joined = 0;
    for (auto& d : ds.doors()) joined += d.joined;
    Say("%d of %d doors in %s%s", joined, o.nodes, o.channel.c_str(), allJoined ? "" : " (join wait timed out)");

    // Let the join traffic (every door sees every other door come in) settle.
    uint64_t lastBytes = ds.totalBytes();
    double lastChange = Now();
    run.RunUntil([&] { return Now() - lastChange >= 2; }, 90, [&](double t) {
        if (ds.totalBytes() != lastBytes) {
            lastBytes = ds.totalBytes();
            lastChange = t;
        }
    });

    // The burst.
    const double cpu0 = CpuMs(o.pid);
    const double t0 = Now();
    int sent = 0, events = 0;
    double cpuAtProgress = cpu0, tAtProgress = t0, nextSample = t0;
    long lastDistinct = 0;
    const long expected = static_cast<long>(joined) * o.lines;
    auto sample = [&](double t, bool force = false) {
        if (t < nextSample && !force) return;
        nextSample = t + 0.1;
        const long dist = ds.totalDistinct();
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
            run.bot().Send(NumberedLine(o.channel, sent));
            if (sent % 10 == 0) SendEvent(run.bot(), run.cycler(), o.channel, events++);
        }
        sample(t);
    });
    const double tSent = Now();
    Say("burst sent in %.1f s (%.0f lines/s); waiting for delivery (ends %.0f s after the last new line)",
        tSent - t0, sent / std::max(0.001, tSent - t0), o.quietSecs);
    run.RunUntil([&] { return ds.totalDistinct() >= expected || Now() - tAtProgress >= o.quietSecs; },
                 std::max(180.0, o.quietSecs + 10), [&](double t) { sample(t); });
    sample(Now(), true);
    const double cpuBurst = cpuAtProgress - cpu0;
    const double deliveryTime = tAtProgress - t0;

    // Idle with the sessions open.
    const double cpuI0 = CpuMs(o.pid), tI0 = Now();
    run.RunUntil([] { return false; }, o.idleSecs);
    const double idlePerMin = (CpuMs(o.pid) - cpuI0) / 1000.0 * 60.0 / (Now() - tI0);
    const long hwm = StatusKb(o.pid, "VmHWM:");
    const long rss = StatusKb(o.pid, "VmRSS:");

    // Report.
    std::vector<int> got;
    long total = 0;
    int reorderedDoors = 0, duplicates = 0;
    std::vector<std::pair<int, int>> byNode;
    for (auto& d : ds.doors()) {
        got.push_back(d.distinct);
        total += d.distinct;
        reorderedDoors += d.reordered > 0;
        duplicates += d.duplicates;
        byNode.push_back({d.distinct, d.node});
    }
    std::sort(byNode.begin(), byNode.end());
    const double pct = 100.0 * total / (static_cast<double>(o.nodes) * o.lines);
    std::printf("\n== korvex load: N=%d doors, L=%d lines at R=%.0f/s, doors read %s\n", o.nodes, o.lines, o.rate,
                o.readMs == 0 ? "continuously" : (std::string("every ") + std::to_string(o.readMs) + " ms").c_str());
    std::printf("doors in the channel: %d of %d; %d channel events besides the numbered lines\n", joined, o.nodes,
                events);
    std::printf("lines delivered per door: min %d / median %.0f / max %d of %d; total %.1f%% (%ld of %ld)\n",
                *std::min_element(got.begin(), got.end()), Median(got), *std::max_element(got.begin(), got.end()),
                o.lines, pct, total, static_cast<long>(o.nodes) * o.lines);
    std::string worst;
    int shown = 0;
    for (auto& [count, node] : byNode) {
        if (count >= o.lines || shown >= 12) break;
        worst += " " + std::to_string(node) + ":" + std::to_string(count);
        ++shown;
    }
    int shortDoors = 0;
    for (auto& [count, node] : byNode) shortDoors += count < o.lines;
    std::printf("doors short of lines: %d%s%s\n", shortDoors, shortDoors ? "; fewest (node:lines):" : "",
                worst.c_str());
    {
        int all = 0, most = 0, few = 0;
        std::string full;
        for (auto& d : ds.doors()) {
            all += d.distinct >= o.lines;
            most += d.distinct >= o.lines * 9 / 10;
            few += d.distinct <= o.lines / 100;
        }
        // Runs of nodes whose count passes a test, e.g. " 181-200".
        auto runs = [&](const std::function<bool(int)>& pass) {
            std::string out;
            int runStart = -1;
            for (size_t i = 0; i <= ds.doors().size(); ++i) {
                const bool ok = i < ds.doors().size() && pass(ds.doors()[i].distinct);
                if (ok && runStart < 0) runStart = ds.doors()[i].node;
                if (!ok && runStart >= 0) {
                    const int last = ds.doors()[i - 1].node;
                    if (out.size() < 100) {
                        out += " " + std::to_string(runStart) + (last > runStart ? "-" + std::to_string(last) : "");
                    }
                    runStart = -1;
                }
            }
            return out.empty() ? out : " (nodes" + out + ")";
        };
        full = runs([&](int n) { return n >= o.lines; });
        std::printf("doors with every line: %d%s; with 90%% or more: %d%s; with 1%% or less: %d%s\n", all,
                    full.c_str(), most, runs([&](int n) { return n >= o.lines * 9 / 10; }).c_str(), few,
                    runs([&](int n) { return n <= o.lines / 100; }).c_str());
    }
    if (!byNode.empty() && byNode.front().first < o.lines) {
        const Door& w = ds.doors()[static_cast<size_t>(byNode.front().second - 1)];
        std::string missing;
        int listed = 0;
        for (int i = 0; i < o.lines && listed < 15; ++i) {
            if (!w.seen[static_cast<size_t>(i)]) {
                missing += " " + std::to_string(i + 1);
                ++listed;
            }
        }
        std::printf("node %d misses lines%s%s\n", w.node, missing.c_str(),
                    o.lines - w.distinct > listed ? " ..." : "");
    }
    std::printf("out of order: %d doors; duplicates: %d\n", reorderedDoors, duplicates);
    std::printf("last new line reached a door %.1f s after the burst began\n", deliveryTime);
    std::printf("gateway CPU, burst start to last delivery: %.0f ms = %.1f ms per 1000 lines per node (on delivered)"
                ", %.1f (on sent)\n",
                cpuBurst, total ? cpuBurst / (total / 1000.0) : 0.0, cpuBurst / (o.nodes * o.lines / 1000.0));
    std::printf("gateway idle CPU with %d sessions open: %.3f s/min (%.2f%% of a core) over %.0f s\n", joined,
                idlePerMin, idlePerMin / 60 * 100, o.idleSecs);
    std::printf("gateway peak RSS (VmHWM): %.1f MB; RSS now %.1f MB\n", hwm / 1024.0, rss / 1024.0);
    std::printf("this tool's own CPU: %.0f ms\n", OwnCpuMs());
    std::printf("RESULT n=%d lines=%d rate=%.0f read_ms=%d joined=%d min=%d median=%.0f max=%d pct=%.1f "
                "cpu_ms_per_1000=%.1f hwm_mb=%.1f idle_s_per_min=%.3f delivery_s=%.1f\n",
                o.nodes, o.lines, o.rate, o.readMs, joined, *std::min_element(got.begin(), got.end()), Median(got),
                *std::max_element(got.begin(), got.end()), pct, total ? cpuBurst / (total / 1000.0) : 0.0,
                hwm / 1024.0, idlePerMin, deliveryTime);
    std::fflush(stdout);
    return 0;
}

int RunSoak(const Options& o) {
    constexpr int kFinalBase = 990001, kFinalCount = 5;
    Runner run(o, kFinalBase, kFinalCount);
    DoorSet& ds = run.doors();
    ds.cycling = true;
    ds.rng.seed(o.seed);
    for (int n = 1; n <= o.nodes; ++n) ds.Add(n, ds.Uniform(0, 10));

    Say("soak: %d doors for %.0f s, bot at %.0f lines/s", o.nodes, o.seconds, o.rate);
    int seq = 0, events = 0;
    double nextLine = 0, nextStatus = 30;
    const double end = o.seconds;
    run.RunUntil([&] { return Now() >= end; }, o.seconds + 5, [&](double t) {
        if (run.bot().inChannel) {
            while (t >= nextLine) {
                ++seq;
                run.bot().Send(NumberedLine(o.channel, seq % 900000));
                if (seq % 10 == 0) SendEvent(run.bot(), run.cycler(), o.channel, events++);
                nextLine = std::max(nextLine + 1 / o.rate, t - 1);
            }
        }
        if (t >= nextStatus) {
            nextStatus += 30;
            int inSession = 0, sessions = 0;
            for (auto& d : ds.doors()) {
                inSession += d.state == DoorState::InSession;
                sessions += d.sessions;
            }
            const Checks& c = ds.checks();
            Say("%d doors in a session; %d sessions so far; hang-ups %d/%d/%d; closes checked %d, wrong %d; "
                "gateway RSS %.1f MB",
                inSession, sessions, c.hangups[0], c.hangups[1], c.hangups[2], c.closesChecked, c.wrongStates,
                StatusKb(o.pid, "VmRSS:") / 1024.0);
        }
    });

    // The end: every door opens a session once more and must get the last lines.
    Say("final check: every door opens a session");
    ds.ComeBackNow(Now());
    const bool allIn = run.RunUntil(
        [&] {
            for (auto& d : ds.doors()) {
                if (d.state != DoorState::InSession || !d.joined) return false;
            }
            return run.bot().inChannel;
        },
        180);
    int in = 0;
    for (auto& d : ds.doors()) in += d.state == DoorState::InSession && d.joined;
    Say("%d of %d doors in a session and in the channel%s", in, o.nodes, allIn ? "" : " (timed out)");
    ds.Retarget(kFinalBase, kFinalCount);
    run.RunUntil([] { return false; }, 2);
    for (int i = 0; i < kFinalCount; ++i) run.bot().Send(NumberedLine(o.channel, kFinalBase + i));
    run.RunUntil(
        [&] {
            for (auto& d : ds.doors()) {
                if (d.distinct < kFinalCount) return false;
            }
            return true;
        },
        60);
    int complete = 0;
    std::string missing;
    for (auto& d : ds.doors()) {
        if (d.distinct >= kFinalCount) {
            ++complete;
        } else if (missing.size() < 200) {
            missing += " " + std::to_string(d.node) + ":" + std::to_string(d.distinct);
        }
    }

    const Checks& c = ds.checks();
    int sessions = 0, refused = 0, dropped = 0;
    for (auto& d : ds.doors()) {
        sessions += d.sessions;
        refused += d.refused;
        dropped += d.droppedByGateway;
    }
    std::printf("\n== korvex soak: %d doors, %.0f s\n", o.nodes, o.seconds);
    std::printf("sessions opened (ready seen by the door): %d; requests the gateway refused: %d; ready waits timed "
                "out: %d\n",
                sessions, refused, c.readyTimeouts);
    std::printf("hang-ups: %d by %s, %d by %s, %d by %s; sessions ended by the gateway: %d\n", c.hangups[0],
                kHangupNames[0], c.hangups[1], kHangupNames[1], c.hangups[2], kHangupNames[2], dropped);
    std::printf("closes checked: %d; not in the no-session state 30 s after the hang-up: %d (of which still not "
                "after 5 minutes: %d); closes slower than 5 s: %d (slowest %.1f s)\n",
                c.closesChecked, c.wrongStates, c.neverClosed, c.slowCloses, c.slowestClose);
    for (const auto& w : c.wrongDetails) std::printf("  %s\n", w.c_str());
    std::printf("final: %d of %d doors back in a session; %d of %d received the last %d lines%s%s\n", in, o.nodes,
                complete, o.nodes, kFinalCount, missing.empty() ? "" : "; short (node:lines):", missing.c_str());
    if (!o.report.empty()) {
        std::string r;
        for (auto& d : ds.doors()) r += std::to_string(d.node) + " " + std::to_string(d.sessions) + "\n";
        WriteAll(o.report, r);
    }
    const bool ok = c.wrongStates == 0 && complete == o.nodes && in == o.nodes;
    std::printf("SOAK-DOORS %s\n", ok ? "OK" : "FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: korvex-loaddoors free-port\n"
                 "       korvex-loaddoors load --data DIR --port P --nodes N --gateway-pid PID\n"
                 "                        [--lines L] [--rate R] [--read-ms K] [--idle-secs S] [--quiet-secs Q]\n"
                 "                        [--channel #CHAN]\n"
                 "       korvex-loaddoors soak --data DIR --port P --nodes N --gateway-pid PID --seconds S\n"
                 "                        [--rate R] [--report FILE] [--seed X] [--channel #CHAN]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    Options o;
    o.mode = argv[1];
    if (o.mode == "free-port") {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return 1;
        }
        std::printf("%d\n", ntohs(a.sin_port));
        ::close(fd);
        return 0;
    }
    if (o.mode != "load" && o.mode != "soak") return Usage();
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--data") o.data = v;
        else if (a == "--port") o.port = std::atoi(v.c_str());
        else if (a == "--nodes") o.nodes = std::atoi(v.c_str());
        else if (a == "--gateway-pid") o.pid = std::atoi(v.c_str());
        else if (a == "--lines") o.lines = std::atoi(v.c_str());
        else if (a == "--rate") o.rate = std::atof(v.c_str());
        else if (a == "--read-ms") o.readMs = std::atoi(v.c_str());
        else if (a == "--idle-secs") o.idleSecs = std::atof(v.c_str());
        else if (a == "--quiet-secs") o.quietSecs = std::atof(v.c_str());
        else if (a == "--seconds") o.seconds = std::atof(v.c_str());
        else if (a == "--channel") o.channel = v;
        else if (a == "--report") o.report = v;
        else if (a == "--seed") o.seed = static_cast<unsigned>(std::atol(v.c_str()));
        else return Usage();
    }
    if (o.data.empty() || o.port <= 0 || o.nodes < 1 || o.nodes > 999 || o.pid <= 0 || o.lines < 1 ||
        o.lines > 899999 || o.rate <= 0 || o.readMs < 0 || o.channel.empty() || o.channel[0] != '#') {
        return Usage();
    }
    return o.mode == "load" ? RunLoad(o) : RunSoak(o);
}
