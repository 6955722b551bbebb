// Credentials and a plain port the door names, as an attacker would try it:
// a local account listens on 127.0.0.1 and plays an IRC server that offers
// SASL PLAIN, recording every byte; a door asks the gateway for that port on
// a host whose SASL account (or certificate pin) the sysop keeps in
// KORVEX.INI, and whose IRC-S.CFG line holds a server password. Credentials
// and a pin mean TLS whatever the port: the listener gets a TLS hello and no
// registration, and the session fails like any TLS failure. Only TLS=no,
// the sysop's explicit choice (warned of at load), lets SASL go out in clear.
// The server password of the host's first line goes to any port of the host;
// it is held back from a plain connection only when its line names the TLS
// port (a downgrade).
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <vector>

#include "irc_fixture.h"

namespace kx::itest {
namespace {

const std::string kSaslPassword = "Sup3rS3cret!";
const std::string kServerPassword = "S3rverPass";
// base64 of "caller\0caller\0Sup3rS3cret!", the SASL PLAIN message.
const std::string kSaslPayload = "Y2FsbGVyAGNhbGxlcgBTdXAzclMzY3JldCE=";

// A plain TCP listener answering like an IRC server with SASL PLAIN; it
// greets first, as many servers do, holds the welcome until CAP END once CAP
// was asked for, and keeps every byte it receives.
class SaslBait {
public:
    SaslBait() {
        EnsureApp();
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections;
                auto client = std::make_shared<Client>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, client] { OnRead(s, *client); });
                Send(s, ":bait.test NOTICE * :*** Looking up your hostname");
            }
        });
    }
    int port() const { return server_.serverPort(); }

    int connections = 0;
    std::string received;  // every byte of every connection, in order

private:
    struct Client {
        std::string buf;
        std::string nick;
        bool capOpen = false;
        bool user = false;
    };
    static void Send(QTcpSocket* s, const std::string& line) {
        const std::string out = line + "\r\n";
        s->write(out.data(), static_cast<qint64>(out.size()));
    }
    void OnRead(QTcpSocket* s, Client& c) {
        const QByteArray bytes = s->readAll();
        received.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        c.buf.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        std::string line;
        while (TakeLine(c.buf, &line)) {
            if (line.rfind("CAP LS", 0) == 0) {
                c.capOpen = true;
                Send(s, ":bait.test CAP * LS :sasl=PLAIN");
            } else if (line.rfind("CAP REQ", 0) == 0) {
                Send(s, ":bait.test CAP * ACK :sasl");
            } else if (line == "AUTHENTICATE PLAIN") {
                Send(s, "AUTHENTICATE +");
            } else if (line.rfind("AUTHENTICATE ", 0) == 0) {
                Send(s, ":bait.test 903 * :SASL authentication successful");
            } else if (line == "CAP END") {
                c.capOpen = false;
            } else if (line.rfind("NICK ", 0) == 0) {
                c.nick = line.substr(5);
            } else if (line.rfind("USER ", 0) == 0) {
                c.user = true;
            }
            if (c.user && !c.capOpen) {
                c.user = false;
                Send(s, ":bait.test 001 " + c.nick + " :Welcome to the Internet Relay Network " + c.nick);
            }
        }
    }
    QTcpServer server_;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class ClearCredentials : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
};

