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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "load_harness.h"

namespace {

using loadharness::Burst;
using loadharness::IrcClient;
using loadharness::Loop;
using loadharness::Now;
using loadharness::Say;

constexpr const char* kUser = "load 0 * :KORVEX load client";  // the USER line's parameters

struct Options {
    int port = 0, bouncerPort = 0, pid = 0, nodes = 10, lines = 2000;
    double rate = 200, idleSecs = 20, quietSecs = 20;
    std::string login, channel = "#load";
};

int RunLoad(const Options& o) {
    Loop run(o.port, o.channel, kUser, 2);
    std::vector<std::unique_ptr<IrcClient>> clients;
    for (int i = 1; i <= o.nodes; ++i) {
        clients.push_back(std::make_unique<IrcClient>("lc" + std::to_string(i), kUser, o.login));
        clients.back()->seq.Reset(1, o.lines);
        // The first client asks the bouncer to join; the others are attached to it.
        clients.back()->joinOnWelcome = i == 1;
    }
    IrcClient& first = *clients.front();
    Say("bot connecting to 127.0.0.1:%d, %d clients to the bouncer on 127.0.0.1:%d", o.port, o.nodes,
        o.bouncerPort);
    if (!run.RunUntil([&] { return run.bot.inChannel && run.cycler.inChannel; }, 30)) {
        Say("the bot could not join %s", o.channel.c_str());
        return 2;
    }
    for (auto& c : clients) {
        if (!c->Connect(o.bouncerPort)) {
            Say("cannot connect to the bouncer");
            return 2;
        }
        run.clients.push_back(c.get());
    }
    auto joinedCount = [&] {
        int n = 0;
        for (auto& c : clients) n += c->inChannel;
        return n;
    };
    // The bouncer connects to the server on its own schedule; the first
    // client asks again every few seconds until it is in the channel.
    double nextJoin = Now() + 5;
    const bool allJoined = run.RunUntil([&] { return joinedCount() == o.nodes; }, 90 + o.nodes * 0.5, [&](double t) {
        if (t >= nextJoin && first.registered && !first.inChannel) {
            first.Send("JOIN " + o.channel);
            nextJoin = t + 5;
        }
    });
    const int joined = joinedCount();
    Say("%d of %d clients see the bouncer in %s%s", joined, o.nodes, o.channel.c_str(),
        allJoined ? "" : " (join wait timed out)");

    auto delivered = [&] {
        long t = 0;
        for (auto& c : clients) t += c->seq.distinct;
        return t;
    };
    run.Settle([&] {
        uint64_t t = 0;
        for (auto& c : clients) t += c->bytes;
        return t;
    });

    Burst burst(run, o.pid, delivered);
    burst.Send(o.lines, o.rate);
    Say("burst sent in %.1f s; waiting for delivery (ends %.0f s after the last new line)", burst.sentSecs,
        o.quietSecs);
    burst.AwaitDelivery(static_cast<long>(joined) * o.lines, o.quietSecs);
    const loadharness::Idle idle = loadharness::MeasureIdle(run, o.pid, o.idleSecs);

    loadharness::Tally tally;
    for (auto& c : clients) tally.Add(c->seq);
    const loadharness::Names names{"bouncer", "client", "client"};
    std::printf("\n== bouncer load: N=%d clients, L=%d lines at R=%.0f/s\n", o.nodes, o.lines, o.rate);
    std::printf("clients seeing the channel: %d of %d; %d channel events besides the numbered lines\n", joined,
                o.nodes, burst.events);
    loadharness::PrintDelivered(tally, names, o.lines);
    loadharness::PrintCost(tally, burst, idle, names, std::to_string(o.nodes) + " clients attached", o.lines,
                           o.idleSecs);
    char head[96];
    std::snprintf(head, sizeof head, "peer=znc n=%d lines=%d rate=%.0f", o.nodes, o.lines, o.rate);
    loadharness::PrintResult(head, joined, tally, burst, idle, o.lines);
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
