// Fuzz target: whatever a server sends, through formatting-code removal, the
// parser, the protocol layer, the renderer and delivery with a simulated door.
//
// The first byte picks the mode: even -> every line straight through
// StripFormatting and ReceiveServerLine; odd -> the bytes arrive on a node's
// socket in pieces and the door-check tick delivers them to a real output
// file that a simulated door keeps consuming (bit 1: the door stalls; bit 2:
// the session is closed after (byte >> 3) + 1 ticks).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/delivery.h"
#include "engine/session.h"
#include "engine/door_writer.h"
#include "engine/exchange.h"
#include "engine/reaction.h"
#include "fakes.h"
#include "util/text.h"

namespace {

struct World;
World& TheWorld();

struct World {
    kx::test::FakeClock clock;
    kx::test::FakePump pump{clock};
    kx::test::FakeSockets sockets;
    kx::Gateway g;
    std::string dir;

    World() {
        // Files on a RAM disk when there is one: every run rewrites them.
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        tmpl += "/kx-fuzz-inbound-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) abort();
        dir = tmpl;
        std::atexit([] { std::filesystem::remove_all(TheWorld().dir); });
        g.sockets = &sockets;
        g.clock = &clock;
        g.pump = &pump;
        g.host.dataDir = dir;
        g.host.mainDir = dir;  // its event log too
        g.host.nodeCount = 1;
        g.runState = kx::RunState::Online;
        g.sessions.resize(2);
        sockets.Resize(2);
        sockets.onDataArrival = [this](int node) { kx::DataArrival(g, node); };
    }

    // The door: takes everything unread.
    void DoorConsume() {
        const std::string path = kx::ExchangeFile(g, 1, 'A');
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        char header[4];
        if (!f.read(header, 4)) return;
        if (header[0] == header[2] && header[1] == header[3]) return;
        f.seekp(2);
        f.write(header, 2);
    }
};


World& TheWorld() {
    static World* w = new World();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    World& w = TheWorld();
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    if ((data[0] & 1) == 0) {
        w.g.sessions[1].Reset();
        w.g.sessions[1].phase = kx::Phase::Open;
        w.g.sessions[1].irc.nick = "carol";
        for (const std::string& line : kx::SplitFields("\n", input)) {
            std::string clean = kx::StripFormatting(line);
            for (char c : clean) {
                // Removed characters never survive.
                if (c == 2 || c == 10 || c == 13 || c == 15 || c == 17 || c == 18 || c == 22 ||
                    c == 29 || c == 31) {
                    abort();
                }
            }
            if (clean.size() > line.size()) abort();
            (void)kx::ReceiveServerLine(w.g, 1, line);
            // Whatever the server sends, what goes back is one line each.
            const std::string& sent = w.sockets.socks[1].sent;
            for (size_t p = 0; p < sent.size();) {
                const size_t end = sent.find("\r\n", p);
                if (end == std::string::npos || end - p > 510) abort();
                if (sent.substr(p, end - p).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) abort();
                p = end + 2;
            }
            w.sockets.socks[1].sent.clear();
        }
        return 0;
    }

    // A fresh session with an empty ring and a door that reads at every
    // tick (and now and then stalls).
    w.g.sessions[1].Reset();
    w.g.sessions[1].phase = kx::Phase::Open;
    w.g.sessions[1].irc.nick = "carol";
    w.sockets.socks[1].state = kx::SocketState::Connected;
    kx::ResetOutputFile(w.g, 1);
    const bool stalls = (data[0] & 2) != 0;
    const bool closes = (data[0] & 4) != 0;
    const int closeAt = 1 + (data[0] >> 3);
    // The data comes in pieces of a size the input picks, a tick after each.
    const size_t piece = 1 + (data[0] >> 1) * 37;
    bool closed = false;
    int ticks = 0;
    // Until everything is delivered or dropped (spaces alone wait for what
    // follows them). The clock goes on from run to run: the bound is this run's.
    auto pending = [&w] {
        const kx::Session& s = w.g.sessions[1];
        return s.HasRun() || s.readDueMs != 0 || s.partialLine.find_first_not_of(' ') != std::string::npos;
    };
    const std::time_t runStart = w.clock.now;
    for (size_t at = 0; at < input.size() || pending();) {
        if (at < input.size()) {
            w.sockets.Arrive(1, std::string(input.substr(at, piece)));
            at += piece;
        }
        if (closes && !closed && ++ticks >= closeAt) {
            // The session poll closes it, with more data still coming.
            w.g.sessions[1].Reset();
            w.sockets.Arrive(1, ":late PRIVMSG #c :after the close\r\n");
            closed = true;
        }
        w.clock.AdvanceMs(stalls ? 1000 : kx::kDoorCheckMinMs);
        if (!stalls || ticks % 8 == 0) w.DoorConsume();
        kx::AdvanceDueNodes(w.g);
        if (w.clock.now - runStart > 36000) abort();  // delivery must end
    }
    const kx::Session& s = w.g.sessions[1];
    if (closed) {
        // A closed session stays closed and keeps nothing.
        if (s.State() != kx::SessionState::Idle || s.WaitingBytes() != 0) abort();
        w.sockets.socks[1].sent.clear();
        return 0;
    }
    // Everything was delivered or dropped; spaces alone may wait for more.
    if (s.State() != kx::SessionState::Open || s.HasRun() || !s.waiting.empty() ||
        s.partialLine.find_first_not_of(' ') != std::string::npos) {
        abort();
    }
    // The door never finds a NUL byte in its text.
    std::ifstream f(kx::ExchangeFile(w.g, 1, 'A'), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() != 4100) abort();
    if (file.find('\0', 4) != std::string::npos) abort();
    w.sockets.socks[1].sent.clear();
    return 0;
}
