// What the engine does with a server line on arrival: PING answered, CTCP
// replies sent (one per node every two seconds), the nickname followed, a
// taken nickname replaced during registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/exchange.h"
#include "engine/reaction.h"
#include "inbound_fixture.h"
#include "irc/printable.h"

namespace kx {
namespace {

using test::C;
using test::kHidden;
using test::Show;
using test::Shown;

const std::string CRLF = "\r\n";

class RenderTest : public test::InboundFixture {};

TEST_F(RenderTest, PingIsAnsweredOnArrival) {
    OpenSession(1);
    const struct {
        std::string line, sent;
    } cases[] = {
        {"PING :abc", "PONG abc\r\n"},
        {"PING abc", "PONG abc\r\n"},
        {"ping :irc.test ", "PONG irc.test\r\n"},
        {"  PING :x:y", "PONG x:y\r\n"},
        {":irc PING :abc", "PONG abc\r\n"},
        {":irc PRIVMSG carol :PING :abc", ""},
    };
    for (const auto& c : cases) {
        sockets.socks[1].sent.clear();
        ReceiveServerLine(g, 1, c.line);
        EXPECT_EQ(sockets.socks[1].sent, c.sent) << c.line;
    }
}

TEST_F(RenderTest, NickFollowsTheServer) {
    OpenSession(1, "Bob");
    const struct {
        std::string line, shown, nick;
    } cases[] = {
        {":bob NICK :robert", C('9') + "*** bob is now known as robert.", "Bob"},  // letter case counts
        {":Bob!u@h NICK :Robert", C('9') + "*** You are now known as Robert.", "Robert"},
        {":Robert NICK bobby", C('9') + "*** You are now known as bobby.", "bobby"},
        // The server names the caller in its welcome (truncated, or a
        // fallback nickname).
        {":irc 001 BramblewoodCallerWit :Welcome", C('0') + "Welcome", "BramblewoodCallerWit"},
        {":BramblewoodCallerWit!u@h NICK :Fresh", C('9') + "*** You are now known as Fresh.", "Fresh"},
        {":Fresh!u@h PRIVMSG #c :\x01" "ACTION waves\x01", C('U') + "* Fresh waves", "Fresh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Shown(ReceiveServerLine(g, 1, c.line)), c.shown) << c.line;
        EXPECT_EQ(g.sessions[1].irc.nick, c.nick) << c.line;
    }
}

TEST_F(RenderTest, CtcpRequestsAreAnsweredOnTheConnection) {
    setenv("TZ", "UTC", 1);
    tzset();
    OpenSession(1);
    const std::string x = "\x01";
    const struct {
        std::string line, shown, sent;
    } cases[] = {
        {":bob!u@h PRIVMSG carol :" + x + "VERSION" + x, C('3') + "* Version request by bob",
         "NOTICE bob :" + x + "VERSION KORVAL v1.1.060402 : Bramblewood BBS" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "PING 1143993809 123" + x, C('3') + "* Pinged by bob",
         "NOTICE bob :" + x + "PING 1143993809 123" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "time" + x, C('3') + "* Time request by bob",
         "NOTICE bob :" + x + "TIME Sun, 02 Apr 2006 16:03:29 +0000" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "DCC SEND file.txt 2130706433 5000 12" + x, kHidden,
         "NOTICE bob :" + x + "ERRMSG DCC SEND file.txt 2130706433 5000 12 :Query is unknown" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "clientinfo", kHidden,
         "NOTICE bob :" + x + "ERRMSG clientinfo :Query is unknown" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "ACTION dances" + x, C('U') + "* bob dances", ""},
        {":bob!u@h PRIVMSG #c :" + x + "ACTION" + x, C('U') + "* bob ", ""},
        {":bob!u@h PRIVMSG #c :" + x + "ACTION waves", C('U') + "* bob waves", ""},  // no closing byte
        {":bob!u@h PRIVMSG carol :" + x + "PING" + x, C('3') + "* Pinged by bob",
         "NOTICE bob :" + x + "PING " + x + CRLF},
        {":bob!u@h PRIVMSG #c :hey " + x + "version" + x + " there", C('3') + "* Version request by bob",
         "NOTICE bob :" + x + "VERSION KORVAL v1.1.060402 : Bramblewood BBS" + x + CRLF},
        // The rest after the query word is repeated as received.
        {":bob!u@h PRIVMSG carol :" + x + " DCC  SEND x " + x, kHidden,
         "NOTICE bob :" + x + "ERRMSG DCC  SEND x :Query is unknown" + x + CRLF},
    };
    for (const auto& c : cases) {
        sockets.socks[1].sent.clear();
        g.ctcpReplies = CtcpReplyLimiter{};  // no reply in the last two seconds
        g.sessions[1].irc.ctcpShownMs.clear();  // nor a request line shown
        EXPECT_EQ(Show(Shown(ReceiveServerLine(g, 1, c.line))), Show(c.shown)) << Show(c.line);
        EXPECT_EQ(Show(sockets.socks[1].sent), Show(c.sent)) << Show(c.line);
    }
    EXPECT_FALSE(std::filesystem::exists(ExchangeFile(g, 1, 'D')));  // the command file is the caller's
}

// Ten requests in a row: one line for the caller and one reply; a request
// after the interval is shown (and answered) again; another sender's at once.
TEST_F(RenderTest, CtcpRequestFloodIsOneLinePerSenderAndInterval) {
    OpenSession(1);
    const std::string x = "\x01";
    std::string seen;
    auto receive = [&](const std::string& line) {
        const auto shown = ReceiveServerLine(g, 1, line);
        if (shown) seen += *shown + "|";
    };
    for (int i = 0; i < 10; ++i) receive(":bob!u@h PRIVMSG carol :" + x + (i % 2 ? "PING 1" : "VERSION") + x);
    receive(":dave!u@h PRIVMSG carol :" + x + "TIME" + x);
    receive(":bob!u@h PRIVMSG #c :" + x + "ACTION waves" + x);  // actions are always shown
    EXPECT_EQ(Show(seen), Show(C('3') + "* Version request by bob|" + C('3') + "* Time request by dave|" + C('U') +
                               "* bob waves|"));
    EXPECT_EQ(std::count(sockets.socks[1].sent.begin(), sockets.socks[1].sent.end(), '\n'), 1);
    clock.AdvanceMs(2000);
    seen.clear();
    receive(":BOB!u@h PRIVMSG carol :" + x + "PING 2" + x);
    EXPECT_EQ(Show(seen), Show(C('3') + "* Pinged by BOB|"));
}

TEST_F(RenderTest, TakenNicknameAtRegistrationTriesAnother) {
    OpenSession(1, "Taken1");
    g.sessions[1].irc.requestedNick = "Taken1";
    const std::string told = C('9') + "*** The nickname Taken1 is not available; trying Taken1_.";
    EXPECT_EQ(Shown(ReceiveServerLine(g, 1, ":irc 433 * Taken1 :Nickname already in use")),
              C('0') + "The nickname Taken1 is already in use." + CRLF + told);
    EXPECT_EQ(sockets.socks[1].sent, "NICK Taken1_\r\n");
    EXPECT_EQ(g.sessions[1].irc.nick, "Taken1_");
    for (const char* next : {"Taken11", "Taken12", "Taken13", "Taken14"}) {
        ReceiveServerLine(g, 1, ":irc 433 * x :Nickname already in use");
        EXPECT_EQ(g.sessions[1].irc.nick, next);
    }
    sockets.socks[1].sent.clear();
    // Five tries at most: then the session ends at once, the caller told.
    EXPECT_EQ(Shown(ReceiveServerLine(g, 1, ":irc 433 * Taken14 :Nickname already in use")),
              C('0') + "The nickname Taken14 is already in use." + CRLF + C('9') +
                  "*** No nickname could be registered; the session ends.");
    EXPECT_EQ(sockets.socks[1].sent, "");
    EXPECT_FALSE(sockets.IsConnected(1));
    EXPECT_EQ(reporter.activity.back(),
              "16:03:29 : [1] No nickname could be registered (Nickname already in use); the session ends.");
}

TEST_F(RenderTest, TakenNicknameAfterTheWelcomeIsOnlyShown) {
    OpenSession(1, "Taken5");
    ReceiveServerLine(g, 1, ":irc 001 Taken5 :Welcome");
    EXPECT_EQ(g.sessions[1].irc.nick, "Taken5");
    EXPECT_EQ(Shown(ReceiveServerLine(g, 1, ":irc 433 Taken5 bob :Nickname already in use")),
              C('0') + "The nickname bob is already in use.");
    EXPECT_EQ(sockets.socks[1].sent, "");
}

// 432: the caller is told what the server said; the next tries keep within
// the length every server takes, or within the server's NICKLEN once 005
// has told it.
TEST_F(RenderTest, RefusedNicknameSaysWhyAndKeepsToTheLengthLimit) {
    OpenSession(1, "VeryLongNickname");
    g.sessions[1].irc.requestedNick = "VeryLongNickname";
    EXPECT_EQ(Shown(ReceiveServerLine(g, 1, ":irc 432 * VeryLongNickname :Erroneous Nickname")),
              C('0') + "VeryLongNickname Erroneous Nickname" + CRLF + C('9') +
                  "*** The server refused the nickname VeryLongNickname (Erroneous Nickname); trying VeryLong_.");
    EXPECT_EQ(sockets.socks[1].sent, "NICK VeryLong_\r\n");
    EXPECT_EQ(reporter.activity.back(),
              "16:03:29 : [1] Nickname VeryLongNickname was refused (Erroneous Nickname), trying: VeryLong_");
    // A taken one before 005: the nickname asked for is not cut.
    OpenSession(2, "LongerNick12");
    g.sessions[2].irc.requestedNick = "LongerNick12";
    ReceiveServerLine(g, 2, ":irc 433 * LongerNick12 :Nickname already in use");
    EXPECT_EQ(g.sessions[2].irc.nick, "LongerNick12_");
    ReceiveServerLine(g, 2, ":irc 433 * x :Nickname already in use");
    EXPECT_EQ(g.sessions[2].irc.nick, "LongerNick121");
    // 005 told NICKLEN=10.
    OpenSession(3, "LongerNick12");
    g.sessions[3].irc.requestedNick = "LongerNick12";
    ReceiveServerLine(g, 3, ":irc 005 * NICKLEN=10 :are supported by this server");
    ReceiveServerLine(g, 3, ":irc 433 * LongerNick12 :Nickname already in use");
    EXPECT_EQ(g.sessions[3].irc.nick, "LongerNic_");
}

TEST_F(RenderTest, ServersLastWordReachesTheLog) {
    OpenSession(1);
    EXPECT_EQ(Shown(ReceiveServerLine(g, 1, "ERROR :Closing Link: carol[127.0.0.1] (Excess Flood)")),
              C('0') + "Closing Link: carol[127.0.0.1] (Excess Flood)");
    EXPECT_EQ(reporter.activity.back(),
              "16:03:29 : [1] The server ended the connection: Closing Link: carol[127.0.0.1] (Excess Flood)");
    // The answer to the caller's own QUIT is shown, not logged as the server's doing.
    OpenSession(2);
    g.sessions[2].phase = Phase::Quitting;
    const size_t lines = reporter.activity.size();
    EXPECT_EQ(Shown(ReceiveServerLine(g, 2, "ERROR :Closing Link: carol[127.0.0.1] (\"Leaving the BBS\")")),
              C('0') + "Closing Link: carol[127.0.0.1] (\"Leaving the BBS\")");
    EXPECT_EQ(reporter.activity.size(), lines);
}

}  // namespace
}  // namespace kx
