// Real server traffic (captured from ngIRCd, InspIRCd and ircd-hybrid)
// through the same steps every received line takes on arrival: formatting
// codes removed, trailing spaces removed, parsed, answered where the
// protocol asks, rendered.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "irc/printable.h"
#include "irc/protocol.h"

namespace kx {
namespace {

using test::kHidden;
using test::Show;
using test::Shown;

struct TrafficCase {
    int lineNo = 0;
    std::string received;
    std::string expected;
};

// "^B" -> byte 2 and so on.
std::string Controls(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '^' && i + 1 < s.size() && s[i + 1] >= '@' && s[i + 1] <= '_') {
            out += static_cast<char>(s[i + 1] - '@');
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "{A}" -> byte 3 followed by "A".
std::string Colours(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '{' && i + 2 < s.size() && s[i + 2] == '}') {
            out += '\x03';
            out += s[i + 1];
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<TrafficCase> LoadTraffic(const std::string& name) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/irc/" + name);
    std::vector<TrafficCase> cases;
    std::vector<std::string> rendered;
    auto finish = [&] {
        if (cases.empty()) return;
        std::string joined;
        for (size_t i = 0; i < rendered.size(); ++i) joined += (i ? "\r\n" : "") + rendered[i];
        cases.back().expected = joined;
        rendered.clear();
    };
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        if (line.rfind("< ", 0) == 0) {
            finish();
            cases.push_back({no, Controls(line.substr(2)), ""});
        } else if (line == ">") {
            rendered.push_back("");
        } else if (line.rfind("> ", 0) == 0) {
            rendered.push_back(Colours(line.substr(2)));
        }
    }
    finish();
    return cases;
}

// A session of `nick` that takes every line's state changes and keeps
// what it was asked to send, one protocol line each. A capture of a
// connection with SASL starts with the server's answer to CAP LS: the
// gateway had a SASL user (the caller's nickname) and sent CAP LS 302.
struct TrafficSession {
    ProtocolState state;
    std::string sent;

