// Speed of the inbound path per received line: formatting-code removal plus
// rendering, on mixed channel traffic (messages with colour codes, joins,
// parts, modes, nick changes, names replies, numerics), and on messages of
// growing length (the time per byte should stay flat).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tests/fakes.h"
#include "core/gateway.h"
#include "engine/delivery.h"
#include "engine/session.h"
#include "engine/door_writer.h"
#include "engine/exchange.h"
#include "engine/reaction.h"
#include "util/text.h"

namespace {

struct Rig {
    kx::test::FakeClock clock;
    kx::test::FakePump pump{clock};
    kx::test::FakeSockets sockets;
    kx::Gateway g;
    Rig() {
        g.sockets = &sockets;
        g.clock = &clock;
        g.pump = &pump;
        g.host.dataDir = "/nonexistent";
        g.runState = kx::RunState::Online;
        g.sessions.resize(2);
        g.sessions[1].phase = kx::Phase::Open;
        g.sessions[1].irc.nick = "carol";
        sockets.Resize(2);
    }
};

std::vector<std::string> MixedTraffic() {
    static const char* const kNicks[] = {"alice", "bob", "dave", "eve", "mallory", "trent",
                                         "peggy", "victor"};
    static const char* const kTexts[] = {
        "hello there, how is everyone doing today?",
        "\x02" "important:\x02 the meeting moved to \x03" "4,1 3pm \x03 tomorrow",
        "lol",
        "\x03" "12blue\x03 \x03" "4red\x03 \x03" "9green\x03 and \x1funderlined\x1f words",
        "has anyone tried the new build? it crashes on start-up for me when the config "
        "file is missing, and the log says nothing useful at all about why",
        "ok",
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        const std::string nick = kNicks[i % 8];
        const std::string prefix = ":" + nick + "!~" + nick + "@host-" + std::to_string(i % 50) + ".example.net";
        switch (i % 20) {
            case 0: lines.push_back(prefix + " JOIN :#test"); break;
            case 1: lines.push_back(prefix + " PART #test :see you"); break;
            case 2: lines.push_back(prefix + " MODE #test +o " + kNicks[(i + 1) % 8]); break;
            case 3: lines.push_back(prefix + " NICK :" + nick + "_"); break;
            case 4: lines.push_back(prefix + " QUIT :Ping timeout: 240 seconds"); break;
            case 5:
                lines.push_back(":irc.test 353 carol = #test :@alice +bob carol %dave eve mallory "
                                "~trent peggy victor walter");
                break;
            case 6: lines.push_back(":irc.test 366 carol #test :End of NAMES list"); break;
            case 7: lines.push_back(":irc.test 322 carol #test 12 :[+nt] \x02Welcome\x02 all"); break;
            case 8: lines.push_back(prefix + " NOTICE #test :\x03" "7reminder\x03: be nice"); break;
            default: lines.push_back(prefix + " PRIVMSG #test :" + kTexts[i % 6]); break;
        }
    }
    return lines;
}

// The whole arrival path of one line: removal, parsing, the protocol's
// answers, rendering.
void RenderLine(Rig& rig, const std::string& received) {
    benchmark::DoNotOptimize(kx::ReceiveServerLine(rig.g, 1, received));
}

void BM_MixedTraffic(benchmark::State& state) {
    Rig rig;
    const auto lines = MixedTraffic();
    size_t bytes = 0;
    for (const auto& l : lines) bytes += l.size();
    for (auto _ : state) {
        for (const auto& l : lines) RenderLine(rig, l);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MixedTraffic);

// One channel message of the given length, a colour code every 20 bytes.
void BM_MessageLength(benchmark::State& state) {
    Rig rig;
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) {
        text += (text.size() % 20 == 0) ? "\x03" "4,12" : "word ";
    }
    text.resize(static_cast<size_t>(state.range(0)));
    const std::string line = ":bob!~bob@host.example.net PRIVMSG #test :" + text;
    for (auto _ : state) RenderLine(rig, line);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_MessageLength)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

// A names reply of the given length (sorting and wrapping included).
void BM_NamesLength(benchmark::State& state) {
    Rig rig;
    std::string names;
    for (int i = 0; names.size() < static_cast<size_t>(state.range(0)); ++i) {
        names += (i % 7 == 0 ? "@" : i % 5 == 0 ? "+" : "") + std::string("user") + std::to_string(i * 7919 % 10007) + " ";
    }
    const std::string line = ":irc.test 353 carol = #big :" + names;
    for (auto _ : state) RenderLine(rig, line);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_NamesLength)->Arg(256)->Arg(1024)->Arg(4096);

// One whole arrival of a full 4096-byte chunk of mixed traffic and its pass:
// cutting, removal, rendering, composing and writing to the output ring (a
// real file; the door's read is a fresh ring each time).
void BM_DeliveryPass(benchmark::State& state) {
    Rig rig;
    char tmpl[] = "/tmp/kx-render-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    rig.g.host.dataDir = tmpl;
    rig.g.host.nodeCount = 1;
    std::string chunk;
    for (const auto& l : MixedTraffic()) {
        if (chunk.size() + l.size() + 2 > kx::kChunkLimit) break;
        chunk += l + "\r\n";
    }
    rig.sockets.socks[1].state = kx::SocketState::Connected;
    rig.sockets.onDataArrival = [&rig](int node) { kx::DataArrival(rig.g, node); };
    size_t written = 0;
    for (auto _ : state) {
        kx::ResetOutputFile(rig.g, 1);
        rig.clock.AdvanceMs(kx::kDoorCheckMaxMs);
        rig.sockets.Arrive(1, chunk);
        written += chunk.size();
    }
    if (rig.g.sessions[1].HasRun()) state.SkipWithError("the pass did not take the whole chunk");
    state.SetBytesProcessed(static_cast<int64_t>(written));
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_DeliveryPass);

// The door-check tick with 255 nodes whose doors have stalled: what the
// gateway pays per tick while nobody reads.
void BM_StalledDoorsTick(benchmark::State& state) {
    Rig rig;
    char tmpl[] = "/tmp/kx-render-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    rig.g.host.dataDir = tmpl;
    rig.g.host.nodeCount = 255;
    rig.g.sessions.resize(256);
    rig.sockets.Resize(256);
    rig.sockets.onDataArrival = [&rig](int node) { kx::DataArrival(rig.g, node); };
    for (int16_t n = 0; n < 256; ++n) {
        rig.g.sessions[n].phase = kx::Phase::Open;
        rig.sockets.socks[n].state = kx::SocketState::Connected;
        kx::ResetOutputFile(rig.g, n);
        kx::SendToCaller(rig.g, n, "unread");
        rig.sockets.Arrive(n, ":bob PRIVMSG #c :waiting\r\n");
    }
    for (auto _ : state) {
        rig.clock.AdvanceMs(kx::kDoorCheckMinMs);
        if (rig.clock.Now() - rig.g.sessions[0].runStart >= kx::kRunTimeLimit - 1) {
            for (auto& s : rig.g.sessions) s.runStart = s.lastDoorProgress = rig.clock.Now();
        }
        kx::AdvanceDueNodes(rig.g);
    }
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_StalledDoorsTick);

}  // namespace
