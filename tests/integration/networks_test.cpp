// Today's networks through the whole gateway against a real ngircd: TLS with
// a pinned certificate (and a wrong pin refused and logged), a nickname taken
// at registration, a caller typing fast without being thrown out for
// flooding, and SASL settings whose password never reaches the log.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "irc_fixture.h"

namespace kx::itest {
namespace {

std::string C(char code) { return std::string{'\x03', code}; }

class Networks : public IntegrationTest {
protected:
    // KORVEX.INI is written from what the server turned out to be.
    void Start(const IrcServer::Options& o, const std::function<std::string(const IrcServer&)>& ini) {
        server = std::make_unique<IrcServer>(o);
        ASSERT_TRUE(server->ok()) << server->error();
        bbs = std::make_unique<SampleBbs>(server->port());
        WriteFile(bbs->mainDir() + "/KORVEX.INI", ini(*server));
        ASSERT_TRUE(korvex.Start(bbs->mainDir(), bbs->instanceName())) << korvex.err();
        door = std::make_unique<Door>(*bbs, 1);
    }
    void TearDown() override {
        if (korvex.pid() > 0) korvex.Terminate();
    }

    std::unique_ptr<IrcServer> server;
    std::unique_ptr<SampleBbs> bbs;
    KorvexProcess korvex;
    std::unique_ptr<Door> door;
};

IrcServer::Options WithTls() {
    IrcServer::Options o;
    o.tls = true;
    return o;
}

TEST_F(Networks, TlsWithAPinnedCertificate) {
    // The server's certificate is self-signed: only the pin makes it trusted.
    Start(WithTls(), [](const IrcServer& s) { return "[Server 127.0.0.1]\nTLSFingerprint=" + s.fingerprint() + "\n"; });
    // "+" before the port asks for TLS.
    WriteFile(door->File('B'), "127.0.0.1\r\n+" + std::to_string(server->tlsPort()) +
                                   "\r\nSecure1\r\nguest host server Joe Caller\r\n");
    ASSERT_TRUE(door->WaitForText("Welcome to the Internet Relay Network", 30000)) << door->seen() << bbs->Log();
    EXPECT_EQ(bbs->Log().find("TLS error"), std::string::npos);
}

TEST_F(Networks, TlsWithAWrongPinIsRefusedAndLogged) {
    Start(WithTls(), [](const IrcServer&) {
        return "[Server 127.0.0.1]\nTLS=yes\nTLSFingerprint=" + std::string(64, 'A') + "\n";
    });
    WriteFile(door->File('B'), "127.0.0.1\r\n" + std::to_string(server->tlsPort()) +
                                   "\r\nSecure2\r\nguest host server Joe Caller\r\n");
    ASSERT_TRUE(WaitUntil([&] { return bbs->Log().find("[1] TLS error: ") != std::string::npos; }, 30000))
        << bbs->Log();
    EXPECT_TRUE(door->WaitNoSession());
    EXPECT_FALSE(Exists(door->File('C')));
    EXPECT_NE(korvex.out().find("[1] TLS error: "), std::string::npos) << korvex.out();
    // The failure line says why, not only that the connection failed.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return bbs->Log().find("[1] Connection failed: the server certificate's SHA-256 fingerprint is ") !=
                   std::string::npos;
        },
        30000))
        << bbs->Log();
}

TEST_F(Networks, TakenNicknameFallsBackAtRegistration) {
    Start({}, [](const IrcServer&) { return std::string(); });
    RawIrcClient holder;
    ASSERT_TRUE(holder.Connect(server->port(), "Taken1"));
    door->Request(server->port(), "Taken1");
    ASSERT_TRUE(door->WaitForText("Welcome to the Internet Relay Network Taken1_", 30000)) << door->seen();
    EXPECT_NE(door->seen().find(C('9') + "*** The nickname Taken1 is not available; trying Taken1_."),
              std::string::npos);
    // The caller's own action shows the nickname in use.
    ASSERT_TRUE(door->Say("JOIN #fallback"));
    ASSERT_TRUE(door->WaitForText("*** Taken1_ has entered #fallback."));
    ASSERT_TRUE(door->Say("PRIVMSG #fallback :+ME waves"));
    EXPECT_TRUE(door->WaitForText(C('U') + "* Taken1_ waves"));
    EXPECT_NE(bbs->Log().find("[1] Nickname Taken1 is not available, trying: Taken1_"), std::string::npos);
}

TEST_F(Networks, FastCallerIsPacedNotThrownOut) {
    // ngircd's own flood protection on: a client sending much faster than
    // one line a second is disconnected for "Excess Flood".
    IrcServer::Options o;
    o.floodProtection = true;
    Start(o, [](const IrcServer&) { return std::string(); });
    RawIrcClient listener;
    ASSERT_TRUE(listener.Connect(server->port(), "listener"));
    listener.Send("JOIN #fast");
    ASSERT_TRUE(listener.WaitFor("JOIN"));
    door->Request(server->port(), "Fast1");
    ASSERT_TRUE(door->WaitForText("Welcome to the Internet Relay Network", 30000));
    ASSERT_TRUE(door->Say("JOIN #fast"));
    ASSERT_TRUE(door->WaitForText("has entered #fast."));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(door->Say("PRIVMSG #fast :line " + std::to_string(100 + i)));
    EXPECT_TRUE(listener.WaitFor("line 119", 60000));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(listener.Seen("line " + std::to_string(100 + i))) << i;
    EXPECT_EQ(door->seen().find("Flood"), std::string::npos) << door->seen();
    EXPECT_TRUE(Exists(door->File('C')));  // the session stands
}

TEST_F(Networks, SaslPasswordNeverReachesTheLog) {
    // ngircd offers no SASL: the negotiation fails, the caller is told, and
    // registration goes on. The test server speaks no TLS, which SASL
    // credentials would otherwise imply: TLS=no says so (and is warned of).
    Start({}, [](const IrcServer&) {
        return std::string("[Server 127.0.0.1]\nTLS=no\nSASLUser=caller\nSASLPassword=Sup3rS3cret!\n");
    });
    door->Request(server->port(), "Sasl1");
    ASSERT_TRUE(door->WaitForText("Welcome to the Internet Relay Network", 30000)) << door->seen();
    EXPECT_NE(door->seen().find("SASL authentication failed"), std::string::npos) << door->seen();
    EXPECT_NE(bbs->Log().find("[1] SASL authentication failed"), std::string::npos);
    EXPECT_NE(bbs->Log().find("[Server 127.0.0.1]: TLS=no sends the SASL password in clear"), std::string::npos);
    korvex.Terminate();
    EXPECT_EQ(bbs->Log().find("Sup3rS3cret"), std::string::npos);
    EXPECT_EQ(korvex.out().find("Sup3rS3cret"), std::string::npos);
    EXPECT_EQ(korvex.err().find("Sup3rS3cret"), std::string::npos);
}

}  // namespace
}  // namespace kx::itest
