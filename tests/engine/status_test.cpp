// The status text of korvex --status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/gateway.h"
#include "engine/status.h"

namespace kx {
namespace {

class StatusReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        g.sessions.resize(4);
    }
    static constexpr std::time_t kOpened = 1797415200;  // 2026-12-16 10:00:00 UTC
    Gateway g;
};

TEST_F(StatusReportTest, OneLinePerNodeWithASessionThenTheCounters) {
    Session& s1 = g.sessions[1];
    s1.phase = Phase::Open;
    s1.irc.nick = "Caller1";
    s1.host = "irc.example.net";
    s1.port = 6667;
    s1.openedAt = kOpened;
    s1.linesDelivered = 42;
    s1.waitingBytes = 4;  // in whole lines not yet in the output file
    s1.partialLine = "abc";  // and after the last line end
    Session& s3 = g.sessions[3];
    s3.phase = Phase::Open;
    s3.runStart = kOpened;  // a delivery run is under way
    s3.irc.nick = "Other";
    s3.host = "127.0.0.1";
    s3.port = 6697;
    s3.openedAt = kOpened + 3600;
    g.totalConnections = 9;
    g.activeConnections = 2;

    EXPECT_EQ(StatusReport(g, kOpened + 90061),
              "node 1: Caller1 on irc.example.net:6667 (open) since 2026-12-16 10:00:00 (1d 1h 1m 1s), "
              "42 lines delivered, 7 bytes waiting\n"
              "node 3: Other on 127.0.0.1:6697 (delivering) since 2026-12-16 11:00:00 (1d 0h 1m 1s), "
              "0 lines delivered, 0 bytes waiting\n"
              "connections: 9 total, 2 active\n");
}

TEST_F(StatusReportTest, NoSessions) {
    g.totalConnections = 3;
    EXPECT_EQ(StatusReport(g, kOpened), "no sessions\nconnections: 3 total, 0 active\n");
    g.sessions.clear();  // before start-up ends
    EXPECT_EQ(StatusReport(g, kOpened), "no sessions\nconnections: 3 total, 0 active\n");
}

// What a caller or a server chose cannot reach the sysop's terminal as
// control sequences; a missing time gives defined text.
TEST_F(StatusReportTest, CallersTextIsShownSafely) {
    Session& s = g.sessions[0];
    s.phase = Phase::Open;
    s.irc.nick = "Bad\x1b[2JNick\r\n";
    s.host = "h\x07";
    EXPECT_EQ(StatusReport(g, 0),
              "node 0: Bad?[2JNick?? on h?:0 (open) since - (0d 0h 0m 0s), 0 lines delivered, 0 bytes waiting\n"
              "connections: 0 total, 0 active\n");
}

}  // namespace
}  // namespace kx