    explicit TrafficSession(std::string nick) {
        state.nick = std::move(nick);
        setenv("TZ", "UTC", 1);  // the dates in the replies are shown in local time
        tzset();
    }
    std::optional<std::string> Receive(const std::string& line) {
        if ((!state.sasl || !state.sasl->Active()) && line.find(" CAP * LS ") != std::string::npos) {
            state.sasl.emplace(state.nick, "secret");
            state.sasl->Start(0);
        }
        const ProtocolContext ctx{1143993809000, 1143993809, "1.1.060402"};
        Reaction r = Interpret(line, state, ctx);
        ApplyState(state, r);
        for (const OutLine& out : r.send) sent += SerializeMessage(out.message) + "\r\n";
        return r.shown;
    }
};

TEST(Traffic, CapturedServerLinesRenderAsTheCallerSeesThem) {
    TrafficSession session("carol");
    const auto cases = LoadTraffic("ngircd_traffic.txt");
    ASSERT_GE(cases.size(), 45u);
    for (const auto& c : cases) {
        const std::optional<std::string> shown = session.Receive(c.received);
        EXPECT_EQ(shown ? *shown : std::string("REMOVE"), c.expected)
            << "ngircd_traffic.txt line " << c.lineNo << ": " << c.received;
    }
    EXPECT_EQ(session.sent,
              "NOTICE bob :\x01VERSION KORVAL v1.1.060402 : Bramblewood BBS\x01\r\nPONG irc.test\r\n");
}

// The same for InspIRCd and ircd-hybrid, as seen by the caller Caller1.
TEST(Traffic, OtherServersLinesRenderAsTheCallerSeesThem) {
    for (const std::string name : {"inspircd_traffic.txt", "hybrid_traffic.txt"}) {
        TrafficSession session("Caller1");
        const auto cases = LoadTraffic(name);
        ASSERT_GE(cases.size(), 100u) << name;
        for (const auto& c : cases) {
            const std::optional<std::string> shown = session.Receive(c.received);
            EXPECT_EQ(shown ? *shown : std::string("REMOVE"), c.expected)
                << name << " line " << c.lineNo << ": " << c.received;
        }
    }
}

// What the caller reads of the replies that used to show raw parameters
// or repeat themselves, each row the first line of a capture that holds
// `line`, the capture replayed from its start in one session.
TEST(Traffic, CapturedRepliesReadAsSentences) {
    const std::string U = "\x03U", O = "\x03" "0";
    struct Row {
        const char* file;
        const char* line;
        std::string shown;
    };
    const std::string bigUsers =
        "NamesListUser02, NamesListUser03, NamesListUser04, \r\n"
        "NamesListUser05, NamesListUser06, NamesListUser07, NamesListUser08, \r\n"
        "NamesListUser09, NamesListUser10, NamesListUser11, NamesListUser12, \r\n"
        "NamesListUser13, NamesListUser14, NamesListUser15, NamesListUser16, \r\n"
        "NamesListUser17, NamesListUser18, NamesListUser19, NamesListUser20, \r\n"
        "NamesListUser21, NamesListUser22, NamesListUser23, NamesListUser24, \r\n"
        "NamesListUser25, NamesListUser26, NamesListUser27, NamesListUser28, \r\n"
        "NamesListUser29, NamesListUser30, NamesListUser31, NamesListUser32, \r\n"
        "NamesListUser33, NamesListUser34, NamesListUser35, NamesListUser36, \r\n"
        "NamesListUser37, NamesListUser38, NamesListUser39, NamesListUser40";
    const std::vector<Row> rows = {
        // A notice to a channel names its sender and the channel.
        {"ngircd_traffic.txt", " NOTICE #cn ", U + "-CnPeer:#cn- channel notice text"},
        {"inspircd_traffic.txt", " NOTICE #cn ", U + "-CnPeer:#cn- channel notice text"},
        {"hybrid_traffic.txt", " NOTICE #cn ", U + "-CnPeer:#cn- channel notice text"},
        // The ends of WHOIS, WHOWAS and WHO answers are not shown.
        {"ngircd_traffic.txt", " 318 carol AwayUser ", kHidden},
        {"inspircd_traffic.txt", " 318 Caller1 AwayUser ", kHidden},
        {"hybrid_traffic.txt", " 318 Caller1 AwayUser ", kHidden},
        {"ngircd_traffic.txt", " 369 carol GoneUser ", kHidden},
        {"inspircd_traffic.txt", " 369 Caller1 GoneUser ", kHidden},
        {"hybrid_traffic.txt", " 369 Caller1 GoneUser ", kHidden},
        {"ngircd_traffic.txt", " 315 carol #inv ", kHidden},
        {"inspircd_traffic.txt", " 315 Caller1 #inv ", kHidden},
        {"hybrid_traffic.txt", " 315 Caller1 #inv ", kHidden},
        // Inside WHOWAS, where the user was: in the past tense.
        {"inspircd_traffic.txt", " 312 Caller1 GoneUser ",
         O + "GoneUser was on irc.insp.test (Thu Dec 17 2026 05:16:39)"},
        {"hybrid_traffic.txt", " 312 Caller1 GoneUser ",
         O + "GoneUser was on irc.hybrid.test (Thu Dec 17 05:14:40 2026)"},
        // No such user: the server's words, then the name.
        {"ngircd_traffic.txt", " 406 carol GoneUser ", O + "There was no such nickname: GoneUser"},
        {"hybrid_traffic.txt", " 401 Caller1 obsacct ", O + "No such nick/channel: obsacct"},
        // WHO: the flags in words.
        {"inspircd_traffic.txt", " KillOp H*@ ",
         O + "#inv KillOp is killop@127.0.0.1 (Observer KillOp), operator, channel operator"},
        {"inspircd_traffic.txt", " 352 Caller1 #inv caller1 ", O + "#inv Caller1 is caller1@127.0.0.1 (First Caller)"},
        // USERHOST, ISON, TIME, VERSION.
        {"inspircd_traffic.txt", " 302 Caller1 :KillOp", O + "KillOp is killop@127.0.0.1 (operator)"},
        {"inspircd_traffic.txt", " 303 Caller1 :KillOp", O + "Online: KillOp"},
        {"inspircd_traffic.txt", " 391 Caller1 ", O + "Time on irc.insp.test: Thu Dec 17 2026 05:16:57"},
        {"inspircd_traffic.txt", " 351 Caller1 ", O + "Server irc.insp.test runs InspIRCd-3."},
        // A channel without modes.
        {"ngircd_traffic.txt", " 324 carol #words ", O + "#words has no modes"},
        // A nickname in use, asked for during the session.
        {"ngircd_traffic.txt", " 433 carol Busy ", O + "The nickname Busy is already in use."},
        {"inspircd_traffic.txt", " 433 Caller1 Busy ", O + "The nickname Busy is already in use."},
        {"hybrid_traffic.txt", " 433 Caller1 Busy ", O + "The nickname Busy is already in use."},
        // 41 users: two 353 lines, one list at the 366.
        {"inspircd_traffic.txt", " 353 Caller1 = #big ", kHidden},
        {"inspircd_traffic.txt", " 366 Caller1 #big ",
         "\x03" "5Ops: " + O + "NamesListUser01\r\n\x03" "5Users: " + O + "Caller1, " + bigUsers},
        // A SASL login refused by the services.
        {"inspircd_traffic.txt", " 904 ", "\x03" "9*** SASL authentication failed."},
    };
    for (const Row& row : rows) {
        TrafficSession session(std::string(row.file).rfind("ngircd", 0) == 0 ? "carol" : "Caller1");
        std::optional<std::optional<std::string>> shown;
        for (const auto& c : LoadTraffic(row.file)) {
            const std::optional<std::string> r = session.Receive(c.received);
            if (c.received.find(row.line) != std::string::npos) {
                shown = r;
                break;
            }
        }
        ASSERT_TRUE(shown.has_value()) << row.file << " holds no line with \"" << row.line << "\"";
        EXPECT_EQ(Show(Shown(*shown)), Show(row.shown)) << row.file << ": " << row.line;
    }
}

// A failed SASL negotiation names the server's numeric and its text in the
// report; the caller is told that it failed.
TEST(Traffic, SaslFailureNamesTheServersReason) {
    ProtocolState state;
    state.nick = "carol";
    state.sasl.emplace("carol", "secret");
    state.sasl->Start(0);
    const ProtocolContext ctx{1000, 1143993809, "1.1.060402"};
    Reaction last;
    for (const char* line : {":s CAP * LS :sasl", ":s CAP * ACK :sasl", "AUTHENTICATE +",
                             ":s 904 * :SASL authentication failed"}) {
        last = Interpret(line, state, ctx);
        ApplyState(state, last);
    }
    ASSERT_EQ(last.reports.size(), 1u);
    EXPECT_EQ(last.reports[0], "SASL authentication failed: 904 SASL authentication failed");
    ASSERT_TRUE(last.shown.has_value());
    EXPECT_EQ(*last.shown, "\x03" "9*** SASL authentication failed.");
    EXPECT_EQ(last.reports[0].find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kx
