// Real server traffic (captured from ngIRCd, InspIRCd and ircd-hybrid)
// through the same steps every received line takes on arrival: formatting
// codes removed, trailing spaces removed, parsed, answered where the
// protocol asks, rendered.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "irc/protocol.h"

namespace kx {
namespace {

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
// what it was asked to send, one protocol line each.
struct TrafficSession {
    ProtocolState state;
    std::string sent;

    explicit TrafficSession(std::string nick) {
        state.nick = std::move(nick);
        setenv("TZ", "UTC", 1);  // the dates in the replies are shown in local time
        tzset();
    }
    std::optional<std::string> Receive(const std::string& line) {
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

// A failed SASL negotiation names the server's numeric and its text in the
// report and to the caller.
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
    EXPECT_NE(last.shown->find("*** SASL authentication failed: 904 SASL authentication failed"), std::string::npos);
    EXPECT_EQ(last.reports[0].find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kx
