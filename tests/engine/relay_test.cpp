// The caller's input relay: command-file line -> bytes sent, echo, log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/delivery.h"
#include "engine/outbound.h"
#include "engine/startup.h"
#include "engine_fixture.h"

namespace kx::test {
namespace {

// One row of the relay table. The door leaves commandFile in the node's D file, and a single poll
// must then produce exactly the other three fields. The fields are compared whole, so sent carries
// its CR LF and echo its colour code.
struct RelayCase {
    const char* name;
    std::string commandFile;
    std::string sent;
    std::string echo;    // text the caller sees (after the greeting)
    // Without the time and node number, which the test puts in front; secrets are masked and
    // control bytes escaped here, although sent still carries them as typed.
    std::string logged;  // "" = nothing logged
};

// Gives each row a session of its own on node 1, with the greeting and the opening's activity
// lines set aside so that only the effect of the row's own line is measured.
class RelayTest : public EngineTest, public ::testing::WithParamInterface<RelayCase> {
protected:
    // The ring's write offset once the greeting is in it; what the caller sees because of the row
    // starts here.
    size_t greetingEnd = 0;
    void SetUp() override {
        EngineTest::SetUp();
        // The nickname matters: the action rows expect the echo "* Joe waves".
        OpenSession(1, "Joe");
        greetingEnd = static_cast<size_t>(ReadDoorOffsets(g, 1).writeOffset);
        // Opening a session reports activity of its own, which would break the check below for
        // exactly one entry, or none.
        rep.activity.clear();
    }
    // Returns what was written to the output file after the greeting. The file starts with two
    // 16-bit offsets, write then read, so ring offset n lies at byte 4 + n. This holds only while
    // the write offset has not wrapped round to the start of the ring, which the short echoes here
    // do not cause.
    std::string Echo() {
        const int16_t w = ReadDoorOffsets(g, 1).writeOffset;
        return Read(1, 'A').substr(4 + greetingEnd, w - greetingEnd);
    }
};

TEST_P(RelayTest, SendsEchoesAndLogs) {
    const RelayCase& c = GetParam();
    Write(1, 'D', c.commandFile);
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, c.sent);
    EXPECT_EQ(Echo(), c.echo);
    if (c.logged.empty()) {
        // The text after << is evaluated only when the check fails, that is when there is an
        // entry, so front() is not called on an empty list.
        EXPECT_TRUE(rep.activity.empty()) << rep.activity.front();
    } else {
        ASSERT_EQ(rep.activity.size(), 1u);
        // The same line goes to two places with different lead-ins: the activity window gets the
        // time and node, the event log is searched for two blanks and the node. Counting 1 in the
        // log also catches a line written twice.
        EXPECT_EQ(rep.activity[0], "16:03:29 : [1] " + c.logged);
        EXPECT_EQ(CountInLog("  [1] " + c.logged + "\r\n"), 1);
    }
    // The file is emptied whatever the line was, even when a second line stood behind the first:
    // that one is dropped, not kept for the next poll.
    EXPECT_EQ(Read(1, 'D'), "");
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
}

// The literal is in two parts because a hex escape takes every hex digit that follows:
// "\x01ACTION" would read the A and C as part of the number. The 0x01 bytes at both ends are the
// CTCP frame.
const std::string kAction = "\x01" "ACTION waves\x01";

// A leading "+" sends the rest as a raw line, also inside a message; "+ME" becomes a CTCP action
// and is echoed, and "++" stands for one plus sign. Ordinary messages are not logged, other
// commands are. The NUL row gives its length, 8 + 1 + 4 + 2 = 15, because a plain literal would
// end at the NUL. A message too long for one line is split, 401 + 199 = 600, but any other command
// is cut: 510 less the 6 bytes of "NAMES " leaves 504, while the log keeps all 600.
INSTANTIATE_TEST_SUITE_P(
    Forms, RelayTest,
    ::testing::Values(
        RelayCase{"RawJoin", "+JOIN #help\r\n", "JOIN #help\r\n", "", "JOIN #help"},
        RelayCase{"Action", "PRIVMSG #chat :+ME waves\r\n", "PRIVMSG #chat :" + kAction + "\r\n",
                  "\x03U* Joe waves\r\n", ""},
        RelayCase{"RawInMessage", "PRIVMSG #chat :+names #chat\r\n", "names #chat\r\n", "", "names #chat"},
        RelayCase{"RawQuitInMessageIsNotSpecial", "PRIVMSG #chat :+QUIT :later\r\n", "QUIT :later\r\n", "",
                  "QUIT :later"},
        RelayCase{"Message", "PRIVMSG #chat :hello\r\n", "PRIVMSG #chat :hello\r\n", "", ""},
        RelayCase{"DoubledCommandCharacterSaysOne", "PRIVMSG #chat :++1 I agree\r\n", "PRIVMSG #chat :+1 I agree\r\n",
                  "", ""},
        RelayCase{"DoubledCommandCharacterAlone", "PRIVMSG #chat :++\r\n", "PRIVMSG #chat :+\r\n", "", ""},
        RelayCase{"ColourAction", "PRIVMSG #chat :\x03" "Aaction waves\r\n", "PRIVMSG #chat :" + kAction + "\r\n",
                  "", ""},
        RelayCase{"JoinWithoutChannel", "JOIN\r\n", "JOIN\r\n", "", "JOIN"},
        // Commands are the message's command, not a prefix of the line.
        RelayCase{"CommandThatStartsLikeQuit", "QUITTING now\r\n", "QUITTING now\r\n", "", "QUITTING now"},
        RelayCase{"CommandThatStartsLikePrivmsg", "PRIVMSGX #chat :+ME waves\r\n", "PRIVMSGX #chat :+ME waves\r\n", "",
                  "PRIVMSGX #chat :+ME waves"},
        RelayCase{"LowerCaseAction", "privmsg #chat :+me waves\r\n", "privmsg #chat :" + kAction + "\r\n",
                  "\x03U* Joe waves\r\n", ""},
        RelayCase{"PrefixedMessage", ":Joe PRIVMSG #chat :+ME waves\r\n", ":Joe PRIVMSG #chat :" + kAction + "\r\n",
                  "\x03U* Joe waves\r\n", ""},
        RelayCase{"TwoLinesOnlyFirst", "NAMES #a\r\nNAMES #b\r\n", "NAMES #a\r\n", "", "NAMES #a"},
        RelayCase{"LoneLineFeedEndsTheLine", "NAMES #a\nQUIT\n", "NAMES #a\r\n", "", "NAMES #a"},
        RelayCase{"NulEndsTheLine", std::string("NAMES #a\0QUIT\r\n", 15), "NAMES #a\r\n", "", "NAMES #a"},
        // Room for the text: 510 bytes less ":" + a nickname of 9 + "!" + a
        // user@host of 85 + " " and "PRIVMSG #c :": 401 bytes.
        RelayCase{"OverlongMessageIsSplit", "PRIVMSG #c :" + std::string(600, 'x') + "\r\n",
                  "PRIVMSG #c :" + std::string(401, 'x') + "\r\nPRIVMSG #c :" + std::string(199, 'x') + "\r\n", "",
                  ""},
        RelayCase{"OverlongOtherLineIsCut", "+NAMES " + std::string(600, 'x') + "\r\n",
                  "NAMES " + std::string(504, 'x') + "\r\n", "", "NAMES " + std::string(600, 'x')},
        RelayCase{"CommandCharacterKeepsTrailingSpaces", "+PRIVMSG #c :hi  \r\n", "PRIVMSG #c :hi  \r\n", "",
                  ""},
        RelayCase{"SpacesBeforeTheCommandCharacter", "  +NAMES #a\r\n", "NAMES #a\r\n", "", "NAMES #a"},
        RelayCase{"PasswordMasked", "+PASS hunter2\r\n", "PASS hunter2\r\n", "", "PASS ****"},
        RelayCase{"OperMasked", "OPER admin hunter2\r\n", "OPER admin hunter2\r\n", "", "OPER admin ****"},
        RelayCase{"IdentifyMasked", "NICKSERV IDENTIFY hunter2\r\n", "NICKSERV IDENTIFY hunter2\r\n", "",
                  "NICKSERV IDENTIFY ****"},
        RelayCase{"RawIdentifyMasked", "PRIVMSG #c :+NS identify Joe hunter2\r\n", "NS identify Joe hunter2\r\n",
                  "", "NS identify ****"},
        // The log and the activity window never show a secret, nor obey a
        // terminal sequence the caller typed.
        RelayCase{"PrefixedMessageNotLogged", ":Joe PRIVMSG NickServ :IDENTIFY hunter2\r\n",
                  ":Joe PRIVMSG NickServ :IDENTIFY hunter2\r\n", "", ""},
        RelayCase{"PrefixedIdentifyMasked", ":Joe NS IDENTIFY hunter2\r\n", ":Joe NS IDENTIFY hunter2\r\n", "",
                  ":Joe NS IDENTIFY ****"},
        // (Servers split at spaces only: the command word is all of it.)
        RelayCase{"TabbedPassMasked", "PASS\thunter2\r\n", "PASS\thunter2\r\n", "", "PASS\\x09****"},
        RelayCase{"TargetListMasked", "NOTICE NickServ,#t :IDENTIFY hunter2\r\n",
                  "NOTICE NickServ,#t :IDENTIFY hunter2\r\n", "", "NOTICE NickServ,#t :IDENTIFY ****"},
        RelayCase{"TerminalSequenceEscaped", "JOIN #a \x1B]0;PWNED\x07\x1B[2J\r\n", "JOIN #a \x1B]0;PWNED\x07\x1B[2J\r\n", "",
                  "JOIN #a \\x1B]0;PWNED\\x07\\x1B[2J"}),
    [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

using Relay = EngineTest;

// A channel prefix with no name after it is swallowed: the file is emptied but nothing goes out,
// in either letter case and with extra blanks. A JOIN with no argument at all is different and is
// sent, as the JoinWithoutChannel row shows. The sent text is not cleared between the lines, so
// each check also covers the lines before it.
TEST_F(Relay, BarePrefixJoinSendsNothing) {
    OpenSession(1);
    for (const char* line : {"JOIN #\r\n", "JOIN &\r\n", "join  +  \r\n", "JOIN !\r\n"}) {
        Write(1, 'D', line);
        InputPoll(g);
        EXPECT_EQ(socks.socks[1].sent, "") << line;
        EXPECT_EQ(Read(1, 'D'), "");
    }
}

// With nothing queued ahead of it the QUIT leaves during the same poll, so the node goes from Open
// through Quitting to Idle without the clock moving. Closing removes the command file and leaves
// the request file empty.
TEST_F(Relay, QuitIsLoggedSentAndClosesAtOnce) {
    OpenSession(1);
    Write(1, 'D', "QUIT :bye\r\n");
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "QUIT :bye\r\n");
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_FALSE(Exists(1, 'D'));
    EXPECT_EQ(Read(1, 'B'), "");
    // The first two entries were there before the QUIT was read; the line itself must be reported
    // before the closing. ASSERT stops the test here, since the indexes below need all four.
    ASSERT_EQ(rep.activity.size(), 4u);
    EXPECT_EQ(rep.activity[2], "16:03:29 : [1] QUIT :bye");
    EXPECT_EQ(rep.activity[3], "16:03:29 : [1] Closing connection.");
    EXPECT_EQ(g.activeConnections, 0);
}

// Paced lines, then QUIT: the lines go out, then the QUIT with its reason,
// then the close; nothing is cut off after a fixed two seconds.
TEST_F(Relay, QuitWaitsForThePacedLinesBeforeIt) {
    OpenSession(1);
    // One poll per line, because a poll takes only the first line of the file and drops the rest.
    for (int i = 1; i <= 10; ++i) {
        Write(1, 'D', "PRIVMSG #c :line " + std::to_string(i) + "\r\n");
        InputPoll(g);
    }
    Write(1, 'D', "QUIT :bye after flood\r\n");
    InputPoll(g);
    std::string expected;
    for (int i = 1; i <= 10; ++i) expected += "PRIVMSG #c :line " + std::to_string(i) + "\r\n";
    expected += "QUIT :bye after flood\r\n";
    int waitedMs = 0;
    // The limit is a minute of the fake clock, so a session that never closes fails the checks
    // below instead of hanging the test.
    while (g.sessions[1].State() != SessionState::Idle && waitedMs < 60000) {
        clock.AdvanceMs(100);
        waitedMs += 100;
        AdvanceDueNodes(g);
        InputPoll(g);
    }
    EXPECT_EQ(socks.socks[1].sent, expected);
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
    EXPECT_GT(waitedMs, 2000);    // longer than the old fixed wait
    // Ten messages and the QUIT make 11 lines; with 3 sent at once, 8 remain at one a second, so
    // about 8000 ms at most. The bound leaves room for the 100 ms steps.
    EXPECT_LE(waitedMs, 9000);    // the queue's own time: 3 lines at once, then one a second
}

// A file with no bytes and no file at all both mean that the caller typed nothing; neither ends
// the session.
TEST_F(Relay, EmptyOrVanishedCommandFileSendsNothing) {
    OpenSession(1);
    InputPoll(g);  // the empty command file of a fresh session
    Remove(1, 'D');
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "");
    EXPECT_EQ(g.sessions[1].State(), SessionState::Open);
}

// Servers drop lines sent before their welcome ("451 You have not
// registered"): the caller's lines wait for it, in order; a QUIT does not.
TEST_F(Relay, LinesBeforeTheWelcomeWaitForIt) {
    // Connects the fake socket to the inbound code, so that the 001 line given to Arrive below is
    // really processed and can release the held lines.
    socks.onDataArrival = [this](int node) { DataArrival(g, node); };
    // The last argument leaves the session without its welcome, in the phase where lines are held.
    OpenSession(1, "Joe", false);
    g.sessions[1].pacer.Configure(0, 1000);  // pacing has tests of its own
    for (const char* line : {"+JOIN #race", "PRIVMSG #race :first", "+NAMES #race"}) {
        Write(1, 'D', std::string(line) + "\r\n");
        InputPoll(g);
        EXPECT_EQ(Read(1, 'D'), "") << line;  // taken: the door may hand over the next one
    }
    EXPECT_EQ(socks.socks[1].sent, "");
    socks.Arrive(1, ":irc 001 Joe :Welcome\r\n");
    // The held lines leave while the welcome is being handled, without another poll. They were
    // stored in the form to be sent, so the leading "+" is gone.
    EXPECT_EQ(socks.socks[1].sent, "JOIN #race\r\nPRIVMSG #race :first\r\nNAMES #race\r\n");
    // Once the session is open a line goes straight out, behind the released ones; the sent text
    // still holds everything so far, so the order is checked too.
    Write(1, 'D', "NAMES #later\r\n");
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "JOIN #race\r\nPRIVMSG #race :first\r\nNAMES #race\r\nNAMES #later\r\n");
}

