// Session poll, opening, closing and shut-down over the fakes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/delivery.h"
#include "config/extra_settings.h"
#include "engine/startup.h"
#include "engine_fixture.h"
#include "util/files.h"

namespace kx::test {
namespace {

using Session = EngineTest;

TEST_F(Session, StartUpLeavesEveryNodeWithoutASession) {
    for (int n = 0; n <= 3; ++n) {
        EXPECT_EQ(Read(n, 'A'), Fresh());
        EXPECT_TRUE(Exists(n, 'B'));
        EXPECT_EQ(Read(n, 'B'), "");
        EXPECT_FALSE(Exists(n, 'C'));
        EXPECT_FALSE(Exists(n, 'D'));
    }
    EXPECT_EQ(socks.Count(), 4);
}

TEST_F(Session, OpeningRegistersAndGreets) {
    dir.Write("IRC-S.CFG", "other.net 6667 0 nope\r\nIRC.EXAMPLE.NET 6667 0 s3cret pass\r\nirc.example.net 6667 0 second\r\n");
    Write(2, 'B', "irc.example.net\n 66 67x\n  Joe  \nguest host server Joe Caller\n");
    SessionPoll(g);

    EXPECT_EQ(socks.socks[2].host, "irc.example.net");
    EXPECT_EQ(socks.socks[2].port, 6667);
    EXPECT_EQ(socks.socks[2].sent,
              "PASS :s3cret pass\r\nNICK Joe\r\nUSER guest host server :Joe Caller\r\n");
    EXPECT_EQ(Read(2, 'C'), "Ready\r\n");
    EXPECT_EQ(Read(2, 'D'), "");
    const std::string greeting = "\x03U*** \x03" "9KORVEX v1.1.060402\r\n"
                                 "\x03U*** \x03" "9COMMAND CHARACTER IS: \x03" "1+\r\n";
    const std::string a = Read(2, 'A');
    EXPECT_EQ(a.substr(4, greeting.size()), greeting);
    EXPECT_EQ(GetInt16(a, 0), static_cast<int16_t>(greeting.size()));
    EXPECT_EQ(g.sessions[2].State(), SessionState::Open);
    EXPECT_EQ(g.sessions[2].irc.nick, "Joe");
    EXPECT_EQ(g.totalConnections, 1);
    EXPECT_EQ(g.activeConnections, 1);
    ASSERT_EQ(rep.activity.size(), 2u);
    EXPECT_EQ(rep.activity[0], "16:03:29 : [2] Creating connection to: irc.example.net");
    EXPECT_EQ(rep.activity[1], "16:03:29 : [2] User:  - Nick: Joe");
    EXPECT_EQ(CountInLog("  [2] Creating connection to: irc.example.net\r\n"), 1);
    EXPECT_EQ(CountInLog("s3cret"), 0);
}

// A door (or a local account listening on a plain port it names) cannot
// have the SASL password sent in clear: credentials and a pin mean TLS on
// any port, and the session says why.
TEST_F(Session, SaslCredentialsNeverGoToAPlainPortTheDoorNames) {
    dir.Write("KORVEX.INI", "[Server 127.0.0.1]\r\nSASLUser=joe\r\nSASLPassword=hunter2\r\n");
    ReloadExtraSettings(g);
    Write(1, 'B', "127.0.0.1\r\n6667\r\nJoe\r\nguest host server Joe Caller\r\n");
    SessionPoll(g);
    EXPECT_TRUE(socks.socks[1].options.tls);
    EXPECT_EQ(CountInLog("[1] TLS used on port 6667: KORVEX.INI holds SASL credentials for the server"), 1);
    EXPECT_EQ(CountInLog("hunter2"), 0);
}

TEST_F(Session, UserLineWithThreeWordsAndNoPassword) {
    Write(1, 'B', "irc.example.net\r\n6667\r\nAnn\r\nguest host server\r\n");
    SessionPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "NICK Ann\r\nUSER guest host server :\r\n");
}

TEST_F(Session, IncompleteOrOversizedRequestsOpenNothing) {
    const std::string bad[] = {"irc.example.net\r\n6667\r\n\r\nguest h s R\r\n",  // empty nickname
                               "irc.example.net\r\n6667\r\nJoe\r\n",               // three lines
                               std::string(3 * 1024 * 1024, 'x'),                   // megabytes
                               std::string("\0\x01\x02\xff\r\n\r\n", 8)};           // binary junk
    for (const std::string& request : bad) {
        Write(1, 'B', request);
        SessionPoll(g);
        EXPECT_EQ(socks.socks[1].connects, 0);
        EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    }
}

TEST_F(Session, MissingFilesOfAnIdleNodeAreRecreated) {
    Remove(1, 'B');
    Remove(2, 'A');
    SessionPoll(g);
    EXPECT_EQ(Read(1, 'B'), "");
    EXPECT_EQ(Read(1, 'A'), Fresh());
    EXPECT_EQ(Read(2, 'A'), Fresh());
}

TEST_F(Session, RefusedConnectionEndsTheWaitAndClosesQuietly) {
    socks.onConnect = [](int, FakeSockets::Sock& s) { s.state = SocketState::Closed; };  // refused
    const std::time_t start = clock.now;
    Write(1, 'B', Request());
    SessionPoll(g);
    EXPECT_LT(clock.now - start, 1);
    EXPECT_EQ(Read(1, 'B'), "");
    EXPECT_FALSE(Exists(1, 'C'));
    EXPECT_EQ(g.totalConnections, 0);
    EXPECT_EQ(g.activeConnections, 0);
    ASSERT_EQ(rep.activity.size(), 3u);  // the two attempt lines and why it failed
    EXPECT_EQ(rep.activity[2], "16:03:29 : [1] Connection failed: the connection could not be made");
    EXPECT_EQ(CountInLog("  [1] Connection failed: the connection could not be made\r\n"), 1);
    EXPECT_EQ(CountInLog("Closing connection."), 0);
}

// A door asking for a port no server can listen on: nothing is connected,
// and the log says why the request was refused.
TEST_F(Session, RequestForAnImpossiblePortIsRefusedWithItsReason) {
    for (const std::string port : {"0", "70000", "port", "+99999", "-6667"}) {
        SCOPED_TRACE(port);
        Write(1, 'B', "irc.example.net\r\n" + port + "\r\nJoe\r\nguest host server Joe Caller\r\n");
        SessionPoll(g);
        EXPECT_EQ(socks.socks[1].connects, 0);
        EXPECT_EQ(Read(1, 'B'), "");
        EXPECT_FALSE(Exists(1, 'C'));
        EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
        ASSERT_FALSE(rep.activity.empty());
        EXPECT_EQ(rep.activity.back(),
                  "16:03:29 : [1] Connection failed: the port " + port + " is not a TCP port (1 to 65535)");
    }
}

// Opening is per-node state advanced by the ticks: no wait on the call
// stack (the session poll returns at once).
TEST_F(Session, ConnectionThatNeverComesUpIsGivenUpAfterThirtySeconds) {
    socks.onConnect = nullptr;  // stays "connecting"
    Write(1, 'B', Request());
    SessionPoll(g);
    EXPECT_TRUE(g.sessions[1].Opening());
    EXPECT_EQ(pump.waitedMs, 0);
    int waited = 0;
    while (g.sessions[1].Opening() && waited < 40000) {
        clock.AdvanceMs(kOpeningCheckMs);
        waited += kOpeningCheckMs;
        AdvanceDueNodes(g);
        if (waited % 500 == 0) SessionPoll(g);
    }
    EXPECT_EQ(waited, 30000);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(Read(1, 'B'), "");
    EXPECT_FALSE(Exists(1, 'C'));
    EXPECT_EQ(rep.activity.back(), "16:03:59 : [1] Connection failed: no connection within 30 seconds");
}

TEST_F(Session, ConnectionThatComesUpLater) {
    socks.onConnect = nullptr;  // stays "connecting"
    Write(1, 'B', Request());
    SessionPoll(g);
    clock.Advance(5);
    AdvanceDueNodes(g);
    EXPECT_TRUE(g.sessions[1].Opening());
    EXPECT_EQ(EarliestDeadlineMs(g), kOpeningCheckMs);  // looked at again soon
    socks.socks[1].state = SocketState::Connected;
    clock.AdvanceMs(kOpeningCheckMs);
    AdvanceDueNodes(g);
    EXPECT_FALSE(g.sessions[1].Opening());
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    EXPECT_EQ(socks.socks[1].sent, "NICK Joe\r\nUSER guest host server :Joe Caller\r\n");
}

// One node's opening that hangs never holds up another node's.
TEST_F(Session, StuckOpeningDoesNotDelayAnotherNode) {
    socks.onConnect = [](int node, FakeSockets::Sock& s) {
        s.state = node == 1 ? SocketState::Connecting : SocketState::Connected;
    };
    Write(1, 'B', Request("Stuck"));
    Write(2, 'B', Request("Quick"));
    const int64_t start = clock.NowMs();
    SessionPoll(g);
    EXPECT_EQ(clock.NowMs(), start);
    EXPECT_TRUE(g.sessions[1].Opening());
    EXPECT_EQ(g.sessions[2].State(), SessionState::Open);
    EXPECT_EQ(Read(2, 'C'), "Ready\r\n");
}

TEST_F(Session, ShutdownRequestEndsTheOpening) {
    socks.onConnect = nullptr;
    Write(1, 'B', Request());
    SessionPoll(g);
    g.shutdownRequested = true;
    SessionPoll(g);  // the pass ends at once
    clock.AdvanceMs(kOpeningCheckMs);
    AdvanceDueNodes(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_FALSE(g.sessions[1].Opening());
    EXPECT_EQ(Read(1, 'B'), "");
}

TEST_F(Session, DoorDeletesItsFilesDuringTheOpening) {
    socks.onConnect = nullptr;
    Write(1, 'B', Request());
    SessionPoll(g);
    Remove(1, 'A');
    Remove(1, 'B');
    socks.socks[1].state = SocketState::Connected;
    clock.AdvanceMs(kOpeningCheckMs);
    AdvanceDueNodes(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    EXPECT_EQ(Read(1, 'A').size(), 4100u);
    InputPoll(g);  // the request is gone: the door wants no session
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_TRUE(Exists(1, 'B'));
    EXPECT_EQ(g.activeConnections, 0);
}

// No pass lets pending events run in the middle of its work: nothing else
// of the gateway can run while a node is being looked at.
TEST_F(Session, PollsAndClosesNeverLetEventsRun) {
    OpenSession(1);
    OpenSession(2, "Ann");
    Write(1, 'D', "QUIT :bye\r\n");
    Remove(2, 'C');
    const int before = pump.yields;
    SessionPoll(g);
    InputPoll(g);
    clock.AdvanceMs(10);
    AdvanceDueNodes(g);
    EXPECT_EQ(pump.yields, before);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(g.sessions[2].State(), SessionState::Idle);
    EXPECT_FALSE(g.sessionPollRunning);
}

TEST_F(Session, DroppedConnectionShowsTheServersLastWordThenCloses) {
    OpenSession(1);
    DoorReads(1);
    // The server refuses the caller and closes the connection.
    socks.onDataArrival = [this](int node) { DataArrival(g, node); };
    socks.Arrive(1, "ERROR :Closing Link: Joe[127.0.0.1] (Too many connections from your IP)\r\n");
    socks.socks[1].state = SocketState::Closed;
    SessionPoll(g);
    // The door gets the reason before the output file starts afresh.
    EXPECT_EQ(DoorReads(1), "\x03" "0Closing Link: Joe[127.0.0.1] (Too many connections from your IP)\r\n\x03" "0");
    EXPECT_EQ(g.sessions[1].phase, Phase::Draining);
    EXPECT_EQ(Read(1, 'B'), Request());
    EXPECT_EQ(Read(1, 'C'), "Ready\r\n");
    clock.AdvanceMs(kDoorCheckMaxMs);
    AdvanceDueNodes(g);  // the door has shown it all: the session ends, its files in one step
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(Read(1, 'A'), Fresh());
    EXPECT_EQ(Read(1, 'B'), "");
    EXPECT_FALSE(Exists(1, 'C'));
    InputPoll(g);
    EXPECT_EQ(CountInLog("  [1] Closing connection.\r\n"), 1);
}

TEST_F(Session, DroppedConnectionWaitsFiveSecondsAtMostForTheDoor) {
    OpenSession(1);  // the door never reads the greeting
    socks.socks[1].state = SocketState::Closed;  // the server went away
    SessionPoll(g);
    EXPECT_EQ(Read(1, 'B'), Request());
    clock.Advance(5);
    AdvanceDueNodes(g);
    EXPECT_EQ(Read(1, 'A'), Fresh());
    EXPECT_EQ(Read(1, 'B'), "");
    EXPECT_FALSE(Exists(1, 'C'));
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(g.activeConnections, 0);
    EXPECT_EQ(rep.activity.back(), "16:03:34 : [1] Closing connection.");
    EXPECT_EQ(CountInLog("  [1] Closing connection.\r\n"), 1);
}

TEST_F(Session, RegistrationThatNeverCompletesTellsTheCaller) {
    OpenSession(1, "Joe", false);
    Write(1, 'D', "JOIN #race\r\n");
    InputPoll(g);
    DoorReads(1);
    socks.socks[1].state = SocketState::Closed;  // the server gave up on the registration
    SessionPoll(g);
    AdvanceDueNodes(g);
    EXPECT_EQ(DoorReads(1), "\x03" "9*** The server did not complete the registration; the session ends. "
                            "1 line was not sent.\r\n\x03" "0");
    EXPECT_EQ(socks.socks[1].sent, "");
    EXPECT_EQ(CountInLog("  [1] The connection ended before the server completed the registration.\r\n"), 1);
    clock.AdvanceMs(kDoorCheckMaxMs);
    AdvanceDueNodes(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
}

TEST_F(Session, SilentServerIsPingedAndEndsTheSessionWhenItStaysSilent) {
    socks.onDataArrival = [this](int node) { DataArrival(g, node); };
    OpenSession(1);
    DoorReads(1);
    clock.Advance(119);
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "");
    clock.Advance(1);
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "PING :KORVEX\r\n");
    clock.Advance(30);
    socks.Arrive(1, ":irc.test PONG irc.test :KORVEX\r\n");  // alive: nothing for the caller
    clock.Advance(59);
    InputPoll(g);
    AdvanceDueNodes(g);
    EXPECT_EQ(DoorReads(1).find("KORVEX"), std::string::npos);
    EXPECT_EQ(socks.socks[1].sent, "PING :KORVEX\r\n");
    clock.Advance(61);  // silent again for 120 s
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "PING :KORVEX\r\nPING :KORVEX\r\n");
    clock.Advance(59);
    InputPoll(g);
    EXPECT_TRUE(socks.IsConnected(1));
    clock.Advance(1);  // no answer within 60 s
    InputPoll(g);
    EXPECT_FALSE(socks.IsConnected(1));
    EXPECT_EQ(rep.activity.back(), "16:08:59 : [1] The server stopped answering.");
    EXPECT_EQ(CountInLog("  [1] The server stopped answering.\r\n"), 1);
    SessionPoll(g);
    AdvanceDueNodes(g);
    EXPECT_EQ(DoorReads(1), "\x03" "9*** The server stopped answering.\r\n\x03" "0");
    clock.AdvanceMs(kDoorCheckMaxMs);
    AdvanceDueNodes(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(CountInLog("  [1] Closing connection.\r\n"), 1);
}

TEST_F(Session, DoubleCloseInOnePassCountsOnce) {
    OpenSession(1);
    OpenSession(2, "Ann");
    EXPECT_EQ(g.activeConnections, 2);
    EXPECT_EQ(g.totalConnections, 2);
    Remove(1, 'C');
    InputPoll(g);
    EXPECT_EQ(g.activeConnections, 1);
    EXPECT_EQ(CountInLog("Closing connection."), 1);
    EXPECT_EQ(Read(1, 'B'), "");
    EXPECT_FALSE(Exists(1, 'C'));
    EXPECT_FALSE(Exists(1, 'D'));
    EXPECT_EQ(Read(1, 'A'), Fresh());
}

TEST_F(Session, RequestEmptiedOrDeletedClosesTheSession) {
    OpenSession(1);
    OpenSession(2, "Ann");
    Write(1, 'B', "");
    Remove(2, 'B');
    InputPoll(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(g.sessions[2].State(), SessionState::Idle);
    EXPECT_EQ(g.activeConnections, 0);
}

// What the data folder's watch reports is looked at at once, as the polls
// would look at it: the caller's line, a request, a hang-up.
TEST_F(Session, ChangedFilesAreLookedAtAtOnce) {
    OpenSession(1);
    Write(1, 'D', "JOIN #now\r\n");
    g.inputPollRunning = true;  // a pass looks at every node anyway: nothing twice
    NodeFilesChanged(g, 1, 'D');
    EXPECT_EQ(socks.socks[1].sent, "");
    g.inputPollRunning = false;
    NodeFilesChanged(g, 1, 'A');  // the output ring is delivery's
    EXPECT_EQ(socks.socks[1].sent, "");
    NodeFilesChanged(g, 1, 'D');
    EXPECT_EQ(socks.socks[1].sent, "JOIN #now\r\n");
    EXPECT_EQ(Read(1, 'D'), "");

    Write(2, 'B', Request("Next"));
    NodeFilesChanged(g, 2, 'B');
    EXPECT_EQ(g.sessions[2].State(), SessionState::Open);

    Remove(1, 'C');
    NodeFilesChanged(g, 1, 'C');
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(CountInLog("  [1] Closing connection.\r\n"), 1);
}

// With a watch that sees every change, the polls look at every node's files
// every fourth pass; in between the watch's reports bring the looks.
TEST_F(Session, WatchedFolderIsLookedAtWholeEveryFourthPass) {
    OpenSession(1);
    SetFolderWatched(g, true);
    auto passes = [&](int n) {
        for (int i = 0; i < n; ++i) {
            SessionPoll(g);
            InputPoll(g);
        }
    };
    passes(1);  // a whole look
    Write(1, 'D', "JOIN #unseen\r\n");  // changes no watch reported
    Write(2, 'B', Request("Unseen"));
    passes(kFullLookEvery - 1);
    EXPECT_EQ(socks.socks[1].sent, "");
    EXPECT_EQ(g.sessions[2].State(), SessionState::Idle);
    passes(1);
    EXPECT_EQ(socks.socks[1].sent, "JOIN #unseen\r\n");
    EXPECT_EQ(g.sessions[2].State(), SessionState::Open);

    // Changes the watch may have missed: the next pass looks at everything.
    Remove(1, 'C');
    passes(1);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    FolderChangesLost(g);
    passes(1);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);

    // Without a watch, every pass looks at every node.
    SetFolderWatched(g, false);
    passes(1);
    Remove(2, 'C');
    passes(1);
    EXPECT_EQ(g.sessions[2].State(), SessionState::Idle);
}

// A door that hangs up by deleting its ready file and asks for its next
// caller's session as soon as the close is done (request file empty,
// command file gone): the request is kept and opened.
TEST_F(Session, RequestRightAfterAHangUpIsKept) {
    OpenSession(1);
    bool asked = false;
    pump.onYield = [&] {
        if (!asked && !Exists(1, 'C') && !Exists(1, 'D') && Exists(1, 'B') && Read(1, 'B').empty()) {
            Write(1, 'B', Request("Next"));
            asked = true;
        }
    };
    Remove(1, 'C');
    InputPoll(g);
    pump.onYield = nullptr;
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    if (!asked) Write(1, 'B', Request("Next"));
    SessionPoll(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    EXPECT_EQ(g.sessions[1].irc.nick, "Next");
    EXPECT_EQ(CountInLog("  [1] Closing connection.\r\n"), 1);
}

// When the gateway ends a session itself (the server refused the caller, no
// nickname was left, the server went silent), the files go to the no-session
// state in one step, and a request the door writes right after that is
// served: nothing empties the request file again.
TEST_F(Session, RequestWrittenRightAfterTheGatewayEndedASessionIsServed) {
    socks.onDataArrival = [this](int node) { DataArrival(g, node); };
    OpenSession(1, "Joe", false);
    socks.Arrive(1, ":irc.test 465 Joe :You are banned from this server\r\nERROR :Closing Link: banned\r\n");
    socks.socks[1].state = SocketState::Closed;
    for (int i = 0; i < 60 && g.sessions[1].phase != Phase::Idle; ++i) {
        DoorReads(1);
        clock.AdvanceMs(kDoorCheckMaxMs);
        AdvanceDueNodes(g);
        SessionPoll(g);
        InputPoll(g);
    }
    ASSERT_EQ(g.sessions[1].phase, Phase::Idle);
    EXPECT_FALSE(Exists(1, 'C'));
    EXPECT_EQ(Read(1, 'B'), "");
    Write(1, 'B', Request("Next"));  // at once: the files already say "no session"
    for (int i = 0; i < 3; ++i) {
        clock.AdvanceMs(100);
        AdvanceDueNodes(g);
        InputPoll(g);
    }
    EXPECT_EQ(Read(1, 'B'), Request("Next"));
    SessionPoll(g);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    EXPECT_EQ(g.sessions[1].irc.nick, "Next");
    EXPECT_EQ(CountInLog("  [1] Closing connection.\r\n"), 1);
}

// The door hangs up both ways at once and the poll sees it twice: one close.
TEST_F(Session, HangUpSeenTwiceClosesOnce) {
    OpenSession(1);
    Remove(1, 'C');
    Write(1, 'B', "");
    RaiseNodeEvent(g, 1, NodeEvent::HangUp);
    Write(1, 'B', Request("Next"));  // the next caller, right after the close
    RaiseNodeEvent(g, 1, NodeEvent::HangUp);
    InputPoll(g);
    EXPECT_EQ(Read(1, 'B'), Request("Next"));
    EXPECT_EQ(CountInLog("  [1] Closing connection.\r\n"), 1);
    EXPECT_EQ(g.activeConnections, 0);
}

TEST_F(Session, ShutdownWithOpenSessionsLeavesNoExchangeFile) {
    OpenSession(1);
    OpenSession(3, "Ann");
    GatewayWindow window;
    EXPECT_TRUE(ShutdownGateway(g, window));
    EXPECT_EQ(g.runState, RunState::ShuttingDown);
    EXPECT_FALSE(g.timer1Enabled || g.timer2Enabled || g.timer3Enabled);
    for (int n = 0; n <= 3; ++n) {
        for (char x : {'A', 'B', 'C', 'D'}) EXPECT_FALSE(Exists(n, x)) << n << x;
    }
    const std::string log = Log();
    EXPECT_EQ(CountInLog("Closing connection."), 2);
    EXPECT_LT(log.rfind("Closing connection."), log.find("--- KORVEX Unloaded"));
    EXPECT_EQ(g.activeConnections, 0);
    EXPECT_TRUE(socks.socks[1].removed);
    EXPECT_FALSE(socks.socks[0].removed);
    // Polls after the shut-down stop at once and touch nothing.
    SessionPoll(g);
    InputPoll(g);
    EXPECT_FALSE(Exists(0, 'A'));
}

TEST_F(Session, ShutdownWithoutSessionsWritesNoCloseLine) {
    GatewayWindow window;
    EXPECT_TRUE(ShutdownGateway(g, window));
    EXPECT_EQ(CountInLog("Closing connection."), 0);
    EXPECT_EQ(g.activeConnections, 0);
}

TEST_F(Session, StartGatewayFromASampleInstallation) {
    CwdGuard cwd;
    TempDir bbs;
    const std::string main = bbs.path();
    std::filesystem::create_directory(main + "/DATA");
    std::string sys(400, ' ');
    PutText(sys, 0, 40, main);
    PutText(sys, 200, 40, main + "/DATA");
    bbs.Write("SYSPATHS.CFG", sys);
    std::string mainCfg(372, '\0');
    PutText(mainCfg, 0, 40, "Sample BBS");
    PutInt16(mainCfg, 210, 0);
    bbs.Write("MAIN.CFG", mainCfg);
    // A server password the door's group can read.
    bbs.Write("IRC-S.CFG", "irc.example.net 6667 0 hunter2\r\n");
    ASSERT_EQ(::chmod((main + "/IRC-S.CFG").c_str(), 0640), 0);
    std::filesystem::current_path(main);

    Gateway h;
    h.sockets = &socks;
    h.clock = &clock;
    h.pump = &pump;
    h.report = &rep;
    struct Window : GatewayWindow {
        std::string caption;
        void SetCaption(const std::string& c) override { caption = c; }
    } window;
    ASSERT_EQ(StartGateway(h, window), std::nullopt);
    EXPECT_EQ(h.runState, RunState::Online);
    EXPECT_EQ(window.caption, "KORVEX - Sample BBS");
    EXPECT_EQ(h.sessions.size(), 1u);
    EXPECT_TRUE(h.timer1Enabled && h.timer2Enabled && h.timer3Enabled);
    EXPECT_EQ(bbs.Read("DATA/IRC0.A").size(), 4100u);
    EXPECT_NE(bbs.Read("KORVEX.LOG").find("--- KORVEX v1.1.060402 Loaded"), std::string::npos);
    EXPECT_EQ(StartupBannerText(h, ""), "KORVEX [1.1.060402] executed @ 16:03:29 04/02/2006");
    const std::string writable = "The folder " + main + " can be written by other accounts";
    EXPECT_EQ(bbs.Read("KORVEX.LOG").find(writable), std::string::npos);
    EXPECT_NE(bbs.Read("KORVEX.LOG").find(main + "/IRC-S.CFG holds a server password that the accounts of its group"),
              std::string::npos);
    EXPECT_EQ(bbs.Read("KORVEX.LOG").find("hunter2"), std::string::npos);

    // A main folder other accounts can write is named at start-up.
    ASSERT_EQ(::chmod(main.c_str(), 0777), 0);
    Gateway shared;
    shared.sockets = &socks;
    shared.clock = &clock;
    shared.pump = &pump;
    shared.report = &rep;
    ASSERT_EQ(StartGateway(shared, window), std::nullopt);
    EXPECT_NE(bbs.Read("KORVEX.LOG").find(writable + " (group, others)"), std::string::npos);

    std::filesystem::current_path(dir.path());  // no SYSPATHS.CFG here
    Gateway lost;
    lost.sockets = &socks;
    lost.clock = &clock;
    lost.pump = &pump;
    lost.report = &rep;
    auto fatal = StartGateway(lost, window);
    ASSERT_TRUE(fatal.has_value());
    EXPECT_NE(fatal->find("SYSPATHS.CFG"), std::string::npos);
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

TEST_F(Session, ShutDownWithEveryDoorStalledWaitsForNone) {
    Init(255);
    socks.onDataArrival = [this](int node) { DataArrival(g, node); };
    for (int n = 0; n <= 255; ++n) {
        OpenSession(n, "Caller" + std::to_string(n));
        // The door never reads: the greeting stays unread, the rest waits.
        socks.Arrive(n, ":bob!u@h PRIVMSG #c :" + std::string(200, 'x') + "\r\n");
        ASSERT_TRUE(g.sessions[n].HasRun());
    }
    const std::time_t before = clock.now;
    pump.waitedMs = 0;
    GatewayWindow window;
    EXPECT_TRUE(ShutdownGateway(g, window));
    EXPECT_EQ(pump.waitedMs, 0);
    EXPECT_EQ(clock.now, before);
    EXPECT_EQ(g.activeConnections, 0);
    for (int n = 0; n <= 255; ++n) EXPECT_FALSE(Exists(n, 'A')) << n;
}

}  // namespace
}  // namespace kx::test
