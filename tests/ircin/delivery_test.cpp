// Data arrival and delivery runs paced by the door, with the fake clock and
// sockets and a real output file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ircin/delivery.h"
#include "ircin/inbound.h"
#include "ircin_fixture.h"

namespace kx {
namespace {

using test::C;

// Feeds server bytes to a node through fake sockets and checks the text the door reads, the
// replies sent or queued for the server, and the state the session is left in. An arrival on an
// open session goes into its receive buffer, and a run takes it out in chunks, cuts and renders
// the lines and writes them as the door makes room. While a run waits it calls pump.onYield, where
// the tests let the door read, let more data arrive, move the clock or close the session. Arrive
// returns after the run it started has ended, so hooks must be set before it, and a last
// DoorConsume collects what is still unread.
const std::string CRLF = "\r\n";

class DeliveryTest : public test::InboundFixture {
protected:
    std::string door;  // everything the door has shown for node 1

    // The door takes its output every `every`-th time events run.
    void DoorReadsEvery(int every, int16_t node = 1) {
        // The hook replaces any earlier one, so a test that needs door reads and other events
        // together must do both in its own lambda.
        pump.onYield = [this, every, node] {
            if (pump.yields % every == 0) door += DoorConsume(node);
        };
    }
};

TEST_F(DeliveryTest, RendersLinesAndEndsTheRun) {
    OpenSession(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :hi\r\n:irc 366 carol #c :End of NAMES list\r\nPING :tok\r\n");
    // The arrival ends in CR LF, so cutting it leaves an empty last piece, which renders as a bare
    // C('0'). The 366 and the PING add nothing to the output, so that code follows straight after
    // the first line.
    EXPECT_EQ(DoorConsume(1), C('1') + "bob " + C('2') + ": " + C('5') + "hi" + CRLF + C('0'));
    EXPECT_EQ(sockets.socks[1].sent, "PONG tok\r\n");
    const Session& s = g.sessions[1];
    EXPECT_EQ(s.state, SessionState::Open);
    EXPECT_EQ(s.receiveBuffer, "");
    // receivePos counts from 1, so 1 with an empty buffer means that nothing is waiting.
    EXPECT_EQ(s.receivePos, 1);
    EXPECT_FALSE(std::filesystem::exists(ExchangeFile(g, 1, 'D')));  // no FLUSH
}

TEST_F(DeliveryTest, NothingIsReadWithoutSessionOrDuringShutDown) {
    ResetOutputFile(g, 1);
    sockets.Arrive(1, ":bob PRIVMSG #c :hi\r\n");  // Idle: read and dropped
    EXPECT_EQ(sockets.socks[1].incoming, "");
    EXPECT_EQ(g.sessions[1].receiveBuffer, "");

    OpenSession(1);
    g.runState = RunState::ShuttingDown;
    sockets.Arrive(1, ":bob PRIVMSG #c :hi\r\n");  // not even read
    EXPECT_EQ(sockets.socks[1].incoming, ":bob PRIVMSG #c :hi\r\n");
    EXPECT_EQ(g.sessions[1].receiveBuffer, "");
    EXPECT_EQ(WriteOffset(1), 0);

    // There is no expectation here: the call only has to return without touching the session table
    // out of range.
    DataArrival(g, 77);  // a node outside the table
}

TEST_F(DeliveryTest, BlankTextStartsNoRun) {
    OpenSession(1);
    // Spaces alone are kept without starting a run, so they become the front of the next arrival.
    // They make three empty fields there, "001" is no longer where a command is looked for, and
    // the line gets the rendering of lines without a handler.
    sockets.Arrive(1, "   ");
    EXPECT_EQ(g.sessions[1].receiveBuffer, "   ");
    EXPECT_EQ(pump.yields, 0);
    sockets.Arrive(1, ":irc 001 carol :Welcome\r\n");
    // "   :irc 001 carol :Welcome" has its command in field 4.
    EXPECT_EQ(DoorConsume(1), C('0') + "irc 001 carol :Welcome" + CRLF + C('0'));
}

TEST_F(DeliveryTest, RemovedLinesAndASingleBlankLineWriteNothing) {
    OpenSession(1);
    // Neither arrival ends in CR LF: the empty piece after it would render as C('0') and move the
    // write offset. The 353 without names gives one blank line, which is dropped because no other
    // line is left beside it.
    sockets.Arrive(1, ":irc 366 carol #c :End\r\n:irc 321 carol x");
    sockets.Arrive(1, ":irc 353 carol = #c :\r\n:irc 333 carol #c bob 1");
    EXPECT_EQ(WriteOffset(1), 0);
    EXPECT_EQ(g.sessions[1].state, SessionState::Open);
}

TEST_F(DeliveryTest, LongTextIsDeliveredInOrderInChunksPacedByTheDoor) {
    OpenSession(1);
    DoorReadsEvery(7);
    // 32-byte lines: every chunk of 4096 ends exactly after a line.
    std::string input;
    std::vector<std::string> rendered;
    for (int i = 0; i < 300; ++i) {
        char msg[32];
        std::snprintf(msg, sizeof msg, "line %04d abc", i);
        input += std::string(":bob PRIVMSG #c :") + msg + CRLF;
        rendered.push_back(C('1') + "bob " + C('2') + ": " + C('5') + msg);
    }
    ASSERT_EQ(input.size(), 300u * 32u);
    std::string expected;
    for (size_t i = 0; i < rendered.size(); ++i) {
        expected += rendered[i] + CRLF;
        if ((i + 1) % 128 == 0 || i + 1 == rendered.size()) expected += C('0');  // chunk end
    }
    sockets.Arrive(1, input);
    door += DoorConsume(1);
    EXPECT_EQ(door, expected);
    EXPECT_EQ(g.sessions[1].state, SessionState::Open);
    // Fifteen seconds is how long a run holds out against a stalled door before it drops its text,
    // so a door that keeps reading must finish sooner.
    EXPECT_LT(clock.now - 1143993809, 15);
}

TEST_F(DeliveryTest, PartialLineIsNotHeldBack) {
    OpenSession(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :hel");
    // No CR LF means no empty last piece, so neither a line end nor a closing C('0') follows
    // "hel".
    EXPECT_EQ(DoorConsume(1), C('1') + "bob " + C('2') + ": " + C('5') + "hel");
    sockets.Arrive(1, "lo there\r\n");
    // The rest of the line is rendered as a line of its own. "lo there" has no handler and too few
    // fields to show any text, so it gives only C('0'), then come the CR LF and the C('0') of the
    // empty last piece.
    EXPECT_EQ(DoorConsume(1), C('0') + CRLF + C('0'));
}

TEST_F(DeliveryTest, StalledDoorHoldsTheRunFifteenSecondsWithoutSpinning) {
    OpenSession(1);
    DoorStalls(1);
    sockets.Arrive(1, ":bob PRIVMSG #c :never shown\r\n");
    EXPECT_EQ(clock.now - 1143993809, 15);
    EXPECT_EQ(WriteOffset(1), 0);  // nothing written
    EXPECT_EQ(g.sessions[1].state, SessionState::Open);
    EXPECT_EQ(g.sessions[1].receiveBuffer, "");  // dropped
    // Every turn of the wait slept instead of spinning.
    EXPECT_EQ(pump.waitedMs, 15000);
    EXPECT_EQ(pump.yields, 15000 / kDoorWaitMs);
    EXPECT_FALSE(std::filesystem::exists(ExchangeFile(g, 1, 'D')));
}

TEST_F(DeliveryTest, RunLongerThanThirtySecondsQueuesFlush) {
    // The limit is strict: a run of exactly 30 seconds queues nothing, one of 31 queues FLUSH.
    for (int held : {30, 31}) {
        OpenSession(1);
        QueueServerLine(g, 1, "");
        DoorStalls(1);
        bool once = true;
        pump.onYield = [&] {
            // The clock jumps on the first yield only, since a jump on a later one would lengthen
            // the run and blur the boundary between 30 and 31.
            if (once) clock.Advance(held);  // an event handler that takes long
            once = false;
        };
        sockets.Arrive(1, ":bob PRIVMSG #c :x\r\n");
        EXPECT_EQ(CommandFile(1), held > 30 ? "FLUSH\r\n" : "") << held;
        EXPECT_EQ(g.sessions[1].state, SessionState::Open);
    }
}

TEST_F(DeliveryTest, NestedArrivalForTheSameNodeJoinsTheRunningRun) {
    OpenSession(1);
    bool sent = false;
    int runs = 0;
    pump.onYield = [&] {
        if (!sent) {
            // Set before Arrive, so that the hook cannot send the line a second time if it is
            // entered again.
            sent = true;
            // Arrives while the run waits for the door; only appended.
            sockets.Arrive(1, ":bob PRIVMSG #c :second\r\n");
            // Delivering is still set after the nested Arrive returns, which shows that the outer
            // run was neither ended nor replaced by it.
            EXPECT_EQ(g.sessions[1].state, SessionState::Delivering);
            ++runs;
        }
        if (pump.yields % 3 == 0) door += DoorConsume(1);
    };
    sockets.Arrive(1, ":bob PRIVMSG #c :first\r\n");
    door += DoorConsume(1);
    EXPECT_EQ(runs, 1);
    // The second message comes after the first one's closing C('0'): it is taken as a new chunk
    // and not merged into text already rendered.
    EXPECT_EQ(door, C('1') + "bob " + C('2') + ": " + C('5') + "first" + CRLF + C('0') +
                        C('1') + "bob " + C('2') + ": " + C('5') + "second" + CRLF + C('0'));
}

TEST_F(DeliveryTest, DataWaitingWithoutItsOwnEventIsTakenToo) {
    // A socket layer that raises no second event while the first is handled:
    // the bytes just wait in the socket.
    OpenSession(1);
    int turn = 0;
    pump.onYield = [&] {
        ++turn;
        // The bytes go straight into the socket without Arrive, so the run itself has to look
        // there again before it ends.
        if (turn == 1) sockets.socks[1].incoming += ":bob PRIVMSG #c :during\r\n";
        door += DoorConsume(1);
    };
    sockets.Arrive(1, ":bob PRIVMSG #c :first\r\n");
    door += DoorConsume(1);
    const std::string m = C('1') + "bob " + C('2') + ": " + C('5');
    EXPECT_EQ(door, m + "first" + CRLF + C('0') + m + "during" + CRLF + C('0'));
    EXPECT_EQ(sockets.socks[1].incoming, "");
}

TEST_F(DeliveryTest, NestedArrivalForAnotherNodeRunsItsOwnRunFirst) {
    OpenSession(1);
    OpenSession(2);
    std::vector<std::string> order;
    bool sent = false;
    pump.onYield = [&] {
        if (!sent) {
            // Set first because node 2's run may yield into this same hook, which would otherwise
            // start another arrival for node 2.
            sent = true;
            sockets.Arrive(2, ":dan PRIVMSG #c :for two\r\n");
            order.push_back("node 2 done, state " + std::to_string(int(g.sessions[2].state)));
        }
        door += DoorConsume(1);
    };
    sockets.Arrive(1, ":bob PRIVMSG #c :for one\r\n");
    order.push_back("node 1 done");
    // The 1 is the session state cast to int, so reordering the SessionState values breaks this
    // expectation. Node 2's entry comes first because its whole run happens inside a yield of node
    // 1's run.
    EXPECT_EQ(order, (std::vector<std::string>{"node 2 done, state 1", "node 1 done"}));
    EXPECT_EQ(DoorConsume(2), C('1') + "dan " + C('2') + ": " + C('5') + "for two" + CRLF + C('0'));
    door += DoorConsume(1);
    EXPECT_EQ(door, C('1') + "bob " + C('2') + ": " + C('5') + "for one" + CRLF + C('0'));
}

TEST_F(DeliveryTest, SessionClosedDuringTheRunStaysClosed) {
    OpenSession(1);
    // The stalled door keeps the run waiting, so that it reaches the third yield, where the
    // session is closed.
    DoorStalls(1);
    pump.onYield = [&] {
        if (pump.yields == 3) {
            g.sessions[1].Reset();  // the session poll closes it
            sockets.socks[1].incoming += ":bob PRIVMSG #c :late\r\n";
        }
    };
    sockets.Arrive(1, ":bob PRIVMSG #c :\x01VERSION\x01\r\n:bob PRIVMSG #c :x\r\n");
    EXPECT_EQ(g.sessions[1].state, SessionState::Idle);
    EXPECT_EQ(g.sessions[1].receiveBuffer, "");  // a closed session keeps nothing
    EXPECT_LT(pump.yields, 10);  // the run ended at once
    // A closed session must leave nothing queued, neither an answer to the VERSION request nor a
    // FLUSH.
    EXPECT_FALSE(std::filesystem::exists(ExchangeFile(g, 1, 'D')));
}

TEST_F(DeliveryTest, SessionClosedWhileLinesRenderStopsThePass) {
    OpenSession(1);
    pump.onYield = [&] {
        if (pump.yields == 1) g.sessions[1].Reset();
    };
    // The close happens after the first line; the CTCP request behind it is
    // neither rendered nor answered.
    sockets.Arrive(1, ":bob PRIVMSG #c :x\r\n:bob PRIVMSG #c :\x01VERSION\x01\r\n");
    EXPECT_EQ(g.sessions[1].state, SessionState::Idle);
    EXPECT_FALSE(std::filesystem::exists(ExchangeFile(g, 1, 'D')));
}

TEST_F(DeliveryTest, RenderedOutputLargerThanTheRingIsWrittenInPieces) {
    OpenSession(1);
    DoorReadsEvery(2);
    // Short JOIN lines grow when rendered: 4096 received characters give far
    // more than the ring holds.
    std::string input;
    std::string expected;
    int i = 0;
    // Stopping short of kChunkLimit keeps the input in one chunk, so only one C('0') is expected
    // at the end. Each 16-byte line grows to 29 bytes, counting the colour code as two.
    while (input.size() + 20 <= kChunkLimit) {
        char nick[16];
        std::snprintf(nick, sizeof nick, "n%04d", i++);
        input += std::string(":") + nick + " JOIN #c" + CRLF;  // 16 bytes
        expected += C('A') + "*** " + nick + " has entered #c." + CRLF;
    }
    expected += C('0');
    sockets.Arrive(1, input);
    door += DoorConsume(1);
    ASSERT_GT(expected.size(), 5000u);
    EXPECT_EQ(door, expected);
}

TEST_F(DeliveryTest, MissingOutputFileIsWaitedForThenDropped) {
    OpenSession(1);
    std::filesystem::remove(ExchangeFile(g, 1, 'A'));
    sockets.Arrive(1, ":bob PRIVMSG #c :x\r\n");
    EXPECT_EQ(g.sessions[1].state, SessionState::Open);
    // Without the file the text is lost, but the session stays open and keeps no backlog.
    EXPECT_EQ(g.sessions[1].receiveBuffer, "");
}

// ---- bad input from the server ---------------------------------------------

// What the door shows for one arrival, and the reply queued for the server.
TEST_F(DeliveryTest, ArrivalsAreShownExactly) {
    using namespace std::string_literals;
    const std::string m = C('1') + "bob " + C('2') + ": " + C('5');
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // A 100 KB line: the first chunk holds the message start with 4079 x,
    // wrapped after the sender's ": " (the last space), then 78 x a line; the
    // 24 chunks of x after it and the last piece render as lines without a
    // handler.
    std::string hundredKb = C('1') + "bob " + C('2') + ": " + CRLF + C('5');
    for (int i = 0; i < 52; ++i) hundredKb += std::string(78, 'x') + CRLF;
    // The whole line is 102419 bytes, which is 25 chunks of 4096 and 19 bytes more. The first
    // chunk's 4079 x fill 52 rows of 78 and leave 23. The other 24 chunks and the last 17 x give
    // one C('0') each, 25 in all, and the final CR LF adds the last one.
    hundredKb += std::string(23, 'x') + repeat(C('0'), 25) + CRLF + C('0');
    const std::string errmsg = "NOTICE b :\x01" "ERRMSG   :Query is unknown\x01" + CRLF;
    // Each arrival that ends in CR LF shows a closing C('0') for its empty last piece, and the
    // others do not. The 50000 y make 13 chunks without a handler, hence 13 codes. In the row with
    // bytes above 127 the first byte is dropped as if it were the prefix colon, so the sender
    // shows as the two bytes after it.
    const struct {
        const char* what;
        std::string in, shown, queued;
    } cases[] = {
        {"names reply with no names leaves an empty line",
         ":bob!u@h JOIN #c\r\n:irc 353 carol = #c :\r\n:bob PRIVMSG #c :hi",
         C('A') + "*** bob has entered #c." + CRLF + CRLF + m + "hi", ""},
        {"NUL bytes", ":bob PRIVMSG #c :a\0b\0\r\n\0\0"s, m + "ab" + CRLF + C('0'), ""},
        {"100 KB line", ":bob PRIVMSG #c :" + std::string(100 * 1024, 'x') + CRLF, hundredKb, ""},
        {"no CR LF at all", std::string(50000, 'y'), repeat(C('0'), 13), ""},
        {"only spaces", std::string(3000, ' ') + CRLF + std::string(10, ' ') + CRLF,
         C('0') + CRLF + C('0') + CRLF + C('0'), ""},
        {"only prefixes", ":only.a.prefix\r\n:\r\n:a!b@c\r\n \r\n\r\n",
         C('0') + repeat(CRLF + C('0'), 5), ""},
        {"bytes above 127", "\x80\xff\xfe PRIVMSG \xe9 :\xe9t\xe9\r\n",
         C('1') + "\xff\xfe " + C('2') + ": " + C('5') + "\xe9t\xe9" + CRLF + C('0'), ""},
        {"codes at the very end", ":bob PRIVMSG #c :end\x03\r\n:bob PRIVMSG #c :end\x03" "1,\r\n:x NOTICE y :z\x04",
         m + "end" + CRLF + m + "end" + CRLF + C('U') + "z", ""},
        {"empty CTCP requests", "\x01\x01\x01 PRIVMSG #c :\x01\x01\x01\r\n:b PRIVMSG #c :\x01 \x01\r\n", C('0'),
         errmsg},
    };
    for (const auto& c : cases) {
        OpenSession(1);
        QueueServerLine(g, 1, "");
        door.clear();
        // The door reads on each yield, so output larger than the ring can pass through without
        // running into the stall limit.
        DoorReadsEvery(1);
        sockets.Arrive(1, c.in);
        door += DoorConsume(1);
        EXPECT_EQ(door, c.shown) << c.what;
        EXPECT_EQ(CommandFile(1), c.queued) << c.what;
        EXPECT_EQ(g.sessions[1].state, SessionState::Open) << c.what;
        EXPECT_EQ(g.sessions[1].receiveBuffer, "") << c.what;
    }
}

TEST_F(DeliveryTest, NamesReplyOfThousandsOfEntries) {
    OpenSession(1);
    DoorReadsEvery(1);
    std::string names;
    // Every third entry is an operator, giving 1000 ops and 2000 users. The names take 17890
    // bytes, so the reply spans five chunks, and no 366 follows it.
    for (int i = 0; i < 3000; ++i) names += (i % 3 == 0 ? "@u" : "v") + std::to_string(i) + " ";
    sockets.Arrive(1, ":irc 353 carol = #big :" + names + CRLF);
    door += DoorConsume(1);
    EXPECT_NE(door.find("Ops: "), std::string::npos);
    EXPECT_NE(door.find("Users: "), std::string::npos);
    EXPECT_EQ(g.sessions[1].state, SessionState::Open);
}

TEST_F(DeliveryTest, FloodOfMegabytesIsDeliveredOrDroppedInBoundedTime) {
    OpenSession(1);
    DoorReadsEvery(20);
    // The literal is split after \x03 because the hex escape would otherwise take in the "4f" that
    // follows.
    std::string line = ":bob!u@h PRIVMSG #c :\x03" "4flood\x02 text " + std::string(60, 'z') + CRLF;
    std::string flood;
    while (flood.size() < (4u << 20)) flood += line;
    sockets.Arrive(1, flood);
    EXPECT_EQ(g.sessions[1].state, SessionState::Open);
    // Whatever the receive limit or the door's pace kept from being shown is discarded, not left
    // for a later run.
    EXPECT_EQ(g.sessions[1].receiveBuffer, "");
    EXPECT_LE(clock.now - 1143993809, 15);
}

TEST(DeliveryPieces, CutAndCompose) {
    // Only the pair CR LF ends a line, a lone CR or LF stays inside it. Text ending in the pair
    // gives an empty last piece, and empty text gives one empty piece.
    EXPECT_EQ(CutLines("a\r\nb\rc\n\r\n"), (std::vector<std::string_view>{"a", "b\rc\n", ""}));
    EXPECT_EQ(CutLines(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(ComposePassOutput({kRemoveMark, "  "}), "");
    EXPECT_EQ(ComposePassOutput({kRemoveMark}), "");
    EXPECT_EQ(ComposePassOutput({"a", kRemoveMark, ""}), "a");
    // A bare LF inside a rendered line is written as CR LF.
    EXPECT_EQ(ComposePassOutput({"a\r\nb", "c\nd"}), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(ComposePassOutput({"", ""}), "");  // CR LF CR LF loses both pairs
    EXPECT_EQ(ComposePassOutput({" ", ""}), " ");
}

TEST(DeliveryPieces, ReceiveBufferIsCapped) {
    Session s;
    s.state = SessionState::Open;
    AppendReceived(s, std::string(kReceiveLimit - 2, 'a'));
    AppendReceived(s, "bcd");
    EXPECT_EQ(s.receiveBuffer.size(), kReceiveLimit);
    // Two bytes of room were left for three, so "b" and "c" are kept and the newest byte "d" is
    // lost.
    EXPECT_EQ(s.receiveBuffer.substr(s.receiveBuffer.size() - 2), "bc");
    // One past the last byte, counted from 1, means that all has been taken. The next append then
    // discards the old text and starts again at position 1, so a full buffer does not block new
    // data.
    s.receivePos = static_cast<int32_t>(kReceiveLimit) + 1;  // all of it taken
    AppendReceived(s, "e");
    EXPECT_EQ(s.receiveBuffer.size(), 1u);
    EXPECT_EQ(s.receivePos, 1);
}

}  // namespace
}  // namespace kx
