// A gateway with fake clock, pump and sockets and a real temporary DataDir,
// for the inbound tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/gateway.h"
#include "engine/delivery.h"
#include "engine/session.h"
#include "engine/exchange.h"
#include "fakes.h"
#include "door/exchange_door.h"
#include "util/temp_dir.h"

namespace kx::test {

inline std::string C(char code) { return std::string{'\x03', code}; }

class InboundFixture : public ::testing::Test {
protected:
    FakeClock clock;
    FakePump pump{clock};
    FakeSockets sockets;
    RecordingReporter reporter;
    TempDir dir;
    Gateway g;

    void SetUp() override {
        g.sockets = &sockets;
        g.clock = &clock;
        g.pump = &pump;
        g.report = &reporter;
        g.host.mainDir = dir.path();
        g.host.dataDir = dir.path();
        g.host.nodeCount = 3;
        g.runState = RunState::Online;
        g.sessions.resize(4);
        sockets.Resize(4);
        sockets.onDataArrival = [this](int node) { DataArrival(g, node); };
    }

    // The node has an open session and a fresh output file.
    void OpenSession(int16_t node, const std::string& nick = "carol") {
        g.sessions[node].phase = Phase::Open;
        g.sessions[node].phase = Phase::Open;
        g.sessions[node].irc.nick = nick;
        sockets.socks[node].state = SocketState::Connected;
        g.sessions[node].pacer.Configure(0, 1000);  // lines leave at once (pacing has tests of its own)
        ResetOutputFile(g, node);
    }

    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string CommandFile(int16_t node) { return ReadFile(ExchangeFile(g, node, 'D')); }

    // The door: takes the unread text of the ring and stores ReadOffset.
    std::string DoorConsume(int16_t node) { return door::NodeFiles(g.host.dataDir, node).TakeOutput(); }
    // Marks the ring as holding unread text the door never takes.
    void DoorStalls(int16_t node) {
        std::fstream f(ExchangeFile(g, node, 'A'), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2);
        f.put(1);
        f.put(0);
    }
    int WriteOffset(int16_t node) { return Le16(ReadFile(ExchangeFile(g, node, 'A')), 0); }

    static int Le16(const std::string& s, size_t at) {
        if (s.size() < at + 2) return -1;
        return static_cast<int16_t>(static_cast<unsigned char>(s[at]) |
                                    (static_cast<unsigned char>(s[at + 1]) << 8));
    }
};
}  // namespace kx::test
