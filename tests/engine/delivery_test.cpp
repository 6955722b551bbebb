// Delivery to the door: data arrival, the protocol layer's answers on
// arrival, and passes paced by the door through the door-check tick, with
// the fake clock and sockets and real output files.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/delivery.h"
#include "engine/session.h"
#include "engine/outbound.h"
#include "inbound_fixture.h"

namespace kx {
namespace {

using test::C;

const std::string CRLF = "\r\n";
const std::string kStart = "1143993809";

std::string Msg(const std::string& nick, const std::string& text) {
    return C('1') + nick + " " + C('2') + ": " + C('5') + text;
}

class DeliveryTest : public test::InboundFixture {
protected:
    std::string door;  // everything the door has shown for node 1

    // Lets `ms` milliseconds pass in steps of the shortest door check; after
    // every step `each` runs (a door taking its output, say) and then the tick.
    void Elapse(int ms, const std::function<void()>& each = {}) {
        for (int t = 0; t < ms; t += kDoorCheckMinMs) {
            clock.AdvanceMs(kDoorCheckMinMs);
            if (each) each();
            AdvanceDueNodes(g);
        }
    }
    // The door of node 1 reads whenever it is looked at.
    void DoorKeepsUp(int ms) {
        Elapse(ms, [this] { door += DoorConsume(1); });
        door += DoorConsume(1);
    }
    bool Quiet(int16_t node) {
        const Session& s = g.sessions[node];
        return !s.HasRun() && s.waiting.empty() && s.door.pending.empty() && s.partialLine.empty();
    }
};

TEST_F(DeliveryTest, RendersLinesAndEndsTheRun) {
    OpenSession(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :hi\r\n:irc 366 carol #c :End of NAMES list\r\nPING :tok\r\n");
    EXPECT_EQ(sockets.socks[1].sent, "PONG tok\r\n");  // at once, before the door
    EXPECT_EQ(DoorConsume(1), Msg("bob", "hi") + CRLF + C('0'));
    DoorKeepsUp(kReadIntervalMs);  // the socket is read once more, and found empty
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    EXPECT_TRUE(Quiet(1));
    EXPECT_EQ(g.sessions[1].linesDelivered, 3u);
    EXPECT_EQ(EarliestDeadlineMs(g), -1);  // nothing waits: no tick needed
    EXPECT_EQ(sockets.socks[1].sent, "PONG tok\r\n");  // no FLUSH
}

// A busy channel: a socket that had data is read again at the next multiple
// of the read interval, with everything that came meanwhile, until a read
// finds nothing; then the next arrival is read when it is announced.
TEST_F(DeliveryTest, ABusySocketIsReadOnTheIntervalNotAtEachArrival) {
    OpenSession(1);
    clock.ms = 5;
    sockets.Arrive(1, ":bob PRIVMSG #c :one\r\n");
    EXPECT_EQ(sockets.socks[1].incoming, "");  // at once
    const int64_t due = (clock.NowMs() / kReadIntervalMs + 1) * kReadIntervalMs;
    clock.AdvanceMs(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :two\r\n");
    sockets.Arrive(1, ":bob PRIVMSG #c :thr");
    sockets.Arrive(1, "ee\r\nPING :tok\r\n");
    EXPECT_EQ(sockets.socks[1].incoming, ":bob PRIVMSG #c :two\r\n:bob PRIVMSG #c :three\r\nPING :tok\r\n");
    EXPECT_EQ(sockets.socks[1].sent, "");
    door += DoorConsume(1);
    EXPECT_LE(EarliestDeadlineMs(g), due - clock.NowMs());
    clock.AdvanceMs(due - clock.NowMs() - 1);
    AdvanceDueNodes(g);
    EXPECT_NE(sockets.socks[1].incoming, "");  // not before it is due
    DoorKeepsUp(2 * kReadIntervalMs);
    EXPECT_EQ(sockets.socks[1].incoming, "");
    EXPECT_EQ(sockets.socks[1].sent, "PONG tok\r\n");
    EXPECT_EQ(door, Msg("bob", "one") + CRLF + C('0') + Msg("bob", "two") + CRLF + Msg("bob", "three") + CRLF + C('0'));
    // The read after found nothing: nothing is due, and a line is read as it comes.
    EXPECT_TRUE(Quiet(1));
    EXPECT_EQ(EarliestDeadlineMs(g), -1);
    sockets.Arrive(1, ":bob PRIVMSG #c :four\r\n");
    EXPECT_EQ(sockets.socks[1].incoming, "");
}

TEST_F(DeliveryTest, NothingIsReadWithoutSessionOrDuringShutDown) {
    ResetOutputFile(g, 1);
    sockets.Arrive(1, ":bob PRIVMSG #c :hi\r\n");  // Idle: read and dropped
    EXPECT_EQ(sockets.socks[1].incoming, "");
    EXPECT_TRUE(Quiet(1));

    OpenSession(1);
    g.runState = RunState::ShuttingDown;
    sockets.Arrive(1, ":bob PRIVMSG #c :hi\r\n");  // not even read
    EXPECT_EQ(sockets.socks[1].incoming, ":bob PRIVMSG #c :hi\r\n");
    EXPECT_TRUE(Quiet(1));
    EXPECT_EQ(WriteOffset(1), 0);

    DataArrival(g, 77);  // a node outside the table
}

TEST_F(DeliveryTest, LinesStayWholeAcrossArrivals) {
    OpenSession(1);
    // A line in two pieces 300 ms apart is shown once, whole.
    sockets.Arrive(1, ":bob PRIVMSG #c :hel");
    DoorKeepsUp(300);
    EXPECT_EQ(door, "");
    sockets.Arrive(1, "lo there\r\n");
    DoorKeepsUp(50);
    EXPECT_EQ(door, Msg("bob", "hello there") + CRLF + C('0'));

    // Spaces alone wait for what follows them.
    door.clear();
    sockets.Arrive(1, "   ");
    DoorKeepsUp(3000);
    EXPECT_EQ(door, "");
    sockets.Arrive(1, ":irc 001 carol :Welcome\r\n");
    DoorKeepsUp(50);
    EXPECT_EQ(door, C('0') + "Welcome" + CRLF + C('0'));

    // A piece whose end never comes is shown as it is after 2 seconds.
    door.clear();
    sockets.Arrive(1, ":bob PRIVMSG #c :no end");
    DoorKeepsUp(kPartialLineWaitMs - 100);
    EXPECT_EQ(door, "");
    DoorKeepsUp(200);
    EXPECT_EQ(door, Msg("bob", "no end"));
    EXPECT_TRUE(Quiet(1));
}

TEST_F(DeliveryTest, BurstOfUnevenLinesIsCutBetweenLinesOnly) {
    OpenSession(1);
    // 150 lines of uneven length (a long MOTD): every pass ends after a line.
    std::string input, expected;
    for (int i = 0; i < 150; ++i) {
        const std::string text = "line " + std::to_string(i) + " " + std::string(7 + (i * 37) % 90, 'm');
        input += ":irc 372 carol :- " + text + CRLF;
        expected += C('0') + "- " + text + CRLF;
    }
    // Delivered in arrivals cut at odd places.
    for (size_t at = 0; at < input.size(); at += 1000) {
        sockets.Arrive(1, input.substr(at, 1000));
        DoorKeepsUp(20);
    }
    DoorKeepsUp(200);
    // Each pass ends in its chunk-end mark, right in front of the next
    // pass's first line; with those marks gone, every line is whole.
    std::string lines = door;
    for (size_t p; (p = lines.find(C('0') + C('0'))) != std::string::npos;) lines.erase(p, 2);
    ASSERT_EQ(lines.substr(lines.size() - 2), C('0'));
    lines.erase(lines.size() - 2);
    EXPECT_EQ(lines, expected);
}

TEST_F(DeliveryTest, LongTextIsDeliveredInOrderInChunksPacedByTheDoor) {
    OpenSession(1);
    // 32-byte lines: 128 of them fill a pass exactly.
    std::string input, expected;
    for (int i = 0; i < 300; ++i) {
        char msg[32];
        std::snprintf(msg, sizeof msg, "line %04d abc", i);
        input += std::string(":bob PRIVMSG #c :") + msg + CRLF;
        expected += Msg("bob", msg) + CRLF;
        if ((i + 1) % 128 == 0 || i + 1 == 300) expected += C('0');  // chunk end
    }
    ASSERT_EQ(input.size(), 300u * 32u);
    sockets.Arrive(1, input);
    EXPECT_EQ(WriteOffset(1) > 0, true);
    DoorKeepsUp(100);
    EXPECT_EQ(door, expected);
    EXPECT_TRUE(Quiet(1));
}

TEST_F(DeliveryTest, LineLongerThanAPassIsCutIntoPieces) {
    OpenSession(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :" + std::string(5000, 'x') + CRLF);
    DoorKeepsUp(100);
    // The first 4096 characters render as a message, the rest as a line
    // without a command of its own.
    EXPECT_EQ(door.substr(0, 6), C('1') + "bob ");
    EXPECT_EQ(door.substr(door.size() - 4), CRLF + C('0'));
    EXPECT_TRUE(Quiet(1));
}

TEST_F(DeliveryTest, StalledDoorHoldsItsTextFifteenSecondsThenDropsIt) {
    OpenSession(1);
    OpenSession(2);
    DoorStalls(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :never shown\r\n");
    sockets.Arrive(2, ":bob PRIVMSG #c :for two\r\n");
    // The other node is served at once.
    EXPECT_EQ(DoorConsume(2), Msg("bob", "for two") + CRLF + C('0'));
    Elapse(14900);
    EXPECT_EQ(g.sessions[1].waiting.size(), 1u);
    EXPECT_GE(EarliestDeadlineMs(g), 0);
    Elapse(200);
    EXPECT_EQ(WriteOffset(1), 0);  // nothing written
    EXPECT_NE(g.sessions[1].State(), SessionState::Idle);
    EXPECT_EQ(sockets.socks[1].sent, "");
    // Dropped; what waits now is the caller's notice of it, and the log has it.
    ASSERT_EQ(g.sessions[1].waiting.size(), 1u);
    EXPECT_EQ(g.sessions[1].waiting.Front().text, C('9') + "*** 1 line was dropped while your screen was behind.");
    EXPECT_EQ(reporter.activity.back(), "16:03:44 : [1] 1 line was dropped while the door was behind.");
    // The notice, dropped in its turn, is not counted again.
    Elapse(15100);
    EXPECT_TRUE(Quiet(1));
    EXPECT_EQ(reporter.activity.size(), 1u);
}

TEST_F(DeliveryTest, StalledDoorIsLookedAtLessAndLessOften) {
    OpenSession(1);
    DoorStalls(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :x\r\n");
    int looks = 0;
    int64_t last = -1;
    Elapse(10000, [&] {
        if (g.sessions[1].nextDoorCheckMs != last) ++looks;
        last = g.sessions[1].nextDoorCheckMs;
    });
    EXPECT_LE(looks, 10000 / kDoorCheckMaxMs + 10);
}

TEST_F(DeliveryTest, DoorThatKeepsUpLosesNothingOverManyRuns) {
    OpenSession(1);
    // 60 seconds of talk, 20 lines a second; the door reads every 300 ms.
    std::string expected;
    int n = 0;
    for (int ms = 0; ms < 60000; ms += 50) {
        const std::string text = "seq " + std::to_string(n++);
        sockets.Arrive(1, ":bob PRIVMSG #c :" + text + CRLF);
        expected += text + "|";
        int step = 0;
        Elapse(50, [&] {
            if ((clock.NowMs() / kDoorCheckMinMs) % 30 == 0) door += DoorConsume(1);
            ++step;
        });
    }
    Elapse(2000, [&] { door += DoorConsume(1); });
    std::string seen;
    for (size_t p = 0; (p = door.find("seq ", p)) != std::string::npos; p += 4) {
        seen += door.substr(p, door.find_first_of("\r\x03", p) - p) + "|";
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(sockets.socks[1].sent, "");  // no run lasted 30 seconds: no FLUSH
}

TEST_F(DeliveryTest, RunLongerThanThirtySecondsSendsFlush) {
    for (int held : {30, 31}) {
        OpenSession(1);
        sockets.socks[1].sent.clear();
        clock.ms = 0;
        const std::time_t start = clock.now;
        // Four passes of text; the door shows them at 10, 20 and `held` s.
        std::string input;
        for (int i = 0; i < 4 * 128; ++i) input += ":bob PRIVMSG #c :line " + std::to_string(1000 + i) + "abc" + CRLF;
        sockets.Arrive(1, input);
        for (int at : {10, 20, held}) {
            Elapse(static_cast<int>((start + at - clock.now) * 1000 - clock.ms));
            DoorConsume(1);
            Elapse(10);
        }
        DoorConsume(1);
        Elapse(kDoorCheckMaxMs);
        EXPECT_TRUE(Quiet(1)) << held;
        EXPECT_EQ(clock.now - start, held);
        EXPECT_EQ(sockets.socks[1].sent, held > 30 ? "FLUSH\r\n" : "") << held;
        EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    }
}

TEST_F(DeliveryTest, PingIsAnsweredWhileTheDoorStalls) {
    OpenSession(1);
    DoorStalls(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :x\r\n");
    Elapse(5000);
    sockets.Arrive(1, "PING :irc.test\r\n");
    EXPECT_EQ(sockets.socks[1].sent, "PONG irc.test\r\n");
}

TEST_F(DeliveryTest, CtcpRequestsAreAnsweredOnTheConnectionOncePerTwoSeconds) {
    OpenSession(1);
    // The caller's line waits in the command file; the replies never touch it.
    std::ofstream(ExchangeFile(g, 1, 'D'), std::ios::binary) << "PRIVMSG #c :my line\r\n";
    sockets.Arrive(1, ":bob!u@h PRIVMSG carol :\x01VERSION\x01\r\n:bob!u@h PRIVMSG carol :\x01PING 42\x01\r\n");
    // One reply per two seconds: the second request of the pair gets none.
    EXPECT_EQ(sockets.socks[1].sent, "NOTICE bob :\x01VERSION KORVAL v1.1.060402 : Bramblewood BBS\x01\r\n");
    Elapse(1900);
    sockets.Arrive(1, ":bob!u@h PRIVMSG carol :\x01PING 43\x01\r\n");
    Elapse(200);
    sockets.Arrive(1, ":bob!u@h PRIVMSG carol :\x01PING 44\x01\r\n");
    EXPECT_EQ(sockets.socks[1].sent,
              "NOTICE bob :\x01VERSION KORVAL v1.1.060402 : Bramblewood BBS\x01\r\n"
              "NOTICE bob :\x01PING 44\x01\r\n");
    EXPECT_EQ(CommandFile(1), "PRIVMSG #c :my line\r\n");
}

// One CTCP request to a channel where six callers sit draws one reply from
// the whole gateway per interval, not one per caller; requests to a caller
// directly keep their own limit per node.
TEST_F(DeliveryTest, ChannelCtcpRequestsAreAnsweredOncePerGateway) {
    const std::string version = ":bob!u@h PRIVMSG #bbs :\x01VERSION\x01\r\n";
    auto replies = [this] {
        int n = 0;
        for (int node = 1; node <= 6; ++node) {
            const std::string& sent = sockets.socks[node].sent;
            for (size_t p = sent.find("NOTICE bob"); p != std::string::npos; p = sent.find("NOTICE bob", p + 1)) ++n;
        }
        return n;
    };
    g.host.nodeCount = 6;
    g.sessions.resize(7);
    sockets.Resize(7);
    for (int16_t node = 1; node <= 6; ++node) OpenSession(node);
    for (int round = 0; round < 3; ++round) {
        for (int node = 1; node <= 6; ++node) sockets.Arrive(node, version);
        Elapse(1000);
    }
    EXPECT_EQ(replies(), 1);
    Elapse(CtcpReplyLimiter::kChannelIntervalMs);
    sockets.Arrive(3, version);
    sockets.Arrive(4, version);
    EXPECT_EQ(replies(), 2);
    // Directly to the callers, one line to all six (each receives it on its
    // node): one reply for the gateway, not one per caller.
    for (int node = 1; node <= 6; ++node) {
        sockets.Arrive(node, ":bob!u@h PRIVMSG carol,dave,erin,fred,gina,hank :\x01VERSION\x01\r\n");
    }
    EXPECT_EQ(replies(), 3);
}

TEST_F(DeliveryTest, SessionClosedDuringTheRunKeepsNothing) {
    OpenSession(1);
    DoorStalls(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :x\r\n:bob PRIVMSG #c :half");
    g.sessions[1].Reset();  // the session poll closes it
    EXPECT_TRUE(Quiet(1));
    sockets.Arrive(1, ":bob PRIVMSG #c :late\r\n");
    Elapse(100);
    EXPECT_TRUE(Quiet(1));
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
}

TEST_F(DeliveryTest, RenderedOutputLargerThanTheRingIsWrittenInPieces) {
    OpenSession(1);
    // Short JOIN lines grow when rendered: 4096 received characters give far
    // more than the ring holds.
    std::string input, expected;
    int i = 0;
    while (input.size() + 20 <= kChunkLimit) {
        char nick[16];
        std::snprintf(nick, sizeof nick, "n%04d", i++);
        input += std::string(":") + nick + " JOIN #c" + CRLF;  // 16 bytes
        expected += C('A') + "*** " + nick + " has entered #c." + CRLF;
    }
    expected += C('0');
    sockets.Arrive(1, input);
    EXPECT_LE(WriteOffset(1), 4095);
    DoorKeepsUp(100);
    ASSERT_GT(expected.size(), 5000u);
    EXPECT_EQ(door, expected);
}

TEST_F(DeliveryTest, MissingOutputFileIsStartedAfresh) {
    OpenSession(1);
    std::filesystem::remove(ExchangeFile(g, 1, 'A'));
    sockets.Arrive(1, ":bob PRIVMSG #c :x\r\n");
    DoorKeepsUp(50);
    EXPECT_EQ(door, Msg("bob", "x") + CRLF + C('0'));
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
    EXPECT_TRUE(Quiet(1));
}

TEST_F(DeliveryTest, ManyNodesDeliverAtOnce) {
    g.host.nodeCount = 255;
    g.sessions.resize(256);
    sockets.Resize(256);
    for (int16_t n = 0; n < 256; ++n) OpenSession(n);
    for (int round = 0; round < 5; ++round) {
        for (int16_t n = 0; n < 256; ++n) {
            sockets.Arrive(n, ":bob PRIVMSG #c :round " + std::to_string(round) + CRLF);
        }
        Elapse(20);
    }
    std::vector<std::string> shown(256);
    Elapse(200, [&] {
        for (int16_t n = 0; n < 256; ++n) shown[n] += DoorConsume(n);
    });
    for (int16_t n = 0; n < 256; ++n) {
        for (int round = 0; round < 5; ++round) {
            EXPECT_NE(shown[n].find("round " + std::to_string(round)), std::string::npos) << n;
        }
        EXPECT_TRUE(Quiet(n)) << n;
    }
}

// ---- bad input from the server ---------------------------------------------

TEST_F(DeliveryTest, ArrivalsAreShownExactly) {
    using namespace std::string_literals;
    const std::string m = Msg("bob", "");
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        const char* what;
        std::string in, shown, sent;
    } cases[] = {
        {"names reply with no names leaves an empty line",
         ":bob!u@h JOIN #c\r\n:irc 353 carol = #c :\r\n:bob PRIVMSG #c :hi\r\n",
         C('A') + "*** bob has entered #c." + CRLF + CRLF + m + "hi" + CRLF + C('0'), ""},
        {"NUL bytes", ":bob PRIVMSG #c :a\0b\0\r\n\0\0"s, m + "ab" + CRLF + C('0'), ""},
        {"LF alone ends a line too", ":bob PRIVMSG #c :a\n:bob PRIVMSG #c :b\n", m + "a" + CRLF + m + "b" + CRLF + C('0'),
         ""},
        {"only spaces", std::string(3000, ' ') + CRLF + std::string(10, ' ') + CRLF,
         C('0') + CRLF + C('0') + CRLF + C('0'), ""},
        {"only prefixes", ":only.a.prefix\r\n:\r\n:a!b@c\r\n \r\n\r\n", C('0') + repeat(CRLF + C('0'), 5), ""},
        // C1 controls (CSI, OSC) never reach the door: U+009B in UTF-8, or a
        // byte 0x9B that is no part of a UTF-8 sequence; Û (C3 9B) stays.
        {"C1 controls", ":bob PRIVMSG #c :a\xC2\x9B" "2Jb\x9B" "2Jc\xC2\x9D" "0;t \xC3\x9B\r\n",
         m + "a2Jb2Jc0;t \xC3\x9B" + CRLF + C('0'), ""},
        // (0x80, no part of a UTF-8 sequence, is a C1 control to an 8-bit terminal: it goes.)
        {"bytes above 127", ":\x80\xff\xfe PRIVMSG \xe9 :\xe9t\xe9\r\n",
         Msg("\xff\xfe", "\xe9t\xe9") + CRLF + C('0'), ""},
        {"codes at the very end",
         ":bob PRIVMSG #c :end\x03\r\n:bob PRIVMSG #c :end\x03" "1,\r\n:x NOTICE y :z\x04\r\n",
         m + "end" + CRLF + m + "end" + CRLF + C('U') + "z" + CRLF + C('0'), ""},
        {"empty CTCP requests", ":b PRIVMSG #c :\x01\x01\x01\r\n:b PRIVMSG #c :\x01 \x01\r\n", C('0'),
         "NOTICE b :\x01" "ERRMSG :Query is unknown\x01" + CRLF},  // one reply per two seconds
    };
    for (const auto& c : cases) {
        OpenSession(1);
        sockets.socks[1].sent.clear();
        door.clear();
        sockets.Arrive(1, c.in);
        DoorKeepsUp(100);
        EXPECT_EQ(door, c.shown) << c.what;
        EXPECT_EQ(sockets.socks[1].sent, c.sent) << c.what;
        EXPECT_EQ(g.sessions[1].State(), SessionState::Open) << c.what;
        EXPECT_TRUE(Quiet(1)) << c.what;
    }
}

TEST_F(DeliveryTest, NamesReplyOfThousandsOfEntries) {
    OpenSession(1);
    std::string names;
    for (int i = 0; i < 3000; ++i) names += (i % 3 == 0 ? "@u" : "v") + std::to_string(i) + " ";
    sockets.Arrive(1, ":irc 353 carol = #big :" + names + CRLF + ":irc 366 carol #big :End of NAMES list" + CRLF);
    DoorKeepsUp(500);
    EXPECT_NE(door.find("Ops: "), std::string::npos);
    EXPECT_NE(door.find("Users: "), std::string::npos);
    EXPECT_TRUE(Quiet(1));
}

TEST_F(DeliveryTest, FloodOfMegabytesReachesADoorThatKeepsUp) {
    OpenSession(1);
    std::string flood;
    int lines = 0;
    while (flood.size() < (1u << 20)) {
        flood += ":bob!u@h PRIVMSG #c :\x03" "4flood\x02 text " + std::to_string(lines++) + CRLF;
    }
    sockets.Arrive(1, flood);
    DoorKeepsUp(60000);
    EXPECT_TRUE(Quiet(1));
    EXPECT_EQ(g.sessions[1].linesDelivered, static_cast<uint64_t>(lines));
    EXPECT_NE(door.find("flood text " + std::to_string(lines - 1)), std::string::npos);
}

TEST_F(DeliveryTest, UndeliveredTextIsCapped) {
    OpenSession(1);
    DoorStalls(1);
    const std::string line = ":bob PRIVMSG #c :" + std::string(1000, 'z') + CRLF;
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += line;
    for (int i = 0; i < 20; ++i) {
        sockets.Arrive(1, chunk);
        clock.AdvanceMs(kReadIntervalMs);  // read when due
        AdvanceDueNodes(g);
    }
    EXPECT_LE(g.sessions[1].WaitingBytes(), kReceiveLimit);
    EXPECT_GT(g.sessions[1].WaitingBytes(), kReceiveLimit - 2 * line.size());
}

// Two-byte lines cost more than two bytes each while they wait: the limit
// counts what they cost, and the heap holds no more than that. After
// the drop the memory is given back.
TEST_F(DeliveryTest, TinyLinesAreCountedByWhatTheyCost) {
    OpenSession(1);
    DoorStalls(1);
    const size_t before = mallinfo2().uordblks;
    std::string chunk;
    for (int i = 0; i < (1 << 19); ++i) chunk += "x\n";  // 1 MiB
    for (int i = 0; i < 20; ++i) {
        sockets.Arrive(1, chunk);
        clock.AdvanceMs(kReadIntervalMs);  // read when due
        AdvanceDueNodes(g);
    }
    const Session& s = g.sessions[1];
    EXPECT_LE(s.waiting.MemoryCost(), kWaitingMemoryLimit + LineQueue::kBlockBytes + 64);
    EXPECT_GT(s.waiting.MemoryCost(), kWaitingMemoryLimit - 1024);
    const size_t grown = mallinfo2().uordblks - std::min(before, mallinfo2().uordblks);
    EXPECT_LT(grown, kWaitingMemoryLimit + kWaitingMemoryLimit / 2) << grown;
    DropUndelivered(g.sessions[1]);
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + chunk.capacity() + (1u << 20)) << after - before;  // the chunk is still here
}

// Many flooded doors together: the whole gateway's waiting text stays
// within its bound; the largest backlogs go first, and their callers are told.
TEST_F(DeliveryTest, TheWholeGatewaysWaitingTextIsBounded) {
    g.waitingLimit = 4u << 20;
    for (int16_t n = 1; n <= 3; ++n) {
        OpenSession(n);
        DoorStalls(n);
    }
    std::string chunk;
    for (int i = 0; i < 1 << 18; ++i) chunk += "x\n";  // 512 KiB
    sockets.Arrive(1, chunk);  // node 1 holds the most
    sockets.Arrive(1, chunk);
    sockets.Arrive(1, chunk);
    for (int round = 0; round < 8; ++round) {
        sockets.Arrive(2, chunk);
        sockets.Arrive(3, chunk);
        EXPECT_LT(GatewayWaitingCost(g), g.waitingLimit + LineQueue::kBlockBytes + 4096) << "round " << round;
    }
    auto drops = [&](const std::string& node) {
        int n = 0;
        for (const std::string& line : reporter.activity) {
            n += line.find(node + " ") != std::string::npos &&
                 line.find("lines were dropped while the gateway held too much text for all callers.") != std::string::npos;
        }
        return n;
    };
    EXPECT_GE(drops("[1]"), 1);
    EXPECT_GE(drops("[2]") + drops("[3]"), 1);
    // The caller is told, behind nothing: the notice is what waits for node 1.
    std::string waiting;
    g.sessions[1].waiting.Visit([&](const LineQueue::Line& l) {
        if (l.text) waiting += std::string(*l.text) + "|";
        return true;
    });
    EXPECT_NE(waiting.find("lines were dropped because too much text was waiting for all callers."), std::string::npos)
        << waiting.substr(0, 200);
}

TEST(DeliveryPieces, ComposePassOutput) {
    const std::optional<std::string_view> none;
    const struct {
        std::vector<std::optional<std::string_view>> rendered;
        std::string out;
    } cases[] = {
        {{std::string_view("a"), std::string_view("b")}, "a\r\nb"},
        {{none, std::string_view("b"), none}, "b"},
        {{none, none}, ""},
        {{std::string_view("   ")}, ""},  // one blank line alone
        {{std::string_view(""), std::string_view("x")}, "\r\nx"},
        {{std::string_view("a\r\n"), std::string_view("b\nc")}, "a\r\n\r\nb\r\nc"},
        {{std::string_view("a\r"), std::string_view("\nb\r\rc")}, "a\r\n\r\n\r\nb\r\n\r\nc"},
        {{std::string_view("a"), std::string_view("\n"), std::string_view("\r\n")}, "a"},
        {{std::string_view("  "), std::string_view("  ")}, "  \r\n  "},
        {{std::string_view("\r\n")}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ComposePassOutput(c.rendered), c.out);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

TEST_F(DeliveryTest, ServerTextIsShownInTheBbsCodePage) {
    g.extra.network.codePage = CodePage::CP437;
    OpenSession(1);
    // "café ─ 😀" in UTF-8, split inside the "é" and inside the emoji.
    const std::string line = ":bob PRIVMSG #c :caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80\r\n";
    sockets.Arrive(1, line.substr(0, 21));
    sockets.Arrive(1, line.substr(21, 9));
    sockets.Arrive(1, line.substr(30));
    DoorKeepsUp(kReadIntervalMs);
    EXPECT_EQ(door, Msg("bob", "caf\x82 \xc4 ?") + CRLF + C('0'));
    // A line that is not UTF-8 is read as CP1252.
    door.clear();
    sockets.Arrive(1, ":bob PRIVMSG #c :na\xefve\r\n");
    DoorKeepsUp(kReadIntervalMs);
    EXPECT_EQ(door, Msg("bob", "na\x8bve") + CRLF + C('0'));
}

TEST_F(DeliveryTest, LinesOutAreConvertedAndCutWholeCharacters) {
    g.extra.network.codePage = CodePage::CP437;
    OpenSession(1);
    SendToServer(g, 1, ParseMessage("PRIVMSG #c :caf\x82 \xc4\xc4"));
    EXPECT_EQ(sockets.socks[1].sent, "PRIVMSG #c :caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80\r\n");
    // 508 bytes of ASCII and a character of two bytes: the cut at 510 keeps it whole or leaves it out.
    sockets.socks[1].sent.clear();
    SendToServer(g, 1, MakeMessage(std::string(509, 'a') + "\x82"));
    EXPECT_EQ(sockets.socks[1].sent, std::string(509, 'a') + "\r\n");
}

}  // namespace
}  // namespace kx
