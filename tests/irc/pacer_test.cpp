// Flood control with explicit milliseconds: the burst, the pace after it,
// tokens coming back, urgent lines, the bounded queue, pacing off; the CTCP
// reply limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "irc/pacer.h"

namespace kx {
namespace {

using Lines = std::vector<IrcMessage>;

IrcMessage L(int i) { return MakeMessage("PRIVMSG", {"#c", "line " + std::to_string(i)}); }
IrcMessage M(const std::string& line) { return ParseMessage(line); }

TEST(FloodPacer, BurstAtOnceThenOneLinePerInterval) {
    FloodPacer p(5, 1000);
    const int64_t t0 = 50000;
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(p.Push(L(i)));
    EXPECT_EQ(p.TakeDue(t0), (Lines{L(1), L(2), L(3), L(4), L(5)}));
    EXPECT_EQ(p.NextDueMs(), t0 + 1000);
    EXPECT_TRUE(p.TakeDue(t0 + 999).empty());
    EXPECT_EQ(p.TakeDue(t0 + 1000), Lines{L(6)});
    EXPECT_EQ(p.NextDueMs(), t0 + 2000);
    // A late tick gives what has come due meanwhile, not more.
    EXPECT_EQ(p.TakeDue(t0 + 3500), (Lines{L(7), L(8)}));
    EXPECT_EQ(p.NextDueMs(), std::nullopt);
    EXPECT_TRUE(p.Drained());
}

TEST(FloodPacer, TokensComeBackOnePerIntervalUpToTheBurst) {
    FloodPacer p(3, 1000);
    for (int i = 1; i <= 3; ++i) p.Push(L(i));
    EXPECT_EQ(p.TakeDue(0).size(), 3u);
    // Quiet for 2.5 s: two tokens back.
    for (int i = 4; i <= 7; ++i) p.Push(L(i));
    EXPECT_EQ(p.TakeDue(2500), (Lines{L(4), L(5)}));
    EXPECT_EQ(p.NextDueMs(), 3000);
    EXPECT_EQ(p.TakeDue(3000), Lines{L(6)});
    // Quiet for a long time: never more than the burst at once.
    p.Push(L(8));
    p.Push(L(9));
    p.Push(L(10));
    EXPECT_EQ(p.TakeDue(4000), Lines{L(7)});
    EXPECT_EQ(p.TakeDue(60000), (Lines{L(8), L(9), L(10)}));
    for (int i = 11; i <= 14; ++i) p.Push(L(i));
    EXPECT_EQ(p.TakeDue(600000), (Lines{L(11), L(12), L(13)}));
    EXPECT_EQ(p.NextDueMs(), 601000);
}

TEST(FloodPacer, UrgentLinesGoFirstAndAreNeverDelayed) {
    FloodPacer p(2, 1000);
    for (int i = 1; i <= 4; ++i) p.Push(L(i));
    EXPECT_EQ(p.TakeDue(0), (Lines{L(1), L(2)}));
    p.PushUrgent(M("PONG :irc.example.net"));
    EXPECT_EQ(p.NextDueMs(), 0);  // at once, though no token is left
    EXPECT_EQ(p.TakeDue(10), Lines{M("PONG :irc.example.net")});
    EXPECT_EQ(p.TakeDue(1000), Lines{L(3)});
    // With tokens at hand the urgent line takes one, ahead of the queue.
    p.PushUrgent(M("PONG :x"));
    EXPECT_EQ(p.TakeDue(5000), (Lines{M("PONG :x"), L(4)}));
    p.Push(L(5));
    EXPECT_TRUE(p.TakeDue(5000).empty());
    EXPECT_EQ(p.NextDueMs(), 6000);
}

TEST(FloodPacer, TheQueueIsBounded) {
    FloodPacer p(1, 1000, 64);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(p.Push(L(i)));
    EXPECT_FALSE(p.Push(M("one too many")));
    EXPECT_EQ(p.Waiting(), 64u);
    EXPECT_EQ(p.TakeDue(0), Lines{L(0)});
    EXPECT_TRUE(p.Push(L(64)));  // room again
    EXPECT_FALSE(p.Push(L(65)));
    p.PushUrgent(M("PONG :a"));  // urgent lines are always taken
    EXPECT_EQ(p.Waiting(), 65u);
}

TEST(FloodPacer, BurstZeroTurnsPacingOff) {
    FloodPacer p(0, 1000);
    Lines all;
    for (int i = 0; i < 30; ++i) {
        p.Push(L(i));
        all.push_back(L(i));
    }
    EXPECT_EQ(p.TakeDue(0), all);
    EXPECT_TRUE(p.Drained());
    EXPECT_EQ(p.NextDueMs(), std::nullopt);
}

TEST(FloodPacer, AQuitAfterQueuedLinesIsDueWithinTheCloseWait) {
    // The close waits up to 2 s for the queue to drain: after a spent burst,
    // one queued line and the QUIT behind it go out within that time.
    FloodPacer p(2, 1000);
    p.Push(L(1));
    p.Push(L(2));
    EXPECT_EQ(p.TakeDue(0).size(), 2u);
    p.Push(L(3));
    p.Push(M("QUIT :bye"));
    int64_t now = 0;
    Lines sent;
    while (!p.Drained() && now <= FloodPacer::kCloseWaitMs) {
        for (auto& l : p.TakeDue(now)) sent.push_back(l);
        now = p.NextDueMs().value_or(now);
    }
    EXPECT_EQ(sent, (Lines{L(3), M("QUIT :bye")}));
    EXPECT_TRUE(p.Drained());
}

TEST(FloodPacer, LastLineGoesBehindAFullQueueAndTheDrainTimeIsBounded) {
    FloodPacer p(2, 1000, 3);
    for (int i = 1; i <= 5; ++i) p.Push(L(i));  // 4 and 5 do not fit
    EXPECT_EQ(p.TakeDue(0).size(), 2u);
    EXPECT_EQ(p.DrainTimeMs(), 1000);
    EXPECT_TRUE(p.Push(L(6)));
    EXPECT_TRUE(p.Push(L(7)));
    EXPECT_FALSE(p.Push(L(8)));
    p.PushLast(M("QUIT :bye"));
    EXPECT_EQ(p.Waiting(), 4u);
    EXPECT_EQ(p.DrainTimeMs(), 4000);
    int64_t now = 0;
    Lines sent;
    while (!p.Drained()) {
        now = p.NextDueMs().value_or(now);
        for (auto& l : p.TakeDue(now)) sent.push_back(l);
    }
    EXPECT_EQ(sent, (Lines{L(3), L(6), L(7), M("QUIT :bye")}));
    EXPECT_LE(now, 4000);
}

TEST(FloodPacer, ConfigureAndReset) {
    FloodPacer p;  // 5 lines, then one per second
    EXPECT_EQ(p.burst(), 5);
    EXPECT_EQ(p.intervalMs(), 1000);
    p.Configure(2, 500);
    for (int i = 1; i <= 3; ++i) p.Push(L(i));
    EXPECT_EQ(p.TakeDue(0).size(), 2u);
    EXPECT_EQ(p.NextDueMs(), 500);
    p.Reset();
    EXPECT_TRUE(p.Drained());
    for (int i = 1; i <= 3; ++i) p.Push(L(i));
    EXPECT_EQ(p.TakeDue(100).size(), 2u);  // a full bucket again
    p.Configure(-3, -1);                    // nonsense: pacing off
    EXPECT_EQ(p.TakeDue(100), Lines{L(3)});
}

TEST(FloodPacer, TimeGoingBackNeverReleasesLines) {
    FloodPacer p(1, 1000);
    p.Push(L(1));
    p.Push(L(2));
    EXPECT_EQ(p.TakeDue(10000).size(), 1u);
    EXPECT_TRUE(p.TakeDue(0).empty());
    EXPECT_EQ(p.TakeDue(11000), Lines{L(2)});
}

TEST(CtcpReplyLimiter, ChannelRepliesOncePerGatewayInterval) {
    CtcpReplyLimiter lim;
    EXPECT_TRUE(lim.AllowChannel(1000));
    EXPECT_FALSE(lim.AllowChannel(1000 + CtcpReplyLimiter::kChannelIntervalMs - 1));
    EXPECT_TRUE(lim.Allow(1, 1500));  // the per-node limit is apart
    EXPECT_TRUE(lim.AllowChannel(1000 + CtcpReplyLimiter::kChannelIntervalMs));
    EXPECT_TRUE(lim.AllowChannel(0));  // the clock went back: never stuck
}

// Per gateway, not per node: a request to 25 callers at once gets one reply.
TEST(CtcpReplyLimiter, OneReplyPerTwoSecondsForTheGateway) {
    CtcpReplyLimiter lim;
    struct Case {
        int node;
        int64_t ms;
        bool allowed;
    };
    const Case cases[] = {
        {1, 1000, true},  {1, 1500, false}, {2, 1500, false},  // another node waits as well
        {1, 2999, false}, {2, 3000, true},  {1, 4999, false}, {1, 5000, true}, {3, 5001, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lim.Allow(c.node, c.ms), c.allowed) << "node " << c.node << " at " << c.ms;
    }
    lim.Reset(1);
    EXPECT_FALSE(lim.Allow(1, 5002));  // a session's end does not lift the gateway's limit
    int replies = 0;
    for (int node = 0; node < 25; ++node) replies += lim.Allow(node, 8000) ? 1 : 0;
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(lim.Allow(4, 0));  // the clock went back: never stuck
}

}  // namespace
}  // namespace kx