TEST_F(Relay, HeldLinesAreBoundedAndTheRestWaitsInTheFile) {
    OpenSession(1, "Joe", false);
    // Told by the folder's watch; the poll pass after the welcome is one that
    // looks only at the nodes a look left something to.
    SetFolderWatched(g, true);
    InputPoll(g);
    // Fills the list exactly to its limit. Each line is announced as the folder's watch would do
    // it, and must be taken before the next one overwrites the file.
    for (size_t i = 0; i < kMaxHeldLines; ++i) {
        Write(1, 'D', "PRIVMSG #c :" + std::to_string(i) + "\r\n");
        NodeFilesChanged(g, 1, 'D');
    }
    EXPECT_EQ(g.sessions[1].heldLines.size(), kMaxHeldLines);
    Write(1, 'D', "PRIVMSG #c :one too many\r\n");
    NodeFilesChanged(g, 1, 'D');
    EXPECT_EQ(Read(1, 'D'), "PRIVMSG #c :one too many\r\n");  // not lost: read after the welcome
    EXPECT_EQ(g.sessions[1].heldLines.size(), kMaxHeldLines);
    g.sessions[1].pacer.Configure(0, 1000);
    socks.onDataArrival = [this](int node) { DataArrival(g, node); };
    socks.Arrive(1, ":irc 001 Joe :Welcome\r\n");
    // The welcome empties the held list but the last line is still in the file, and it takes this
    // further look to fetch it.
    InputPoll(g);
    EXPECT_EQ(Read(1, 'D'), "");
    const std::string& sent = socks.socks[1].sent;
    EXPECT_EQ(sent.substr(0, 16), "PRIVMSG #c :0\r\nP");
    // 12 bytes of "PRIVMSG #c :", 12 of text and CR LF make 26: the line left in the file went out
    // last, behind all the held ones.
    EXPECT_EQ(sent.substr(sent.size() - 26), "PRIVMSG #c :one too many\r\n");
}

