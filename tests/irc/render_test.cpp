// Rendering of received lines (events, CTCP, numeric replies, names lists).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "irc/printable.h"
#include "irc/render.h"
#include "util/text.h"

namespace kx {
namespace {

using test::kHidden;
using test::Show;
using test::Shown;

// The two characters that switch the colour: \x03 and the code. The braces matter: they list the
// characters, while parentheses would select the constructor that takes a count and give three
// copies of the code.
std::string C(char code) { return std::string{'\x03', code}; }

const std::string CRLF = "\r\n";

// A raw line from the server and the exact text it renders to, colour codes included. An expected
// kHidden means the renderer gives no text at all, which differs from an empty expected string, as
// for a 353 without names.
struct RenderCase {
    std::string line;
    std::string expected;
};

// The rows assume that the caller's nickname is "carol": "privmsg carol" and "PRIVMSG CAROL" are
// both marked as private, and so is a NOTICE to her. A new row that addresses the caller must use
// that name.
const std::vector<RenderCase>& Cases() {
    // Built on the first call, which comes from a running test, so CRLF and kHidden are already
    // initialised when the rows copy them. Wrapping counts visible columns only: "bob : " takes 6,
    // the 70 letters and a space bring it to 77, and "tail" would reach 81, so the line breaks
    // after the space. In the long name, "Users: abc-" breaks at the hyphen and the 100 letters
    // split into 78 and 22.
    static const std::vector<RenderCase> cases = {
        // Messages.
        {":bob PRIVMSG #chan :hello there", C('1') + "bob " + C('2') + ": " + C('5') + "hello there"},
        {":bob!bob@host.example PRIVMSG #chan :hello there",
         C('1') + "bob " + C('2') + ": " + C('5') + "hello there"},
        {":bob PRIVMSG #chan hi", C('1') + "bob " + C('2') + ": " + C('5') + "hi"},
        {":bob!u@h PRIVMSG #chan :a :colon: inside", C('1') + "bob " + C('2') + ": " + C('5') + "a :colon: inside"},
        {":bob!u@h PRIVMSG #chan :\x01" "ACTION waves\x01", C('U') + "* bob waves"},
        {":bob!u@h PRIVMSG #chan :\x01" "action  waves hello \x01", C('U') + "* bob waves hello"},
        {":bob PRIVMSG", C('1') + "bob " + C('2') + ": " + C('5')},
        {"bob PRIVMSG #chan :hi", C('0') + "hi"},  // no prefix: "bob" is the command
        // Message text is wrapped at 78 visible columns after a space.
        {":bob PRIVMSG #chan :" + std::string(70, 'a') + " tail words",
         C('1') + "bob " + C('2') + ": " + C('5') + std::string(70, 'a') + " " + CRLF + "tail words"},
        // To the caller alone, from a user: marked with the sender.
        {":bob!u@h privmsg carol :hey", C('1') + "*bob* " + C('5') + "hey"},
        {":bob!u@h PRIVMSG CAROL :hey", C('1') + "*bob* " + C('5') + "hey"},
        {":bob!u@h NOTICE carol :psst", C('U') + "-bob- psst"},
        {":bob!u@h NOTICE #chan :to all", C('U') + "-bob:#chan- to all"},
        {":bob!u@h NOTICE @#chan :ops only", C('U') + "-bob:@#chan- ops only"},
        {":irc.test NOTICE #chan :from the server", C('U') + "-irc.test:#chan- from the server"},
        // Channel events.
        {":bob!u@h JOIN :#chan", C('A') + "*** bob has entered #chan."},
        {":bob!u@h JOIN #chan", C('A') + "*** bob has entered #chan."},
        {":bob!u@h JOIN &local", C('A') + "*** bob has entered #&local."},
        {":bob!u@h JOIN", C('A') + "*** bob has entered #."},
        {":bob!u@h PART #chan :bye", C('A') + "*** bob has left #chan. (bye)"},
        {":bob!u@h PART #chan", C('A') + "*** bob has left #chan."},
        {":bob!u@h PART #chan :", C('A') + "*** bob has left #chan."},
        {":op!u@h KICK #chan bob :flooding", C('A') + "*** op kicked bob from #chan. Reason: flooding"},
        {":op!u@h KICK #chan bob :", C('A') + "*** op kicked bob from #chan. Reason: "},
        {":op KICK #chan bob", C('A') + "*** op kicked bob from #chan. Reason: "},
        {":op KICK #chan bob  go away ", C('A') + "*** op kicked bob from #chan. Reason: go away"},
        {":op!u@h MODE #chan +o bob", C('A') + "*** Mode change \"+o bob\" for channel #chan by op"},
        {":op!u@h MODE #bbs +o :Caller1", C('A') + "*** Mode change \"+o Caller1\" for channel #bbs by op"},
        {":op!u@h MODE #bbs +ov Caller1 :bob", C('A') + "*** Mode change \"+ov Caller1 bob\" for channel #bbs by op"},
        {":carol MODE carol :+i", C('A') + "*** carol sets mode +i"},
        {":irc.test MODE carol +x", C('A') + "*** irc.test sets mode +x"},
        {":bob NICK :robert", C('9') + "*** bob is now known as robert."},
        {":bob!u@h TOPIC #chan :new topic here", C('A') + "*** bob changed the topic on channel #chan to new topic here."},
        {":bob!u@h TOPIC #chan :", C('A') + "*** bob changed the topic on channel #chan to ."},
        {":bob!u@h QUIT :Gone fishing", C('A') + "*** bob has signed off IRC (Gone fishing)."},
        {":bob QUIT :", C('A') + "*** bob has signed off IRC (Quit: )."},
        {":bob QUIT", C('A') + "*** bob has signed off IRC (Quit: )."},
        {":bob!u@h INVITE carol :#secret", C('2') + "*** bob has invited you to join #secret."},
        // Notices from servers.
        {":irc.test NOTICE carol :*** Hello there", C('U') + "*** Hello there"},
        {"NOTICE AUTH :*** Looking up your hostname", C('U') + "*** Looking up your hostname"},
        {":irc.test AUTH carol :hi there", C('U') + "hi there"},
        {":irc.test NOTICE carol : spaced out", C('U') + " spaced out"},  // not trimmed after the colon
        {":bob NOTICE carol :\x01" "VERSION x 1\x01", C('U') + "\x01" "VERSION x 1\x01"},
        // Replies without a handler: the parameters after the target.
        {":irc 001 bob :Welcome to IRC", C('0') + "Welcome to IRC"},
        {":irc 254 carol 2 :channels formed", C('0') + "2 channels formed"},
        {":irc 401 bob nobody :No such nick or channel name", C('0') + "No such nick or channel name: nobody"},
        {":irc 378 carol bob :is connecting from *@::1 ::1", C('0') + "bob is connecting from *@::1 ::1"},
        {":irc 005 carol CHANTYPES=#&+ CHANLIMIT=#&+:10 :are supported on this server", kHidden},
        {":irc PING :abc", kHidden},
        {"PING :abc", kHidden},
        {"ERROR :Closing connection", C('0') + "Closing connection"},
        {"ERROR :Trying to reconnect too fast.", C('0') + "Trying to reconnect too fast."},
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
        // Topic replies: no empty line after them.
        {":irc 332 bob #chat :Hello", C('A') + "#" + C('5') + "chat " + C('0') + "Hello"},
        {":irc 331 bob #chat :No topic is set", C('A') + "#" + C('5') + "chat " + C('0') + "No topic is set"},
        {":irc 332 bob #chat :", C('A') + "#" + C('5') + "chat " + C('0')},
        {":irc 332 bob +modeless :t", C('A') + "+" + C('5') + "modeless " + C('0') + "t"},
        {":irc 332 bob chat :Hi", C('A') + "#" + C('5') + "chat " + C('0') + "Hi"},
        {":irc 331 bob &local :No topic is set", C('A') + "&" + C('5') + "local " + C('0') + "No topic is set"},
        // Names.
        {":irc 353 bob = #chat :@alice +bob carol %dave ~eve",
         C('5') + "Ops: " + C('0') + "alice" + CRLF + C('5') + "Half-Ops: " + C('0') + "dave" + CRLF +
             C('5') + "Voice: " + C('0') + "bob" + CRLF + C('5') + "Users: " + C('0') + "carol, eve"},
        {":irc 353 bob = #chat :zed Amy bob", C('5') + "Users: " + C('0') + "Amy, bob, zed"},
        {":irc 353 bob = #chat :", ""},
        {":irc 353 bob = #chat :   ", ""},
        {":irc 353 bob = #chat", ""},
        // A name wider than the line breaks after its hyphen, then hard.
        {":irc 353 bob = #chat :abc-" + std::string(100, 'x'),
         C('5') + "Users: " + C('0') + "abc-" + CRLF + std::string(78, 'x') + CRLF + std::string(22, 'x')},
        // Links: the server, its hop count and description.
        {":irc 364 bob * irc.test :0 Test server", C('0') + "irc.test 0 Test server"},
        // Error replies keep their subject, without the protocol's colon.
        {":irc 365 bob * :End of LINKS list", C('0') + "* End of LINKS list"},
        {":irc 433 bob robert :Nickname is already in use.", C('0') + "The nickname robert is already in use."},
        {":irc 433 * Taken1 :Nickname already in use", C('0') + "The nickname Taken1 is already in use."},
        {":irc 401 Caller1 Fresh9 :No such nick/channel", C('0') + "No such nick/channel: Fresh9"},
        {":irc 442 bob #x :You're not on that channel", C('0') + "#x You're not on that channel"},
        {":irc 502 bob", C('0')},
        // Not shown.
        {":irc 321 bob Channel :Users  Name", kHidden},
        {":irc 323 bob :End of LIST", kHidden},
        {":irc 333 bob #chat bob 1143993809", kHidden},
        {":irc 366 bob #chat :End of NAMES list", kHidden},
    };
    // The reference stays valid until the program ends because the table is static.
    return cases;
}

TEST(Render, RendersEachLineKind) {
    for (const auto& c : Cases()) {
        // Both sides go through Show, so a failure prints control bytes as <XX> and does not send
        // raw colour codes to the terminal. Shown turns a missing result into the same "(hidden)"
        // that the table uses, which lets one comparison cover shown and hidden lines.
        EXPECT_EQ(Show(Shown(RenderServerLine(c.line, "carol"))), Show(c.expected)) << "line: " << Show(c.line);
    }
}

// Numeric replies that have a layout of their own: what the caller reads
// instead of the reply's raw parameters.
TEST(Render, NumericRepliesReadAsSentences) {
    // The 317 and 329 replies carry seconds since 1970 and are expected as a date and time of day,
    // so the time zone must be fixed or the result would depend on the machine. In UTC 1797449155
    // is 19:25:55, and 1797449199, 44 seconds more, is 19:26:39. The setting stays in force for
    // the tests that run later in the same process.
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again at once; not every time conversion function is bound to do
    // so by itself.
    tzset();
    // Here the caller's nickname is "nick". Several rows take away one part of a reply to show
    // that the rest still reads as a sentence: a 317 without a usable sign-on time drops only that
    // clause, and a 352 without a last parameter drops the real name. Flags become words: in a
    // 352, "G@" gives "away, channel operator"; in a 302, "*" before the "=" means operator and
    // "-" after it means away. Each 302 entry gets a line with its own colour code.
    const std::vector<RenderCase> cases = {
        // 002 and 003 already say in words what 004 lists.
        {":insp.test 004 nick insp.test InspIRCd-3 IRikorsw MRbiklmnoprstv bklov", kHidden},
        {":irc 004 carol irc.test ngircd-26.1 abBcCFiIoqrRswx abehiIklmMnoOPqQrRstvVz", kHidden},
        // The user counts: the server's own sentence.
        {":irc 265 nick 3 3 :Current local users: 3, Max: 3", C('0') + "Current local users: 3, Max: 3"},
        {":irc 266 nick 3 3 :Current global users: 3, Max: 3", C('0') + "Current global users: 3, Max: 3"},
        {":irc 265 nick :Current local users: 0  Max: 0", C('0') + "Current local users: 0  Max: 0"},
        // WHOIS.
        {":irc 311 nick Helper ~qa 127.0.0.1 * :QA Helper", C('0') + "Helper is ~qa@127.0.0.1 (QA Helper)"},
        {":irc 312 nick Helper irc.test :Test server", C('0') + "Helper is on irc.test (Test server)"},
        {":irc 317 nick Helper 5 1797449199 :seconds idle, signon time",
         C('0') + "Helper has been idle 5 seconds, on since Wed 2026-12-16 19:26:39"},
        {":irc 317 nick Helper 5 :seconds idle", C('0') + "Helper has been idle 5 seconds"},
        {":irc 317 nick Helper 5 soon :seconds idle, signon time", C('0') + "Helper has been idle 5 seconds"},
        {":irc 319 nick Helper :@#show +#bbs", C('0') + "Helper is on @#show +#bbs"},
        {":irc 330 nick SaslNick bbsacct :is logged in as", C('0') + "SaslNick is logged in as bbsacct"},
        {":irc 301 nick Helper2 :gone fishing", C('0') + "Helper2 is away: gone fishing"},
        {":irc 671 nick Helper :is using a secure connection", C('0') + "Helper is using a secure connection"},
        {":irc 275 nick Helper :is connected via SSL (secure link)",
         C('0') + "Helper is connected via SSL (secure link)"},
        {":irc 276 nick Helper :has client certificate fingerprint 77a8",
         C('0') + "Helper has client certificate fingerprint 77a8"},
        {":irc 378 nick Helper :is connecting from *@127.0.0.1 127.0.0.1",
         C('0') + "Helper is connecting from *@127.0.0.1 127.0.0.1"},
        {":irc 338 nick Helper 10.0.0.7 :actually using host", C('0') + "Helper actually using host 10.0.0.7"},
        {":irc 338 nick Helper :is actually qa@10.0.0.7 [10.0.0.7]",
         C('0') + "Helper is actually qa@10.0.0.7 [10.0.0.7]"},
        {":irc 318 nick Helper :End of WHOIS list", kHidden},
        // WHOWAS.
        {":irc 314 nick Helper ~qa 127.0.0.1 * :QA Helper", C('0') + "Helper was ~qa@127.0.0.1 (QA Helper)"},
        {":irc 406 nick nobody :There was no such nickname", C('0') + "There was no such nickname: nobody"},
        {":irc 369 nick nobody :End of WHOWAS", kHidden},
        // WHO.
        {":irc 352 nick #bbs ~qa 127.0.0.1 irc.test Helper G@ :0 QA Helper",
         C('0') + "#bbs Helper is ~qa@127.0.0.1 (QA Helper), away, channel operator"},
        {":irc 352 nick * ~qa 127.0.0.1 irc.test Helper H+ :0 QA Helper",
         C('0') + "Helper is ~qa@127.0.0.1 (QA Helper), voiced"},
        {":irc 352 nick #bbs ~qa 127.0.0.1 irc.test Helper HrB", C('0') + "#bbs Helper is ~qa@127.0.0.1"},
        {":irc 315 nick #bbs :End of WHO list", kHidden},
        // USERHOST and ISON.
        {":irc 302 nick :Op*=+op@h Gone=-gone@h Both*=-b@h",
         C('0') + "Op is op@h (operator)" + CRLF + C('0') + "Gone is gone@h (away)" + CRLF + C('0') +
             "Both is b@h (operator, away)"},
        {":irc 302 nick :Odd", C('0') + "Odd"},
        {":irc 302 nick :", kHidden},
        {":irc 303 nick :alice bob", C('0') + "Online: alice bob"},
        {":irc 303 nick :", C('0') + "Online: (none)"},
        // TIME and VERSION.
        {":irc 391 nick irc.test :Thursday December 17 2026 -- 05:15 UTC",
         C('0') + "Time on irc.test: Thursday December 17 2026 -- 05:15 UTC"},
        {":irc 351 nick ngIRCd-26.1. irc.test :IDENT+IPv6", C('0') + "Server irc.test runs ngIRCd-26.1."},
        // Channel modes and creation time.
        {":irc 324 nick #show +nt", C('0') + "#show has modes +nt"},
        {":irc 324 nick #show +lk 25 :door", C('0') + "#show has modes +lk 25 door"},
        {":irc 324 nick #show :+", C('0') + "#show has no modes"},
        {":irc 324 nick #show", C('0') + "#show has no modes"},
        {":irc 329 nick #show 1797449155", C('0') + "#show was created Wed 2026-12-16 19:25:55"},
        {":irc 329 nick #show :1797449155", C('0') + "#show was created Wed 2026-12-16 19:25:55"},
        {":irc 329 nick #show", C('0') + "#show was created "},
        // SASL.
        {":irc 900 nick nick!u@h bbsacct :You are now logged in as bbsacct", C('0') + "You are now logged in as bbsacct"},
        {":irc 901 nick nick!u@h :You are now logged out", C('0') + "You are now logged out"},
        {":irc 903 nick :SASL authentication successful", C('0') + "SASL authentication successful"},
        {":irc 904 nick :SASL authentication failed", kHidden},  // the negotiation says it
        // A PART with its reason.
        {":bob!u@h PART #c :see you", C('A') + "*** bob has left #c. (see you)"},
        // Text from the server is never read as a layout.
        {":irc 301 nick {1} :[{-}] {2:time}", C('0') + "{1} is away: [{-}] {2:time}"},
    };
    for (const auto& c : cases) {
        // The nickname passed in matches the target of the replies in this table, not the "carol"
        // of the other one.
        EXPECT_EQ(Show(Shown(RenderServerLine(c.line, "nick"))), Show(c.expected)) << "line: " << Show(c.line);
    }
}

// The last parameter begins at a colon that follows a space. A colon inside a word is ordinary
// text, so "CHANLIMIT=#&+:10" stays one parameter.
TEST(Render, ParsesTheTrailingParameterAfterSpaceColon) {
    const IrcMessage m = ParseMessage(":irc 005 carol CHANLIMIT=#&+:10  PREFIX=(ov)@+ :are supported");
    EXPECT_EQ(m.prefix, "irc");
    EXPECT_EQ(m.command, "005");
    // The four are "carol", the two settings and the trailing text. The double space between the
    // settings must not yield an empty fifth. The assertion ends the test here if the count is
    // wrong, since the next checks index into the list.
    ASSERT_EQ(m.params.size(), 4u);
    EXPECT_EQ(m.params[1], "CHANLIMIT=#&+:10");
    EXPECT_EQ(m.params[3], "are supported");
    EXPECT_TRUE(m.hasTrailing);
    // Leading blanks are skipped and the command is put into upper case, so code that compares
    // commands needs one spelling only.
    const IrcMessage bare = ParseMessage("  ping x:y");
    EXPECT_EQ(bare.command, "PING");
    // Last gives the final parameter whether or not a colon introduced it; hasTrailing tells the
    // two apart.
    EXPECT_EQ(bare.Last(), "x:y");
    EXPECT_FALSE(bare.hasTrailing);
    EXPECT_EQ(ParseMessage(":a!b@c PRIVMSG #x :").Last(), "");
    // A colon with nothing after it still counts as a trailing parameter, an empty one. Last alone
    // would not show that the colon was there.
    EXPECT_TRUE(ParseMessage(":a!b@c PRIVMSG #x :").hasTrailing);
    EXPECT_EQ(ParseMessage(":a!b@c PRIVMSG").SourceNick(), "a");
    // IRC treats the brackets as the upper case of the braces, so "[x]" and "{X}" are the same
    // nickname. A plain comparison that ignores the case of letters would miss this.
    EXPECT_TRUE(SameNick("Nick[x]", "nick{X}"));
    EXPECT_FALSE(SameNick("nick", "nick_"));
}

TEST(NamesList, GroupsSortsAndWraps) {
    // The leading "^", "`" and "5" are dropped, while brackets, braces, "_" and "|" belong to the
    // name and stay. The order is that of the names with their letters in upper case: "x" sorts as
    // "X", which comes before "[", and so "x" precedes "[x]".
    EXPECT_EQ(FormatNamesList("[x] ]y {z }w _u |v ^c `d 5x"),
              C('5') + "Users: " + C('0') + "c, d, x, [x], ]y, _u, {z, |v, }w");
    // Only the first mark decides the group and is removed. "@+bob" is an operator shown as
    // "+bob", and the second "@" of "@@x" stays as well. The double blank between them adds no
    // empty name.
    EXPECT_EQ(FormatNamesList("@+bob  @@x"), C('5') + "Ops: " + C('0') + "+bob, @x");
    // Without names there is no "Users: " heading either.
    EXPECT_EQ(FormatNamesList(""), "");

    // Thousands of entries: each group sorted, continued on further lines of
    // at most 78 visible columns, broken after the space of ", ".
    std::string names;
    // The expected text of each group, built without any line breaks.
    std::string ops, voiced, users;
    // Counts down, so the names arrive in reverse order and the list is right only if it is really
    // sorted.
    for (int i = 2999; i >= 0; --i) {
        // Large enough for "n", four digits and the final zero byte, 6 in all.
        char name[8];
        std::snprintf(name, sizeof name, "n%04d", i);
        // The remainder by 3 picks the mark: n0000 gets "@", n0001 gets "+" and n0002 gets none.
        // That puts 1000 names into each group.
        names += std::string(i % 3 == 0 ? "@" : i % 3 == 1 ? "+" : "") + name + " ";
    }
    // Counts up with the same rule for the groups. The digits are padded with zeros, so the order
    // of the numbers is also the order of the text.
    for (int i = 0; i < 3000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%04d", i);
        std::string& group = i % 3 == 0 ? ops : i % 3 == 1 ? voiced : users;
        // The separator goes before every name but the first, so a group does not end in ", ".
        group += (group.empty() ? "" : ", ") + std::string(name);
    }
    const std::string r = FormatNamesList(names);
    const auto lines = SplitFields("\r\n", r);
    // Shows that the text was wrapped at all. With its separator a name takes 7 columns, so 11 fit
    // into 78 and 3000 names need more than 270 lines; 150 leaves room for other ways to break.
    ASSERT_GT(lines.size(), 150u);
    std::string all;
    for (const auto& l : lines) {
        std::string visible = l;
        // Colour codes take no room on the screen, so they are removed from a copy before the
        // width is measured. The line itself keeps them for the comparison after the loop.
        for (size_t p; (p = visible.find('\x03')) != std::string::npos;) visible.erase(p, 2);
        EXPECT_LE(visible.size(), 78u) << l;
        // Joins the lines again with nothing between them, which undoes the wrapping.
        all += l;
    }
    // The joined lines must equal the unwrapped groups exactly, so a break adds a CR LF and
    // changes nothing else: no name is lost or repeated, and the space of ", " stays at the end of
    // the line before the break. The groups meet without a separator here because the CR LF
    // between them went with the split.
    EXPECT_EQ(all, C('5') + "Ops: " + C('0') + ops + C('5') + "Voice: " + C('0') + voiced + C('5') +
                       "Users: " + C('0') + users);
    // Needs its own check on the raw text: a CR LF at the very end could at most add an empty
    // line, which would leave the joined text the same.
    EXPECT_NE(r.substr(r.size() - 2), CRLF);
}

// NormalizeChannel drops a leading colon and makes sure that the result begins with "#". "&local"
// therefore becomes "#&local", the form the JOIN event shows, and an empty name becomes a lone
// "#".
TEST(Helpers, Channels) {
    EXPECT_EQ(NormalizeChannel("#chan"), "#chan");
    EXPECT_EQ(NormalizeChannel(":#chan"), "#chan");
    EXPECT_EQ(NormalizeChannel("&local"), "#&local");
    EXPECT_EQ(NormalizeChannel(""), "#");
    EXPECT_EQ(NormalizeChannel("x#"), "#x");
    // The first character gets one colour and the rest another. Unlike NormalizeChannel this keeps
    // a "!" as it is, with no "#" put before it.
    EXPECT_EQ(ColorChannelName("!abc"), C('A') + "!" + C('5') + "abc");
    // An empty name still yields "#" and both colour codes, so text that follows it has a defined
    // colour.
    EXPECT_EQ(ColorChannelName(""), C('A') + "#" + C('5'));
}

}  // namespace
}  // namespace kx
