// What a server line means beyond its rendering: the caller's user@host as
// the server shows it, the nicknames tried when one is taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "irc/protocol.h"

namespace kx {
namespace {

// Each row is one call with its own nickname and stored user@host, so no row depends on another.
// The rows cover three sources: the nick!user@host at the end of a 001 welcome, the prefix of a
// line the caller sent, and the host named by a 396. A row about somebody else, without a host or
// without a nickname yet must teach nothing.
TEST(Protocol, CallerUserHostFollowsTheServer) {
    const struct {
        std::string line, nick, known, learned;  // "" learned: nothing new
    } cases[] = {
        {":irc.test 001 carol :Welcome to the Internet Relay Network carol!~carol@127.0.0.1", "carol", "",
         "~carol@127.0.0.1"},
        {":irc 001 Caller1 :Welcome to the Localnet IRC Network Caller1!caller1@127.0.0.1", "Caller1", "",
         "caller1@127.0.0.1"},
        {":irc 001 carol :Welcome to the network", "carol", "", ""},
        {":irc 001 carol :Welcome bob!b@h", "carol", "", ""},  // someone else
        {":Carol!~carol@host.example JOIN :#bbs", "carol", "~carol@127.0.0.1", "~carol@host.example"},
        {":carol!~carol@127.0.0.1 JOIN :#bbs", "carol", "~carol@127.0.0.1", ""},  // known already
        {":carol!~carol@127.0.0.1 NICK :robert", "carol", "", "~carol@127.0.0.1"},
        {":bob!~bob@10.0.0.1 JOIN :#bbs", "carol", "", ""},
        {":irc 396 carol cloak.example :is now your displayed host", "carol", "~carol@127.0.0.1",
         "~carol@cloak.example"},
        {":irc 396 carol qa@cloak.example :is now your displayed host", "carol", "~carol@127.0.0.1",
         "qa@cloak.example"},
        {":irc 396 carol cloak.example :is now your displayed host", "carol", "", ""},  // no user known
        {":carol!carol JOIN :#bbs", "carol", "", ""},  // no host
        {":carol!~carol@127.0.0.1 JOIN :#bbs", "", "", ""},  // no nickname yet
    };
    for (const auto& c : cases) {
        const auto learned = CallerUserHost(ParseMessage(c.line), c.nick, c.known);
        EXPECT_EQ(learned.value_or(""), c.learned) << c.line;
    }
}

// Runs the same lookup through the session state. Interpret hands its findings back in the
// Reaction, and ApplyState puts them into the state, so the two go in pairs. The second line
// depends on that order: its bare host can only be completed with the "~carol" stored from the
// first.
TEST(Protocol, InterpretKeepsTheCallerUserHost) {
    ProtocolState state;
    state.nick = "carol";
    const ProtocolContext ctx{1000, 1, "1.1.060402"};
    Reaction r = Interpret(":irc 001 carol :Welcome to the Internet Relay Network carol!~carol@127.0.0.1", state, ctx);
    ApplyState(state, r);
    EXPECT_EQ(state.userHost, "~carol@127.0.0.1");
    r = Interpret(":irc 396 carol cloak.example :is now your displayed host", state, ctx);
    ApplyState(state, r);
    EXPECT_EQ(state.userHost, "~carol@cloak.example");
}

TEST(Protocol, CtcpRequestSendersAreBounded) {
    ProtocolState state;
    state.nick = "carol";
    // A hundred different nicknames, n0 to n99, send one CTCP request each, which is the case
    // where a record per sender would grow without end.
    for (int i = 0; i < 100; ++i) {
        // Time advances by 10 with each sender, so the requests come in quick succession, not far
        // apart.
        const ProtocolContext ctx{i * 10, 1, "1.1.060402"};
        Reaction r = Interpret(":n" + std::to_string(i) + "!u@h PRIVMSG carol :\x01VERSION\x01", state, ctx);
        EXPECT_TRUE(r.shown.has_value()) << i;  // a new sender is always shown
        ApplyState(state, r);
        // Checked after each request and not just at the end, so a record that overshoots and is
        // trimmed later fails too.
        EXPECT_LE(state.ctcpShownMs.size(), ProtocolState::kMaxCtcpSenders);
    }
}

// The lines of a session in turn -> what the caller sees of each, the
// lines the caller sees nothing of as "-".
std::vector<std::string> SeenInTurn(const std::vector<std::string>& lines, ProtocolState& state) {
    // One context serves all lines, so no time passes between them and what is seen depends on the
    // lines and the state alone.
    const ProtocolContext ctx{1000, 1, "1.1.060402"};
    std::vector<std::string> seen;
    for (const std::string& line : lines) {
        Reaction r = Interpret(line, state, ctx);
        // Must come before the next Interpret: names held from a 353 reach the following 353 or
        // 366 only through the state.
        ApplyState(state, r);
        // A line shown as empty text stays "", while one not shown becomes "-". The row for an
        // empty names list relies on this difference.
        std::string text = r.shown.value_or("-");
        // A colour code is two characters, \x03 and the one after it, so both go: \x03 "5Users: "
        // becomes "Users: ". The search starts again from the front until no \x03 is left.
        for (size_t p; (p = text.find('\x03')) != std::string::npos;) text.erase(p, 2);
        seen.push_back(text);
    }
    return seen;
}

// The 353 lines show nothing by themselves; the names wait in the state until a 366, a 353 for
// another channel or some other line brings them out. In the last case the list comes first and
// the line that released it follows after a CR LF.
TEST(Protocol, NamesOfAChannelShowAsOneList) {
    const struct {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> seen;
    } cases[] = {
        {"several lines, one list at the end",
         {":s 353 carol = #a :bob @op", ":s 353 carol = #a :+vee amy", ":s 366 carol #a :End of NAMES list"},
         {"-", "-", "Ops: op\r\nVoice: vee\r\nUsers: amy, bob"}},
        // NAMES without a channel (ngIRCd): one list per channel, one 366.
        {"channels in turn",
         {":s 353 carol = #a :bob", ":s 353 carol = #b :amy", ":s 366 carol * :End of NAMES list"},
         {"-", "Users: bob", "Users: amy"}},
        {"a lost 366: the list comes before the next line",
         {":s 353 carol = #a :bob", ":bob!u@h PRIVMSG #a :hi"},
         {"-", "Users: bob\r\nbob : hi"}},
        {"a 366 with nothing held", {":s 366 carol #a :End of NAMES list"}, {"-"}},
        {"an empty list: an empty line", {":s 353 carol = #a :", ":s 366 carol #a :End"}, {"-", ""}},
    };
    for (const auto& c : cases) {
        // A new state for each row, so names held by one row can't turn up in the next.
        ProtocolState state;
        state.nick = "carol";
        EXPECT_EQ(SeenInTurn(c.lines, state), c.seen) << c.what;
        // Whichever line released the list, the state must be empty afterwards, or the same names
        // would be shown a second time.
        EXPECT_FALSE(state.heldNames.has_value()) << c.what;
    }

    // A list beyond what is held is shown in parts, each a whole list.
    ProtocolState state;
    state.nick = "carol";
    // One name of 400 characters per line, all for the same channel and with no 366, so only the
    // limit on held names can bring anything out.
    const std::string line = ":s 353 carol = #big :" + std::string(400, 'n');
    const ProtocolContext ctx{1000, 1, "1.1.060402"};
    int parts = 0;
    for (int i = 0; i < 400; ++i) {
        Reaction r = Interpret(line, state, ctx);
        ApplyState(state, r);
        if (r.shown) ++parts;
        // After a part is shown the state may hold no list at all, which counts as size 0. The
        // assertion stops the loop at the first line that passes the limit.
        ASSERT_LE(state.heldNames ? state.heldNames->names.size() : 0u, ProtocolState::kMaxHeldNames);
    }
    // At least two parts prove that holding starts afresh after the first one was shown.
    EXPECT_GE(parts, 2);
}

// The same 312 reply reads differently by what came before it: "was on" between the 314 and the
// 369 of a WHOWAS, "is on" once the 369 has closed it. All four lines therefore share one state
// and their order matters.
TEST(Protocol, WhowasTellsWhereTheUserWas) {
    ProtocolState state;
    state.nick = "carol";
    EXPECT_EQ(SeenInTurn({":s 314 carol Gone ~g 127.0.0.1 * :Gone User",
                          ":s 312 carol Gone irc.test :Thu Dec 17 05:14:40 2026", ":s 369 carol Gone :End of WHOWAS",
                          ":s 312 carol Here irc.test :Test server"},
                         state),
              (std::vector<std::string>{"Gone was ~g@127.0.0.1 (Gone User)",
                                        "Gone was on irc.test (Thu Dec 17 05:14:40 2026)", "-",
                                        "Here is on irc.test (Test server)"}));
}

TEST(Protocol, FallbackNicknames) {
    const struct {
        std::string requested;
        int maxLength;
        std::vector<std::string> tries;
    } cases[] = {
        // The whole nickname is kept when a character more fits.
        {"Taken", 9, {"Taken_", "Taken1", "Taken2", "Taken3", "Taken4"}},
        {"Taken1", 9, {"Taken1_", "Taken11", "Taken12", "Taken13", "Taken14"}},
        {"NineChars", 9, {"NineChar_", "NineChar1", "NineChar2", "NineChar3", "NineChar4"}},
        {"NineChars", 30, {"NineChars_", "NineChars1", "NineChars2", "NineChars3", "NineChars4"}},
        {"LongerThanNine", 9, {"LongerTh_", "LongerTh1", "LongerTh2", "LongerTh3", "LongerTh4"}},
        {"x", 9, {"x_", "x1", "x2", "x3", "x4"}},
    };
    for (const auto& c : cases) {
        // Try 0 appends an underscore, tries 1 to 4 the digit itself. The name is cut only as far
        // as needed: "NineChars" with a limit of 9 loses its last letter to make "NineChar_", but
        // with a limit of 30 stays whole.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(FallbackNick(c.requested, k, c.maxLength), c.tries[k]) << c.requested;
    }
    // An empty nickname gives no fallback, not a bare "_".
    EXPECT_EQ(FallbackNick("", 0, 9), "");
    // An empty result also marks the end of the tries: at index 10 there is no further name to
    // offer.
    EXPECT_EQ(FallbackNick("Taken1", 10, 9), "");
}

}  // namespace
}  // namespace kx
