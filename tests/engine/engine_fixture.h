// A gateway over the fakes with real exchange files in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/gateway.h"
#include "engine/exchange.h"
#include "engine/startup.h"
#include "fakes.h"
#include "door/exchange_door.h"
#include "util/temp_dir.h"

namespace kx::test {

// Gives engine tests a gateway with fake sockets, clock, pump and reporter but real exchange files
// in a temporary folder. Setup points the gateway at these and marks it online; a test then plays
// the door by writing files, runs the polls and reads back the results.
class EngineTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakePump pump{clock};
    FakeSockets socks;
    RecordingReporter rep;
    TempDir dir;
    // Being the last member, it is destroyed first, while the fakes it points to and the folder
    // still exist.
    Gateway g;

    void SetUp() override { Init(3); }

    void Init(int nodeCount) {
        g.sockets = &socks;
        g.clock = &clock;
        g.pump = &pump;
        g.report = &rep;
        g.host.mainDir = dir.path();
        g.host.dataDir = dir.path();
        g.host.bbsName = "Test BBS";
        g.host.nodeCount = static_cast<int16_t>(nodeCount);
        InitConnections(g);
        g.sessions.clear();
        // Node numbers index this directly, so 3 nodes need 4 entries, 0 to 3. The clear before it
        // gives a repeated Init new sessions.
        g.sessions.resize(nodeCount + 1);
        g.runState = RunState::Online;
        g.timer1Enabled = g.timer2Enabled = g.timer3Enabled = true;
    }

    std::string Name(int node, char letter) const { return "IRC" + std::to_string(node) + "." + letter; }
    std::string Read(int node, char letter) const { return dir.Read(Name(node, letter)); }
    bool Exists(int node, char letter) const { return dir.Exists(Name(node, letter)); }
    void Write(int node, char letter, const std::string& bytes) const { dir.Write(Name(node, letter), bytes); }
    void Remove(int node, char letter) const { std::filesystem::remove(dir.File(Name(node, letter))); }

    static std::string Request(const std::string& nick = "Joe") {
        return "irc.example.net\r\n6667\r\n" + nick + "\r\nguest host server Joe Caller\r\n";
    }
    // The door asks for a session, the session poll opens it and the server
    // welcomes the caller (unless `welcomed` is false).
    void OpenSession(int node, const std::string& nick = "Joe", bool welcomed = true) {
        Write(node, 'B', Request(nick));
        SessionPoll(g);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(g.sessions[node].State(), SessionState::Open);
        socks.socks[node].sent.clear();
        if (welcomed) {
            g.sessions[node].irc.registered = true;
            RaiseNodeEvent(g, static_cast<int16_t>(node), NodeEvent::Welcome);
        }
    }
    // The door shows what was written to the output file and says so.
    std::string DoorReads(int node) { return door::NodeFiles(g.host.dataDir, node).TakeOutput(); }
    std::string Log() const { return dir.Read("KORVEX.LOG"); }
    // Two 16-bit offsets, write then read, both 0, then the blank ring: 4 + 4096 = 4100 bytes.
    static std::string Fresh() { return std::string(4, '\0') + std::string(4096, ' '); }
    int CountInLog(const std::string& what) const {
        const std::string log = Log();
        int count = 0;
        // The search resumes one character after each match start, so overlapping matches count:
        // "aa" is found twice in "aaa".
        for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++count;
        return count;
    }
};

}  // namespace kx::test