// The held JOIN is discarded, not sent ahead of the QUIT: the sent text must be the QUIT alone.
// The node goes from Registering to Quitting without passing through Open.
TEST_F(Relay, QuitBeforeTheWelcomeGoesAtOnce) {
    OpenSession(1, "Joe", false);
    Write(1, 'D', "JOIN #race\r\n");
    InputPoll(g);
    Write(1, 'D', "QUIT :changed my mind\r\n");
    InputPoll(g);
    EXPECT_EQ(socks.socks[1].sent, "QUIT :changed my mind\r\n");
    EXPECT_EQ(g.sessions[1].State(), SessionState::Idle);
}

// The socket is checked before the file is emptied. In the other order the line would be gone from
// the file without having been sent. The relay is called directly, for this node alone, so that no
// poll pass plays a part.
TEST_F(Relay, LineForADroppedSocketStaysInTheFile) {
    OpenSession(1);
    socks.socks[1].state = SocketState::Closed;
    Write(1, 'D', "NAMES #a\r\n");
    RelayCallerInput(g, 1);
    EXPECT_EQ(socks.socks[1].sent, "");
    EXPECT_EQ(Read(1, 'D'), "NAMES #a\r\n");
}

// A long message in words, "w001 w002 ...", at least `bytes` long.
std::string Words(size_t bytes) {
    std::string text;
    // The first word takes 4 bytes and each later one 5 with its blank, so Words(1200) stops at
    // w241 with 1204 bytes. As every word is different, a lost, repeated or swapped one shows when
    // the pieces are joined again.
    for (int i = 1; text.size() < bytes; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "%sw%03d", text.empty() ? "" : " ", i);
        text += w;
    }
    return text;
}

