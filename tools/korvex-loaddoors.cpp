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
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "load_harness.h"

namespace {

using loadharness::Now;
using loadharness::Say;
using loadharness::StatusKb;

bool WriteAll(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------- doors

enum class DoorState { Waiting, WaitReady, WaitJoinSlot, InSession, QuitPending, CheckClosed, Done };

struct Door {
    int node = 0;
    std::string nick;
    std::unique_ptr<kx::door::NodeFiles> files;  // the door's side of the exchange files
    DoorState state = DoorState::Waiting;
    double startAt = 0;      // Waiting: when to write the request
    double deadline = 0;     // WaitReady / CheckClosed
    double checkSince = 0;   // CheckClosed: since when
    bool late = false;       // CheckClosed: already counted as wrong
    double nextRead = 0;     // InSession, interval reading
    double nextCheck = 0;    // InSession: session-end check
    double hangupAt = 1e18;  // soak
    bool joined = false;
    std::string tail;        // last bytes of the output, for tokens across reads
    uint64_t bytes = 0;
    loadharness::SeqCount seq;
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
        d.files = std::make_unique<kx::door::NodeFiles>(data_, node);
        d.startAt = startAt;
        d.seq.Reset(seqBase_, seqCount_);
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
        for (const auto& d : doors_) t += d.seq.distinct;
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

    // The numbered lines counted from now on.
    void Retarget(int seqBase, int seqCount) {
        seqBase_ = seqBase;
        seqCount_ = seqCount;
        for (auto& d : doors_) d.seq.Reset(seqBase, seqCount);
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
                if (d.files->RequestGone()) {  // the gateway could not open the session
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
                if (d.files->SessionEnded()) {  // the gateway ended it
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
        const int64_t b = d.files->Size('B');
        if (b != 0) p += b < 0 ? "request file missing; " : "request file not empty; ";
        if (d.files->Size('C') >= 0) p += "ready file left; ";
        if (d.files->Size('D') >= 0) p += "command file left; ";
        const std::string a = loadharness::ReadAll(d.files->Path('A'));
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
        for (size_t p = s.find("seq="); p != std::string::npos && p + 10 <= s.size(); p = s.find("seq=", p + 1)) {
            // A token wholly inside the kept tail was counted last time.
            if (p + 10 <= d.tail.size()) continue;
            const int v = loadharness::SeqAt(s, p);
            if (v >= 0) d.seq.Add(v);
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

// The bot's loop with the doors: they step every turn and, reading
// continuously, take their output as soon as inotify says it was written.
class Runner : public loadharness::Loop {
public:
    Runner(const Options& o, int seqBase, int seqCount)
        : Loop(o.port, o.channel, "bot 0 * :KORVEX load bot", o.readMs == 0 ? 2 : 5),
          doors_(o.data, o.port, o.channel, o.readMs, seqBase, seqCount) {
        ino_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (ino_ >= 0) ::inotify_add_watch(ino_, o.data.c_str(), IN_CLOSE_WRITE);
        wakeFd = ino_;
        tick = [this](double t) {
            DrainInotify();
            doors_.Tick(t);
        };
    }
    ~Runner() {
        if (ino_ >= 0) ::close(ino_);
    }
    DoorSet& doors() { return doors_; }

private:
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

    DoorSet doors_;
    int ino_ = -1;
};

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
    if (!run.RunUntil([&] { return run.bot.inChannel && run.cycler.inChannel; }, 30)) {
        Say("the bot could not join %s", o.channel.c_str());
        return 2;
    }
    for (auto& d : ds.doors()) d.startAt = Now();
    const bool allJoined = run.RunUntil([&] { return AllJoined(ds); }, 60 + o.nodes * 1.0);
    int joined = 0;
    for (auto& d : ds.doors()) joined += d.joined;
    Say("%d of %d doors in %s%s", joined, o.nodes, o.channel.c_str(), allJoined ? "" : " (join wait timed out)");

    // Let the join traffic (every door sees every other door come in) settle.
    run.Settle([&] { return ds.totalBytes(); });

    loadharness::Burst burst(run, o.pid, [&] { return ds.totalDistinct(); });
    burst.Send(o.lines, o.rate);
    Say("burst sent in %.1f s (%.0f lines/s); waiting for delivery (ends %.0f s after the last new line)",
        burst.sentSecs, burst.sent / std::max(0.001, burst.sentSecs), o.quietSecs);
    burst.AwaitDelivery(static_cast<long>(joined) * o.lines, o.quietSecs);
    // Idle with the sessions open.
    const loadharness::Idle idle = loadharness::MeasureIdle(run, o.pid, o.idleSecs);

    // Report.
    loadharness::Tally tally;
    std::vector<std::pair<int, int>> byNode;
    for (auto& d : ds.doors()) {
        tally.Add(d.seq);
        byNode.push_back({d.seq.distinct, d.node});
    }
    std::sort(byNode.begin(), byNode.end());
    const loadharness::Names names{"gateway", "door", "node"};
    std::printf("\n== korvex load: N=%d doors, L=%d lines at R=%.0f/s, doors read %s\n", o.nodes, o.lines, o.rate,
                o.readMs == 0 ? "continuously" : (std::string("every ") + std::to_string(o.readMs) + " ms").c_str());
    std::printf("doors in the channel: %d of %d; %d channel events besides the numbered lines\n", joined, o.nodes,
                burst.events);
    loadharness::PrintDelivered(tally, names, o.lines);
    int all = 0, most = 0, few = 0;
    for (auto& d : ds.doors()) {
        all += d.seq.distinct >= o.lines;
        most += d.seq.distinct >= o.lines * 9 / 10;
        few += d.seq.distinct <= o.lines / 100;
    }
    std::string worst;
    for (size_t i = 0; i < byNode.size() && i < 12 && byNode[i].first < o.lines; ++i) {
        worst += " " + std::to_string(byNode[i].second) + ":" + std::to_string(byNode[i].first);
    }
    std::printf("doors short of lines: %d%s%s\n", o.nodes - all, all < o.nodes ? "; fewest (node:lines):" : "",
                worst.c_str());
    // Runs of nodes whose count passes a test, e.g. " (nodes 181-200)".
    auto runs = [&](const std::function<bool(int)>& pass) {
        std::string out;
        int runStart = -1;
        for (size_t i = 0; i <= ds.doors().size(); ++i) {
            const bool ok = i < ds.doors().size() && pass(ds.doors()[i].seq.distinct);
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
    std::printf("doors with every line: %d%s; with 90%% or more: %d%s; with 1%% or less: %d%s\n", all,
                runs([&](int n) { return n >= o.lines; }).c_str(), most,
                runs([&](int n) { return n >= o.lines * 9 / 10; }).c_str(), few,
                runs([&](int n) { return n <= o.lines / 100; }).c_str());
    if (!byNode.empty() && byNode.front().first < o.lines) {
        const Door& w = ds.doors()[static_cast<size_t>(byNode.front().second - 1)];
        std::string missing;
        int listed = 0;
        for (int i = 0; i < o.lines && listed < 15; ++i) {
            if (!w.seq.seen[static_cast<size_t>(i)]) {
                missing += " " + std::to_string(i + 1);
                ++listed;
            }
        }
        std::printf("node %d misses lines%s%s\n", w.node, missing.c_str(),
                    o.lines - w.seq.distinct > listed ? " ..." : "");
    }
    loadharness::PrintCost(tally, burst, idle, names, std::to_string(joined) + " sessions open", o.lines, o.idleSecs);
    std::printf("this tool's own CPU: %.0f ms\n", OwnCpuMs());
    char head[96];
    std::snprintf(head, sizeof head, "n=%d lines=%d rate=%.0f read_ms=%d", o.nodes, o.lines, o.rate, o.readMs);
    loadharness::PrintResult(head, joined, tally, burst, idle, o.lines);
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
        if (run.bot.inChannel) {
            while (t >= nextLine) {
                ++seq;
                run.SendNumbered(seq % 900000);
                if (seq % 10 == 0) run.SendEvent(events++);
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
            return run.bot.inChannel;
        },
        180);
    int in = 0;
    for (auto& d : ds.doors()) in += d.state == DoorState::InSession && d.joined;
    Say("%d of %d doors in a session and in the channel%s", in, o.nodes, allIn ? "" : " (timed out)");
    ds.Retarget(kFinalBase, kFinalCount);
    run.RunUntil([] { return false; }, 2);
    for (int i = 0; i < kFinalCount; ++i) run.SendNumbered(kFinalBase + i);
    run.RunUntil(
        [&] {
            for (auto& d : ds.doors()) {
                if (d.seq.distinct < kFinalCount) return false;
            }
            return true;
        },
        60);
    int complete = 0;
    std::string missing;
    for (auto& d : ds.doors()) {
        if (d.seq.distinct >= kFinalCount) {
            ++complete;
        } else if (missing.size() < 200) {
            missing += " " + std::to_string(d.node) + ":" + std::to_string(d.seq.distinct);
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
