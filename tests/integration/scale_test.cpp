// Many callers at once against a real ngircd: every door that keeps up gets
// every line of a burst, and a shut-down with every door stalled ends at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <string>
#include <vector>

#include "irc_fixture.h"

namespace kx::itest {
namespace {

// Also the number of nodes set up in the sample BBS. Nodes count from 1 and doors from 0, so
// doors[k] is node k + 1.
constexpr int kCallers = 50;

class Scale : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one must stop by
        // itself.
        if (IsSkipped()) return;
        server = std::make_unique<IrcServer>();
        ASSERT_TRUE(server->ok()) << server->error();
        bbs = std::make_unique<SampleBbs>(server->port(), kCallers);
        ASSERT_TRUE(korvex.Start(bbs->mainDir(), bbs->instanceName())) << korvex.err();
        for (int n = 1; n <= kCallers; ++n) {
            doors.push_back(std::make_unique<Door>(*bbs, n));
            doors.back()->Request(server->port(), "Caller" + std::to_string(n));
        }
        // Each stage finishes for every door before the next begins, so all sessions open side by
        // side and the whole channel is present before the talker sends.
        for (auto& d : doors) ASSERT_TRUE(d->WaitReady(60000));
        for (auto& d : doors) ASSERT_TRUE(d->WaitForText("Welcome to the Internet Relay Network", 30000));
        for (auto& d : doors) ASSERT_TRUE(d->Say("JOIN #scale"));
        for (auto& d : doors) ASSERT_TRUE(d->WaitForText("has entered #scale.", 30000)) << d->seen();
        ASSERT_TRUE(talker.Connect(server->port(), "talker"));
        talker.Send("JOIN #scale");
        ASSERT_TRUE(talker.WaitFor("JOIN"));
    }
    void TearDown() override {
        if (korvex.pid() > 0) korvex.Terminate();
    }

    // Members are destroyed in reverse order, so the doors go before the sample BBS they were
    // built on.
    std::unique_ptr<IrcServer> server;
    std::unique_ptr<SampleBbs> bbs;
    KorvexProcess korvex;
    RawIrcClient talker;
    std::vector<std::unique_ptr<Door>> doors;
};

TEST_F(Scale, EveryDoorGetsEveryLineOfABurst) {
    const int lines = 200;
    std::string burst;
    for (int i = 0; i < lines; ++i) {
        // The literal is split because a hex escape takes every hex digit that follows: unsplit,
        // "4b" would become part of it.
        burst += "PRIVMSG #scale :\x03" "4burst\x03 line " + std::to_string(1000 + i) + " to everybody\r\n";
    }
    talker.socket().write(burst.data(), static_cast<qint64>(burst.size()));
    talker.socket().flush();
    const std::string last = "line " + std::to_string(1000 + lines - 1) + " to everybody";
    const bool all = WaitUntil(
        [&] {
            bool done = true;
            // No early exit: every door is read on each pass, so waiting for a slow one never
            // leaves another stalled.
            for (auto& d : doors) {
                d->Consume();
                done = done && d->seen().find(last) != std::string::npos;
            }
            Pause(10);
            return done;
        },
        60000);
    // Not an ASSERT, so after a timeout the loop below still names the node and line that went
    // missing.
    EXPECT_TRUE(all);
    for (size_t k = 0; k < doors.size(); ++k) {
        size_t at = 0;
        for (int i = 0; i < lines; ++i) {
            // The colour codes around "burst" must be gone from the door's text for this to match.
            const std::string want = "burst line " + std::to_string(1000 + i) + " to everybody";
            const size_t p = doors[k]->seen().find(want);
            ASSERT_NE(p, std::string::npos) << "node " << k + 1 << " lost line " << 1000 + i;
            ASSERT_GT(p, at) << "node " << k + 1 << " out of order at line " << 1000 + i;
            at = p;
        }
    }
}

TEST_F(Scale, ShutDownWithEveryDoorStalledEndsAtOnce) {
    // Every door stops reading; text piles up for all of them.
    for (int i = 0; i < 40; ++i) talker.Send("PRIVMSG #scale :" + std::string(100, 'a' + i % 26));
    Pause(1500);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
    // The limit covers all nodes together: waiting 100 ms for each of 50 in turn would already
    // take 5000 ms.
    EXPECT_LT(t.elapsed(), 2000);
    for (int n = 1; n <= kCallers; ++n) {
        for (char letter : {'A', 'B', 'C', 'D'}) EXPECT_FALSE(Exists(bbs->Exchange(n, letter))) << n << letter;
    }
}

}  // namespace
}  // namespace kx::itest