// The lines sent, without their CR LF.
std::vector<std::string> SentLines(const std::string& sent) {
    std::vector<std::string> lines;
    // Takes only lines that end in CR LF; an unfinished tail would be left out of the result.
    for (size_t p = 0, e; (e = sent.find("\r\n", p)) != std::string::npos; p = e + 2) lines.push_back(sent.substr(p, e - p));
    return lines;
}

// Each piece must be a complete message by itself: command and target are repeated on every line,
// and an action is framed again each time, or the receiver would see the later pieces as plain
// text.
TEST_F(Relay, LongMessagesGoOutAsSeveralWholeLines) {
    OpenSession(1);
    g.sessions[1].pacer.Configure(0, 1000);  // every line at once
    const std::string text = Words(1200);
    // head is the command and target expected on each line, open and close the frame around the
    // text. A split message gets its command in capitals, hence "notice" in and "NOTICE" out; in
    // the last case the raw inner command supplies the head.
    const struct {
        std::string commandFile, head, open, close;
    } cases[] = {
        {"PRIVMSG #chat :" + text, "PRIVMSG #chat :", "", ""},
        {"notice Bob :" + text, "NOTICE Bob :", "", ""},
        {"PRIVMSG #chat :+ME " + text, "PRIVMSG #chat :", "\x01" "ACTION ", "\x01"},
        {"PRIVMSG #chat :+PRIVMSG Bob :" + text, "PRIVMSG Bob :", "", ""},
    };
    for (const auto& c : cases) {
        socks.socks[1].sent.clear();
        Write(1, 'D', c.commandFile + "\r\n");
        InputPoll(g);
        const auto lines = SentLines(socks.socks[1].sent);
        // "PRIVMSG #chat :" is 15 bytes, which leaves 510 - 97 - 15 = 398 for text, so 1204 bytes
        // cannot fit in three lines.
        ASSERT_GE(lines.size(), 3u) << c.commandFile;
        std::string joined;
        for (const std::string& l : lines) {
            // Relayed with ":" + nickname (9 at most) + "!" + user@host (85
            // at most) + " " in front, each line fits 512 bytes.
            EXPECT_LE(1 + 9 + 1 + 85 + 1 + l.size() + 2, 512u) << l;
            ASSERT_EQ(l.substr(0, c.head.size() + c.open.size()), c.head + c.open);
            ASSERT_EQ(l.substr(l.size() - c.close.size()), c.close);
            // The split drops the blank at each cut, so one is put back here. A word cut in two
            // would gain a blank in the middle and the comparison with the text would fail.
            joined += (joined.empty() ? "" : " ") +
                      l.substr(c.head.size() + c.open.size(), l.size() - c.head.size() - c.open.size() - c.close.size());
        }
        EXPECT_EQ(joined, text) << c.commandFile;
        EXPECT_EQ(Read(1, 'D'), "");
    }
}