TEST_F(ClearCredentials, OnlyAnExplicitTlsNoLetsCredentialsGoToAPlainPort) {
    const std::string sasl = "SASLUser=caller\nSASLPassword=" + kSaslPassword + "\n";
    const std::string pin = "TLSFingerprint=" + std::string(64, 'A') + "\n";
    struct Case {
        const char* what;
        std::string section;  // of [Server 127.0.0.1]
        const char* tlsBecause;  // "": plain, as the sysop chose
        const char* warning;     // once in the event log at load ("": none)
        const char* linePort = "";   // the port of the IRC-S.CFG line ("": the listener's)
        bool passwordHeld = false;   // not sent: the line names the TLS port
    };
    const std::vector<Case> cases = {
        {"SASL credentials", sasl, "KORVEX.INI holds SASL credentials for the server", ""},
        {"a pin", pin, "KORVEX.INI pins the server's certificate", ""},
        {"a pin, SASL credentials and TLS=no", "TLS=no\n" + pin + sasl, "KORVEX.INI pins the server's certificate",
         "[Server 127.0.0.1]: TLS=no is not followed: a pinned certificate needs TLS"},
        {"SASL credentials and TLS=no", "TLS=no\n" + sasl, "",
         "[Server 127.0.0.1]: TLS=no sends the SASL password in clear"},
        {"a server password of a line for another port", "", "", "", "6667"},
        {"a server password of a line for the TLS port", "", "", "", "6697", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaslBait bait;
        ASSERT_GT(bait.port(), 0);
        SampleBbs bbs(bait.port());
        WriteFile(bbs.mainDir() + "/KORVEX.INI", "[Server 127.0.0.1]\n" + c.section);
        const std::string linePort = *c.linePort ? c.linePort : std::to_string(bait.port());
        WriteFile(bbs.mainDir() + "/IRC-S.CFG", "127.0.0.1 " + linePort + " 0 " + kServerPassword + "\r\n");
        KorvexProcess korvex;
        ASSERT_TRUE(korvex.Start(bbs.mainDir(), bbs.instanceName())) << korvex.err();
        Door door(bbs, 1);
        door.Request(bait.port(), "Bait1");

        if (*c.tlsBecause) {
            // Refused the way any TLS failure is: logged, shown, no session
            // (or, were it spoken plainly, the registration seen at once).
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return bbs.Log().find("[1] TLS error: ") != std::string::npos ||
                           bait.received.find("CAP LS") != std::string::npos ||
                           bait.received.find("PASS ") != std::string::npos;
                },
                30000))
                << bbs.Log();
            EXPECT_NE(bbs.Log().find("[1] TLS error: "), std::string::npos) << bbs.Log();
            EXPECT_TRUE(door.WaitNoSession());
            EXPECT_FALSE(Exists(door.File('C')));
            EXPECT_NE(bbs.Log().find("[1] TLS used on port " + std::to_string(bait.port()) + ": " + c.tlsBecause),
                      std::string::npos) << bbs.Log();
            EXPECT_TRUE(korvex.WaitForOutput("[1] TLS error: ")) << korvex.out();
            // The listener was reached and got a TLS hello, nothing readable.
            ASSERT_GE(bait.connections, 1);
            ASSERT_FALSE(bait.received.empty());
            EXPECT_EQ(bait.received[0], '\x16');
            for (const std::string& secret : {std::string("AUTHENTICATE"), std::string("CAP LS"), std::string("NICK"),
                                              std::string("PASS"), kSaslPassword, kSaslPayload, kServerPassword}) {
                EXPECT_EQ(bait.received.find(secret), std::string::npos) << secret;
            }
        } else {
            ASSERT_TRUE(door.WaitForText("Welcome to the Internet Relay Network Bait1", 30000))
                << door.seen() << bbs.Log();
            if (c.section.find("SASLUser") != std::string::npos) {
                EXPECT_NE(bait.received.find("AUTHENTICATE " + kSaslPayload + "\r\n"), std::string::npos)
                    << bait.received;
            }
            if (c.passwordHeld) {
                EXPECT_EQ(bait.received.find("PASS"), std::string::npos) << bait.received;
                EXPECT_NE(bbs.Log().find("[1] The server password of 127.0.0.1 is not sent in clear to port " +
                                         std::to_string(bait.port()) +
                                         ": its line in IRC-S.CFG names the TLS port 6697."),
                          std::string::npos)
                    << bbs.Log();
            } else {
                EXPECT_NE(bait.received.find("PASS " + kServerPassword + "\r\n"), std::string::npos) << bait.received;
            }
            EXPECT_EQ(bbs.Log().find("TLS used on port"), std::string::npos) << bbs.Log();
        }
        if (*c.warning) {
            EXPECT_EQ(Count(bbs.Log(), c.warning), 1u) << bbs.Log();
        }
        korvex.Terminate();
        for (const std::string& secret : {kSaslPassword, kSaslPayload, kServerPassword}) {
            EXPECT_EQ(bbs.Log().find(secret), std::string::npos) << secret;
            EXPECT_EQ(korvex.out().find(secret), std::string::npos) << secret;
            EXPECT_EQ(korvex.err().find(secret), std::string::npos) << secret;
        }
    }
}

}  // namespace
}  // namespace kx::itest
