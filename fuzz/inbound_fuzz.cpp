// Fuzz target: whatever a server sends, through formatting-code removal, the
// line renderer and a whole delivery run with a simulated door.
//
// The first byte picks the mode: even -> every line straight through
// StripFormatting and RenderServerLine; odd -> the bytes arrive on a node's
// socket and a delivery run cuts, renders and writes them to a real output
// file that a simulated door keeps consuming (bit 1: the door stalls; bit 2:
// the session is closed after (byte >> 3) + 1 event turns).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/exchange.h"
#include "fakes.h"
#include "ircin/delivery.h"
#include "ircin/inbound.h"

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
        w.g.sessions[1].state = kx::SessionState::Open;
        w.g.sessions[1].nick = "carol";
        for (std::string_view line : kx::CutLines(input)) {
            std::string clean = kx::StripFormatting(line, &w.pump);
            for (char c : clean) {
                // Removed characters never survive.
                if (c == 2 || c == 10 || c == 13 || c == 15 || c == 17 || c == 18 || c == 22 ||
                    c == 29 || c == 31) {
                    abort();
                }
            }
            if (clean.size() > line.size()) abort();
            (void)kx::RenderServerLine(w.g, 1, clean);
        }
        w.sockets.socks[1].sent.clear();
        return 0;
    }

    // A fresh session with an empty ring and a door that reads on every
    // turn of the event loop (and now and then stalls).
    w.g.sessions[1].Reset();
    w.g.sessions[1].state = kx::SessionState::Open;
    w.g.sessions[1].nick = "carol";
    w.sockets.socks[1].state = kx::SocketState::Connected;
    kx::ResetOutputFile(w.g, 1);
    const bool stalls = (data[0] & 2) != 0;
    // Now and then the session is closed while events run (the session poll
    // saw the server go), with more data still waiting in the socket.
    const bool closes = (data[0] & 4) != 0;
    const int closeAt = w.pump.yields + 1 + (data[0] >> 3);
    bool closed = false;
    w.pump.onYield = [&w, stalls, closes, closeAt, &closed] {
        if (closes && !closed && w.pump.yields >= closeAt) {
            w.g.sessions[1].Reset();
            w.sockets.socks[1].incoming += ":late PRIVMSG #c :after the close\r\n";
            closed = true;
        }
        if (!stalls || w.pump.yields % 64 == 0) w.DoorConsume();
    };
    w.sockets.Arrive(1, std::string(input));
    w.pump.onYield = nullptr;
    w.sockets.socks[1].incoming.clear();
    const kx::Session& s = w.g.sessions[1];
    if (closed) {
        // A closed session stays closed and keeps nothing.
        if (s.state != kx::SessionState::Idle || !s.receiveBuffer.empty()) abort();
        w.sockets.socks[1].sent.clear();
        return 0;
    }
    // The run ended; only a blank arrival (which starts no run) stays behind.
    if (s.state != kx::SessionState::Open || s.receivePos != 1 ||
        s.receiveBuffer.find_first_not_of(' ') != std::string::npos) {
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