// Once the server has shown the caller's user@host, its own prefix decides:
// ":Joe!~joe@127.0.0.1 " is 20 bytes, so a line fills the 512 exactly.
TEST_F(Relay, LongMessageUsesTheServersOwnPrefixLength) {
    OpenSession(1);
    g.sessions[1].pacer.Configure(0, 1000);
    // Set by hand in place of a server's reply; without it the split would allow for the longest
    // prefix, and the first line would hold 401 bytes of text instead of 478.
    g.sessions[1].irc.userHost = "~joe@127.0.0.1";
    Write(1, 'D', "PRIVMSG #c :" + std::string(600, 'x') + "\r\n");
    InputPoll(g);
    const auto lines = SentLines(socks.socks[1].sent);
    ASSERT_EQ(lines.size(), 2u);
    // 20 bytes of prefix, 12 of "PRIVMSG #c :", 478 of text and 2 of CR LF make 512; the remaining
    // 600 - 478 = 122 go on the second line.
    EXPECT_EQ(std::string(":Joe!~joe@127.0.0.1 ").size() + lines[0].size() + 2, 512u);
    EXPECT_EQ(lines[0], "PRIVMSG #c :" + std::string(478, 'x'));
    EXPECT_EQ(lines[1], "PRIVMSG #c :" + std::string(122, 'x'));
}

