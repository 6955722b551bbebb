// Rendering of received lines: events, CTCP, numeric replies, names lists,
// PING.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ircin/inbound.h"
#include "ircin/render.h"
#include "ircin_fixture.h"
#include "util/text.h"

namespace kx {
namespace {

using test::C;

// Feeds raw server lines to RenderServerLine and compares the coloured text it returns, then looks
// at what the call left behind: bytes sent on the fake socket, the session's nickname and the
// node's command file. OpenSession comes first in each test that renders, since the lines are
// handled for node 1. Most inputs sit in tables that one loop walks, and Show makes colour and
// control bytes legible in a failure message. The names list and the small text helpers are called
// directly, without a session.
const std::string CRLF = "\r\n";

struct RenderCase {
    std::string line;
    std::string expected;
};

// Writes each byte outside 32..126 as its hex value in angle brackets, so CRLF reads as <0D><0A>.
// Expected and actual text both go through it before they are compared.
std::string Show(const std::string& s) {
    std::string out;
    // Unsigned matters here: as a signed char, byte E9 would be promoted to a negative int, print
    // as FFFFFFE9 and be cut off by the 8-byte buffer.
    for (unsigned char c : s) {
        if (c < 32 || c > 126) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02X>", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

class RenderTest : public test::InboundFixture {};

// The table is a local static, so it is built on the first call, while a test runs. By then global
// strings such as CRLF are initialised, whatever order the program's source files are set up in.
const std::vector<RenderCase>& Cases() {
    // The literals are split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01ACTION" would begin with the single byte 1A. In the wrapping case "bob : " takes 6
    // columns, the 70 letters bring it to 76 and the space to 77; "tail" would pass 78, so the
    // break falls after that space. In the wide name case "Users: abc-" fills 11 columns and
    // breaks at the hyphen, then 100 letters are cut into 78 and 22.
    static const std::vector<RenderCase> cases = {
        // Messages.
        {":bob PRIVMSG #chan :hello there", C('1') + "bob " + C('2') + ": " + C('5') + "hello there"},
        {":bob!bob@host.example PRIVMSG #chan :hello there",
         C('1') + "bob " + C('2') + ": " + C('5') + "hello there"},
        {":bob PRIVMSG #chan hi", C('1') + "bob " + C('2') + ": " + C('5') + "i"},
        {":bob!u@h privmsg carol :hey", C('1') + "bob " + C('2') + ": " + C('5') + "hey"},
        {":bob!u@h PRIVMSG #chan :\x01" "ACTION waves\x01", C('U') + "* bob waves"},
        {":bob!u@h PRIVMSG #chan :\x01" "action  waves hello \x01", C('U') + "* bob waves hello"},
        {":bob PRIVMSG", C('1') + "bob " + C('2') + ": " + C('5')},
        {"bob PRIVMSG #chan :hi", C('1') + "ob " + C('2') + ": " + C('5') + "hi"},  // no colon to drop
        // Message text is wrapped at 78 visible columns after a space.
        {":bob PRIVMSG #chan :" + std::string(70, 'a') + " tail words",
         C('1') + "bob " + C('2') + ": " + C('5') + std::string(70, 'a') + " " + CRLF + "tail words"},
        // Channel events.
        {":bob!u@h JOIN :#chan", C('A') + "*** bob has entered #chan."},
        {":bob!u@h JOIN #chan", C('A') + "*** bob has entered #chan."},
        {":bob!u@h JOIN &local", C('A') + "*** bob has entered #&local."},
        {":bob!u@h JOIN", C('A') + "*** bob has entered #."},
        {":bob!u@h PART #chan :bye", C('A') + "*** bob has left #chan."},
        {":op!u@h KICK #chan bob :flooding", C('A') + "*** op kicked bob from #chan. Reason: flooding"},
        {":op!u@h KICK #chan bob :", C('A') + "*** op kicked bob from #chan. Reason: "},
        {":op KICK #chan bob", C('A') + "*** op kicked bob from #chan. Reason: "},
        {":op KICK #chan bob  go away ", C('A') + "*** op kicked bob from #chan. Reason: go away"},
        {":op!u@h MODE #chan +o bob", C('A') + "*** Mode change \"+o bob\" for channel #chan by op"},
        {":carol MODE carol :+i", C('A') + "*** Mode change \":+i\" for channel #carol by carol"},
        {":bob NICK :robert", C('9') + "*** bob is now known as robert."},
        {":bob!u@h TOPIC #chan :new topic here", C('A') + "*** bob changed the topic on channel #chan to new topic here."},
        {":bob!u@h TOPIC #chan :", C('A') + "*** bob changed the topic on channel #chan to ."},
        {":bob!u@h QUIT :Gone fishing", C('A') + "*** bob has signed off IRC (Gone fishing)."},
        {":bob QUIT :", C('A') + "*** bob has signed off IRC (Quit: )."},
        {":bob QUIT", C('A') + "*** bob has signed off IRC (Quit: )."},
        {":bob!u@h INVITE carol :#secret", C('2') + "*** bob has invited you to join #secret."},
        // Notices.
        {":irc.test NOTICE carol :*** Hello there", C('U') + "*** Hello there"},
        {"NOTICE AUTH :*** Looking up your hostname", C('U') + "*** Looking up your hostname"},
        {":irc.test AUTH carol :hi there", C('U') + "hi there"},
        {":irc.test NOTICE carol : spaced out", C('U') + " spaced out"},  // not trimmed after the colon
        {":bob NOTICE carol :\x01" "VERSION x 1\x01", C('U') + "\x01" "VERSION x 1\x01"},
        // Lines without a handler: only the trailing text.
        {":irc 001 bob :Welcome to IRC", C('0') + "Welcome to IRC"},
        {":irc 401 bob nobody :No such nick or channel name", C('0') + "No such nick or channel name"},
        {":irc PING :abc", C('0')},
        {"ERROR :Closing connection", C('0')},
        {"", C('0')},
        {"   ", C('0')},
        {":irc.test", C('0')},
        // Channel list.
        {":irc 322 bob #chat 12 :[+nt] Welcome all",
         C('A') + "#" + C('5') + "chat " + C('1') + "12 " + C('0') + "Welcome all"},
        {":irc 322 bob #chat 12 :Welcome", C('A') + "#" + C('5') + "chat " + C('1') + "12 " + C('0') + "Welcome"},
        {":irc 322 bob chat 3 :x", C('A') + "#" + C('5') + "chat " + C('1') + "3 " + C('0') + "x"},
        {":irc 322 bob &local 1 :", C('A') + "&" + C('5') + "local " + C('1') + "1 " + C('0')},
        {":irc 322 bob #chat 12", C('A') + "#" + C('5') + "chat " + C('1') + "12 " + C('0')},
        {":irc 322 bob #chat 2 :[+nt", C('A') + "#" + C('5') + "chat " + C('1') + "2 " + C('0')},
        // Topic replies.
        {":irc 332 bob #chat :Hello", C('A') + "#" + C('5') + "chat " + C('0') + "Hello" + CRLF},
        {":irc 331 bob #chat :No topic is set", C('A') + "#" + C('5') + "chat " + C('0') + "No topic is set" + CRLF},
        {":irc 332 bob #chat :", C('A') + "#" + C('5') + "chat " + C('0') + CRLF},
        {":irc 332 bob +modeless :t", C('A') + "+" + C('5') + "modeless " + C('0') + "t" + CRLF},
        {":irc 332 bob chat :Hi", C('A') + "#" + C('5') + "chat " + C('0') + "Hi" + CRLF},
        {":irc 331 bob &local :No topic is set", C('A') + "&" + C('5') + "local " + C('0') + "No topic is set" + CRLF},
        // Names.
        {":irc 353 bob = #chat :@alice +bob carol %dave ~eve",
         C('5') + "Ops: " + C('0') + "alice" + CRLF + C('5') + "Half-Ops: " + C('0') + "dave" + CRLF +
             C('5') + "Voice: " + C('0') + "bob" + CRLF + C('5') + "Users: " + C('0') + "carol, eve"},
        {":irc 353 bob = #chat :zed Amy bob", C('5') + "Users: " + C('0') + "Amy, bob, zed"},
        {":irc 353 bob = #chat :", ""},
        {":irc 353 bob = #chat :   ", ""},
        // A name wider than the line breaks after its hyphen, then hard.
        {":irc 353 bob = #chat :abc-" + std::string(100, 'x'),
         C('5') + "Users: " + C('0') + "abc-" + CRLF + std::string(78, 'x') + CRLF + std::string(22, 'x')},
        // Links.
        {":irc 364 bob * irc.test :0 Test server", C('0') + "irc.test :0 Test server"},
        // Plain replies keep all of field 4.
        {":irc 365 bob * :End of LINKS list", C('0') + "* :End of LINKS list"},
        {":irc 433 bob robert :Nickname is already in use.", C('0') + "robert :Nickname is already in use."},
        {":irc 442 bob #x :You're not on that channel", C('0') + "#x :You're not on that channel"},
        {":irc 502 bob", C('0')},
        // Removal marks.
        {":irc 321 bob Channel :Users  Name", kRemoveMark},
        {":irc 323 bob :End of LIST", kRemoveMark},
        {":irc 333 bob #chat bob 1143993809", kRemoveMark},
        {":irc 366 bob #chat :End of NAMES list", kRemoveMark},
    };
    return cases;
}

// The rows share one session and nothing is reset between them, so the two checks after the loop
// cover the whole table. A row that makes the node answer on its socket or renames carol would
// break them and belongs in one of the tests below.
TEST_F(RenderTest, RendersEachLineKind) {
    OpenSession(1, "carol");
    for (const auto& c : Cases()) {
        EXPECT_EQ(Show(RenderServerLine(g, 1, c.line)), Show(c.expected)) << "line: " << Show(c.line);
    }
    EXPECT_EQ(sockets.socks[1].sent, "");       // nothing answered on the socket
    EXPECT_EQ(g.sessions[1].nick, "carol");     // nobody renamed the caller
}

// A PING without a prefix is answered on the socket during the render call itself, and its line is
// then marked for removal. With a prefix it is treated like any line without a handler, and
// nothing is sent.
TEST_F(RenderTest, PingIsAnsweredAtOnceOnlyWithoutPrefix) {
    OpenSession(1);
    // The answer repeats what follows the first colon, trimmed at the end: ":x:y" gives "x:y", and
    // "PING abc", having no colon, gives an empty argument. The command word matches in either
    // letter case.
    const struct {
        std::string line, sent;
    } cases[] = {
        {"PING :abc", "PONG abc\r\n"},
        {"PING abc", "PONG \r\n"},
        {"ping :irc.test ", "PONG irc.test\r\n"},
        {"  PING :x:y", "PONG x:y\r\n"},
        {":irc PING :abc", ""},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that an earlier PONG cannot pass for this row's answer.
        sockets.socks[1].sent.clear();
        const std::string r = RenderServerLine(g, 1, c.line);
        EXPECT_EQ(sockets.socks[1].sent, c.sent) << c.line;
        // Checks both directions: the line is removed exactly when an answer is expected.
        EXPECT_EQ(r == kRemoveMark, !c.sent.empty()) << c.line;
    }
}

// The steps depend on each other, because each NICK line is compared with the nickname the one
// before it left in the session: Bob, then Robert, then bobby. Only a match changes the stored
// name and selects the "You are now" wording.
TEST_F(RenderTest, NickFollowsTheCallersOwnNickname) {
    OpenSession(1, "Bob");
    EXPECT_EQ(RenderServerLine(g, 1, ":bob NICK :robert"), C('9') + "*** bob is now known as robert.");
    EXPECT_EQ(g.sessions[1].nick, "Bob");  // letter case counts
    EXPECT_EQ(RenderServerLine(g, 1, ":Bob!u@h NICK :Robert"), C('9') + "*** You are now known as Robert.");
    EXPECT_EQ(g.sessions[1].nick, "Robert");
    // The new name comes without a colon here and keeps its first letter, unlike message text,
    // where "hi" without a colon is shown as "i".
    EXPECT_EQ(RenderServerLine(g, 1, ":Robert NICK bobby"), C('9') + "*** You are now known as bobby.");
    EXPECT_EQ(g.sessions[1].nick, "bobby");
}

// A reply is not sent on the socket but queued in the command file, addressed to the sender even
// when the request came through a channel. VERSION, PING and TIME are shown to the caller; other
// queries get an ERRMSG reply and their line is removed. ACTION is only text to show and queues
// nothing.
TEST_F(RenderTest, CtcpRequestsAreAnsweredThroughTheCommandFile) {
    // The TIME row expects an offset of +0000, so the host's own zone must not count. tzset makes
    // the C library take up the new value, which then stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    OpenSession(1);
    const std::string x = "\x01";
    // In the ERRMSG rows the reply is the query word, a space, the rest, then " :Query is
    // unknown". With an empty rest two spaces meet, as after clientinfo.
    const struct {
        std::string line, shown, queued;
    } cases[] = {
        {":bob!u@h PRIVMSG carol :" + x + "VERSION" + x, C('3') + "* Version request by bob",
         "NOTICE bob :" + x + "VERSION KORVAL v1.1.060402 : Bramblewood BBS" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "PING 1143993809 123" + x, C('3') + "* Pinged by bob",
         "NOTICE bob :" + x + "PING 1143993809 123" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "time" + x, C('3') + "* Time request by bob",
         "NOTICE bob :" + x + "TIME Sun, 02 Apr 2006 16:03:29 +0000" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "DCC SEND file.txt 2130706433 5000 12" + x, kRemoveMark,
         "NOTICE bob :" + x + "ERRMSG DCC SEND file.txt 2130706433 5000 12 :Query is unknown" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "clientinfo", kRemoveMark,
         "NOTICE bob :" + x + "ERRMSG clientinfo  :Query is unknown" + x + CRLF},
        {":bob!u@h PRIVMSG carol :" + x + "ACTION dances" + x, C('U') + "* bob dances", ""},
        {":bob!u@h PRIVMSG #c :" + x + "ACTION" + x, C('U') + "* bob ", ""},
        {":bob!u@h PRIVMSG #c :" + x + "ACTION waves", C('U') + "* bob waves", ""},  // no closing byte
        {":bob!u@h PRIVMSG carol :" + x + "PING" + x, C('3') + "* Pinged by bob",
         "NOTICE bob :" + x + "PING " + x + CRLF},
        {":bob!u@h PRIVMSG #c :hey " + x + "version" + x + " there", C('3') + "* Version request by bob",
         "NOTICE bob :" + x + "VERSION KORVAL v1.1.060402 : Bramblewood BBS" + x + CRLF},
        // The rest after the query word is repeated as received.
        {":bob!u@h PRIVMSG carol :" + x + " DCC  SEND x " + x, kRemoveMark,
         "NOTICE bob :" + x + "ERRMSG DCC  SEND x :Query is unknown" + x + CRLF},
    };
    for (const auto& c : cases) {
        // Clears the previous row's reply; the ACTION rows expect an empty command file and would
        // otherwise find the old one.
        QueueServerLine(g, 1, "");
        EXPECT_EQ(Show(RenderServerLine(g, 1, c.line)), Show(c.shown)) << Show(c.line);
        EXPECT_EQ(Show(CommandFile(1)), Show(c.queued)) << Show(c.line);
    }
}

// Of several leading marks only the first is taken off and decides the group, so "@+bob" is listed
// under Ops as "+bob".
TEST(NamesList, GroupsSortsAndWraps) {
    // The order matches a comparison in upper case: X (58 hex) sorts before [ (5B), whereas in
    // plain byte order [ would come before the small letters. The leading ^, ` and 5 are dropped,
    // while brackets, braces, _ and | stay part of the name.
    EXPECT_EQ(FormatNamesList("[x] ]y {z }w _u |v ^c `d 5x"),
              C('5') + "Users: " + C('0') + "c, d, x, [x], ]y, _u, {z, |v, }w");
    EXPECT_EQ(FormatNamesList("@+bob  @@x"), C('5') + "Ops: " + C('0') + "+bob, @x");
    EXPECT_EQ(FormatNamesList(""), "");

    // Thousands of entries: each group sorted, continued on further lines of
    // at most 78 visible columns, broken after the space of ", ".
    std::string names;
    std::string ops, voiced, users;
    // Counts down, so the names arrive in reverse and the sort has real work to do. Four padded
    // digits make alphabetical and numeric order the same.
    for (int i = 2999; i >= 0; --i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%04d", i);
        names += std::string(i % 3 == 0 ? "@" : i % 3 == 1 ? "+" : "") + name + " ";
    }
    // Builds the expected lists in ascending order with the same remainder rule as above, which
    // puts 1000 names in each group.
    for (int i = 0; i < 3000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%04d", i);
        std::string& group = i % 3 == 0 ? ops : i % 3 == 1 ? voiced : users;
        group += (group.empty() ? "" : ", ") + std::string(name);
    }
    const std::string r = FormatNamesList(names);
    const auto lines = SplitFields("\r\n", r);
    // A name with its separator takes 7 columns, so at most 11 fit on a line and each group needs
    // about 91 lines. The bound is far below that total, yet catches output that was cut short or
    // not wrapped.
    ASSERT_GT(lines.size(), 150u);
    std::string all;
    for (const auto& l : lines) {
        std::string visible = l;
        // A colour mark is \x03 and one more character and takes no column on screen, so both are
        // removed before measuring.
        for (size_t p; (p = visible.find('\x03')) != std::string::npos;) visible.erase(p, 2);
        EXPECT_LE(visible.size(), 78u) << l;
        all += l;
    }
    // Breaks fall after the space of ", ", so joining the lines without CRLF must give back the
    // exact lists. A lost name, a doubled one or a swallowed space would show here.
    EXPECT_EQ(all, C('5') + "Ops: " + C('0') + ops + C('5') + "Voice: " + C('0') + voiced + C('5') +
                       "Users: " + C('0') + users);
    // The joined comparison cannot see a final CRLF, hence this separate check. The size assertion
    // above guarantees that there are two characters to take.
    EXPECT_NE(r.substr(r.size() - 2), CRLF);
}

// SourceNick needs the colon and gives nothing without it, whereas the message row "bob PRIVMSG"
// in the table shows "ob"; the two are not interchangeable. NormalizeChannel puts one # in front
// even if the name had it at the end or began with another channel mark. ColorChannelName keeps a
// mark such as ! and falls back to # for an empty name.
TEST(Helpers, SourceNickAndChannels) {
    EXPECT_EQ(SourceNick(":bob!u@h"), "bob");
    EXPECT_EQ(SourceNick(" :bob "), "bob");
    EXPECT_EQ(SourceNick("bob"), "");  // no colon: nothing after it
    EXPECT_EQ(SourceNick(""), "");
    EXPECT_EQ(NormalizeChannel("#chan"), "#chan");
    EXPECT_EQ(NormalizeChannel(":#chan"), "#chan");
    EXPECT_EQ(NormalizeChannel("&local"), "#&local");
    EXPECT_EQ(NormalizeChannel(""), "#");
    EXPECT_EQ(NormalizeChannel("x#"), "#x");
    EXPECT_EQ(ColorChannelName("!abc"), C('A') + "!" + C('5') + "abc");
    EXPECT_EQ(ColorChannelName(""), C('A') + "#" + C('5'));
}

}  // namespace
}  // namespace kx
