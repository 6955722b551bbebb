// A session's life against a real ngircd when things go wrong: lines the
// caller hands over before the welcome, a server that stops answering, a
// QUIT behind paced lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <string>

#include "irc_fixture.h"

namespace kx::itest {
namespace {

class SessionLife : public IntegrationTest {
protected:
    // ngircd, a sample BBS with `ini` as its KORVEX.INI, korvex, and a
    // watcher in #life.
    void Start(const std::string& ini = "") {
        server = std::make_unique<IrcServer>();
        ASSERT_TRUE(server->ok()) << server->error();
        bbs = std::make_unique<SampleBbs>(server->port());
        if (!ini.empty()) WriteFile(bbs->mainDir() + "/KORVEX.INI", ini);
        ASSERT_TRUE(korvex.Start(bbs->mainDir(), bbs->instanceName())) << korvex.err();
        ASSERT_TRUE(watcher.Connect(server->port(), "watcher"));
        watcher.Send("JOIN #life");
        ASSERT_TRUE(watcher.WaitFor("JOIN"));
        door = std::make_unique<Door>(*bbs, 1);
    }
    // Opens node 1's session as Caller1, registered and in #life.
    void OpenAndJoin() {
        door->Request(server->port(), "Caller1");
        ASSERT_TRUE(door->WaitReady());
        ASSERT_TRUE(door->WaitForText("Welcome")) << door->seen();
        ASSERT_TRUE(door->Say("JOIN #life"));
        ASSERT_TRUE(door->WaitForText("has entered #life")) << door->seen();
        ASSERT_TRUE(watcher.WaitFor("JOIN :#life"));
    }
    void TearDown() override {
        if (server && server->pid() > 0) ::kill(static_cast<pid_t>(server->pid()), SIGCONT);
        if (korvex.pid() > 0) {
            EXPECT_EQ(korvex.Terminate(), 0) << korvex.err();
        }
    }

    std::unique_ptr<IrcServer> server;
    std::unique_ptr<SampleBbs> bbs;
    KorvexProcess korvex;
    RawIrcClient watcher;
    std::unique_ptr<Door> door;
};

// The nickname is taken, so registration takes a fallback first: the line
// the door hands over at once still reaches the server, after the welcome.
TEST_F(SessionLife, LinesBeforeTheWelcomeAreSentAfterIt) {
    Start();
    RawIrcClient taken;
    ASSERT_TRUE(taken.Connect(server->port(), "Taken1"));
    door->Request(server->port(), "Taken1");
    ASSERT_TRUE(door->WaitReady());
    ASSERT_TRUE(door->Say("+JOIN #life"));
    ASSERT_TRUE(door->Say("PRIVMSG #life :made it"));
    std::string join;
    ASSERT_TRUE(watcher.WaitFor("JOIN :#life", kWaitMs, &join)) << door->seen();
    EXPECT_EQ(join.find(":Taken1!"), std::string::npos) << join;  // the fallback nickname joined
    ASSERT_TRUE(watcher.WaitFor("PRIVMSG #life :made it"));
    EXPECT_TRUE(door->WaitForText("has entered #life")) << door->seen();
    EXPECT_EQ(door->seen().find("not registered"), std::string::npos) << door->seen();
}

// ngircd paused: nothing comes, the gateway's PING is not answered, and the
// session ends through the normal close with the caller and the log told.
TEST_F(SessionLife, ServerThatStopsAnsweringEndsTheSession) {
    Start("[Network]\r\nPingIdleSeconds=2\r\nPingTimeoutSeconds=2\r\n");
    ASSERT_NO_FATAL_FAILURE(OpenAndJoin());
    ASSERT_EQ(::kill(static_cast<pid_t>(server->pid()), SIGSTOP), 0);
    EXPECT_TRUE(door->WaitForText("*** The server stopped answering.")) << door->seen();
    EXPECT_TRUE(door->WaitNoSession()) << door->seen();
    EXPECT_TRUE(korvex.WaitForOutput("[1] The server stopped answering.")) << korvex.out();
    EXPECT_TRUE(korvex.WaitForOutput("[1] Closing connection.")) << korvex.out();
    EXPECT_NE(bbs->Log().find("[1] The server stopped answering."), std::string::npos);
}

// Paced lines handed over faster than they may go, then QUIT: every line
// reaches the channel, then the QUIT with its reason.
TEST_F(SessionLife, QuitGoesAfterThePacedLines) {
    Start("[Network]\r\nFloodBurst=1\r\nFloodInterval=1500\r\n");
    ASSERT_NO_FATAL_FAILURE(OpenAndJoin());
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(door->Say("PRIVMSG #life :flood " + std::to_string(i)));
    ASSERT_TRUE(door->Say("QUIT :bye after flood"));
    std::string quit;
    ASSERT_TRUE(watcher.WaitFor(" QUIT ", 40000, &quit));
    EXPECT_NE(quit.find("bye after flood"), std::string::npos) << quit;
    for (int i = 1; i <= 10; ++i) EXPECT_TRUE(watcher.Seen("PRIVMSG #life :flood " + std::to_string(i))) << i;
    EXPECT_TRUE(door->WaitNoSession());
}

// Nothing listens on the port: the sysop reads why, the door learns it from
// its emptied request file.
TEST_F(SessionLife, FailedOpeningIsReportedWithItsReason) {
    Start();
    door->Request(FreePort(), "Caller1");
    EXPECT_TRUE(korvex.WaitForOutput("[1] Connection failed: ")) << korvex.out();
    EXPECT_TRUE(door->WaitNoSession());
    EXPECT_NE(korvex.out().find("[1] Connection failed: Connection refused"), std::string::npos) << korvex.out();
    EXPECT_NE(bbs->Log().find("[1] Connection failed: "), std::string::npos);
}

// A server that accepts but never answers the TLS handshake holds node 1's
// opening; node 2 opens meanwhile as if node 1 were not there.
TEST_F(SessionLife, StuckOpeningDoesNotHoldUpAnotherNode) {
    Start();
    QTcpServer silent;  // accepts, then says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Door stuck(*bbs, 1);
    // "+port" asks for TLS; the handshake never comes.
    WriteFile(stuck.File('B'), "127.0.0.1\r\n+" + std::to_string(silent.serverPort()) +
                                   "\r\nStuck1\r\nguest host server Joe Caller\r\n");
    ASSERT_TRUE(korvex.WaitForOutput("[1] Creating connection to: 127.0.0.1")) << korvex.out();
    ASSERT_TRUE(WaitUntil([&] { return silent.hasPendingConnections(); }));
    Door quick(*bbs, 2);
    QElapsedTimer t;
    t.start();
    quick.Request(server->port(), "Quick2");
    ASSERT_TRUE(quick.WaitReady()) << korvex.out();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(Exists(stuck.File('C')));                    // node 1 is still opening
    EXPECT_FALSE(ReadFile(stuck.File('B')).empty());
    EXPECT_TRUE(quick.WaitForText("Welcome")) << quick.seen();
}

}  // namespace
}  // namespace kx::itest