// A split message is queued whole or not at all, so that the others in the channel never get only
// its beginning.
TEST_F(Relay, LongMessageThatDoesNotFitTheQueueIsNotSentAtAll) {
    OpenSession(1);
    FloodPacer& pacer = g.sessions[1].pacer;
    // The slow pacer keeps lines waiting. The loop below stops when two places are free, fewer
    // than the lines this message needs, so an implementation that queued piece by piece would get
    // some of them in.
    pacer.Configure(1, 1000);
    while (pacer.Waiting() + 2 < pacer.capacity()) ASSERT_TRUE(pacer.Push(MakeMessage("PING", {"x"})));
    socks.socks[1].sent.clear();
    const size_t waiting = pacer.Waiting();
    Write(1, 'D', "PRIVMSG #chat :" + Words(1200) + "\r\n");
    InputPoll(g);
    // Not one piece was queued; the count would have grown by up to two.
    EXPECT_EQ(pacer.Waiting(), waiting);
    // The caller is told in the output file, as the line is otherwise lost without a sign.
    EXPECT_NE(Read(1, 'A').find("that line was not sent"), std::string::npos);
}

// Cuts at the last blank that fits and drops it; only a word wider than the room is cut inside,
// and it starts on a piece of its own: "a bcdefghij" with room 4 gives "a", "bcde", "fghi", "j".
// Empty text still gives one empty piece.
TEST(SplitMessageText, AtBlanksOrBetweenCharacters) {
    const std::string e437 = "\x82";          // é in CP437, two bytes in UTF-8
    const std::string eUtf8 = "\xC3\xA9";     // é in UTF-8
    const struct {
        // room counts bytes after conversion from cp to UTF-8, but the pieces come back in the
        // caller's own bytes: three CP437 é need 6 bytes, so room 4 holds two of them, returned as
        // two bytes.
        std::string text;
        size_t room;
        CodePage cp;
        std::vector<std::string> pieces;
    } cases[] = {
        {"hello world", 11, CodePage::None, {"hello world"}},
        {"", 5, CodePage::None, {""}},
        {"aaa bbb ccc", 7, CodePage::None, {"aaa bbb", "ccc"}},
        {"aaa bbb ccc", 8, CodePage::None, {"aaa bbb", "ccc"}},  // the blank after a piece goes
        {"aaa bbb", 3, CodePage::None, {"aaa", "bbb"}},
        {"abcdefghij", 4, CodePage::None, {"abcd", "efgh", "ij"}},  // a word wider than the room
        {"a bcdefghij", 4, CodePage::None, {"a", "bcde", "fghi", "j"}},
        {"aaaa ", 4, CodePage::None, {"aaaa"}},
        // Measured as the server receives it: é takes two bytes in UTF-8.
        {e437 + e437 + e437, 4, CodePage::CP437, {e437 + e437, e437}},
        {"ab " + e437 + e437, 4, CodePage::CP437, {"ab", e437 + e437}},
        // A UTF-8 sequence is never cut.
        {eUtf8 + eUtf8, 3, CodePage::None, {eUtf8, eUtf8}},
        {"a" + eUtf8 + "b", 2, CodePage::None, {"a", eUtf8, "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitMessageText(c.text, c.room, c.cp), c.pieces) << c.text << " room " << c.room;
    }
}

// Everything from the first secret word to the end becomes four stars, whatever its length, so an
// account name before a password can go too, as in GHOST. The words of a service command count
// only when sent to a service: "identify yourself" in a channel stays as it is, and so does "OPER
// name", which has no password yet.
TEST(MaskSecrets, Forms) {
    const std::pair<const char*, const char*> cases[] = {
        {"PASS secret", "PASS ****"},
        {"  pass  secret more ", "pass  ****"},
        {"OPER name pw", "OPER name ****"},
        {"OPER name", "OPER name"},
        {"IDENTIFY pw", "IDENTIFY ****"},
        {"NS IDENTIFY acct pw", "NS IDENTIFY ****"},
        {"NickServ REGISTER pw me@example.net", "NickServ REGISTER ****"},
        {"CHANSERV identify #c pw", "CHANSERV identify ****"},
        {"NICKSERV SET PASSWORD pw", "NICKSERV SET PASSWORD ****"},
        {"NICKSERV GHOST Joe pw", "NICKSERV GHOST ****"},
        {"PRIVMSG NickServ :IDENTIFY pw", "PRIVMSG NickServ :IDENTIFY ****"},
        {"PRIVMSG NickServ@services.net :register pw mail", "PRIVMSG NickServ@services.net :register ****"},
        {"SQUERY NickServ :IDENTIFY pw", "SQUERY NickServ :IDENTIFY ****"},
        {"MSG NickServ identify pw", "MSG NickServ identify ****"},
        {"PRIVMSG #chat :identify yourself", "PRIVMSG #chat :identify yourself"},
        {"QUIT :I will register tomorrow", "QUIT :I will register tomorrow"},
        {"JOIN #register", "JOIN #register"},
        {"NICKSERV INFO Joe", "NICKSERV INFO Joe"},
        {"NICKSERV GROUP Joe pw", "NICKSERV GROUP ****"},
        {"AUTHENTICATE Sm9lAEpvZQBodW50ZXIy", "AUTHENTICATE ****"},
        {"NS SASET Joe PASSWORD pw", "NS SASET Joe PASSWORD ****"},
        {"CS SET #c PASSWORD pw", "CS SET #c PASSWORD ****"},
        {"NS DROP Joe pw", "NS DROP ****"},
        {"NS CONFIRM code123", "NS CONFIRM ****"},
        {"QUOTE PASS pw", "QUOTE PASS ****"},
        {"raw  nickserv identify pw", "raw  nickserv identify ****"},
        {"PRIVMSG ChanServ :SET #c PASSWORD pw", "PRIVMSG ChanServ :SET #c PASSWORD ****"},
        {"CS SET #c TOPIC hello", "CS SET #c TOPIC hello"},
        {"QUOTE NAMES #a", "QUOTE NAMES #a"},
        {"AUTHENTICATE", "AUTHENTICATE"},
        // The line as the server reads it: a prefix first, any blank
        // between words, a list of targets, a CTCP-framed text.
        {":Joe PRIVMSG NickServ :IDENTIFY pw", ":Joe PRIVMSG NickServ :IDENTIFY ****"},
        {":Joe!u@h PASS pw", ":Joe!u@h PASS ****"},
        {":Joe NS IDENTIFY pw", ":Joe NS IDENTIFY ****"},
        {":Joe QUOTE OPER a pw", ":Joe QUOTE OPER a ****"},
        {"PASS\tpw", "PASS\t****"},
        {"OPER\tadmin\tpw", "OPER\tadmin\t****"},
        {"NICKSERV\tIDENTIFY pw", "NICKSERV\tIDENTIFY ****"},
        {"QUOTE\tPASS pw", "QUOTE\tPASS ****"},
        {"PRIVMSG\tNickServ\t:IDENTIFY\tpw", "PRIVMSG\tNickServ\t:IDENTIFY\t****"},
        {"NOTICE NickServ,#t :IDENTIFY pw", "NOTICE NickServ,#t :IDENTIFY ****"},
        {"PRIVMSG #t,nickserv :IDENTIFY pw", "PRIVMSG #t,nickserv :IDENTIFY ****"},
        {"NOTICE NickServ :\x01IDENTIFY pw", "NOTICE NickServ :\x01IDENTIFY ****"},
        {"PRIVMSG NickServ :\x01IDENTIFY pw\x01", "PRIVMSG NickServ :\x01IDENTIFY ****"},
        {"PRIVMSG NickServ : IDENTIFY pw", "PRIVMSG NickServ : IDENTIFY ****"},
        {"NS\xC2\xA0IDENTIFY pw", "NS\xC2\xA0IDENTIFY ****"},      // no-break space in UTF-8
        {"NS\xA0IDENTIFY\xA0pw", "NS\xA0IDENTIFY\xA0****"},        // ISO-8859-1, CP1252
        {"NS\xFFIDENTIFY pw", "NS\xFFIDENTIFY ****"},              // CP437, CP850
        {"PASS\xC2\xA0pw", "PASS\xC2\xA0****"},
        {":Joe PRIVMSG #chat :identify yourself", ":Joe PRIVMSG #chat :identify yourself"},
        {"PRIVMSG #a,#b :IDENTIFY x", "PRIVMSG #a,#b :IDENTIFY x"},
        {":Joe", ":Joe"},
        {":Joe JOIN #a", ":Joe JOIN #a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(in), out) << in;
}

// A CR, LF or NUL inside a parameter ends the line there, so that text cannot carry a second
// command to the server. The NUL case gives its length, 6, to keep the bytes behind the NUL in the
// string.
TEST(WireLine, OneLineOfAtMost510Bytes) {
    auto wire = [](const IrcMessage& m) { return WireLine(m, CodePage::None, "UTF-8"); };
    EXPECT_EQ(wire(MakeMessage("NICK", {"Joe"})), "NICK Joe\r\n");
    EXPECT_EQ(wire(MakeMessage("PRIVMSG", {"#c", "A\rQUIT"}, true)), "PRIVMSG #c :A\r\n");
    EXPECT_EQ(wire(MakeMessage("PRIVMSG", {"#c", "A\nQUIT"}, true)), "PRIVMSG #c :A\r\n");
    EXPECT_EQ(wire(MakeMessage("PRIVMSG", {"#c", std::string("A\0QUIT", 6)}, true)), "PRIVMSG #c :A\r\n");
    // 700 bytes are cut to 510, and CR LF brings the line to 512: the terminator is added after
    // the cut and is not itself lost.
    EXPECT_EQ(wire(MakeMessage(std::string(700, 'y'))).size(), 512u);
}

}  // namespace
}  // namespace kx::test
