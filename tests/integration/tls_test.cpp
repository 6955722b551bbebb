// TLS through the gateway's socket set against a real ngircd listening with a
// self-signed certificate: a pinned fingerprint is trusted and registration
// works; a wrong pin, the CA check on a self-signed certificate and a server
// that does not speak TLS are refused at once and reported once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "irc_fixture.h"
#include "irc/message.h"
#include "irc/sasl.h"
#include "platform/qt_ports.h"

namespace kx::itest {
namespace {

// A node of a QtSocketSet, with every reported TLS error and every line kept.
class TlsNode {
public:
    TlsNode() {
        set.Resize(2);
        set.onTlsError = [this](int node, const std::string& reason) { errors.push_back(std::to_string(node) + ":" + reason); };
        set.onDataArrival = [this](int node) {
            buf += set.GetData(node);
            size_t p;
            while ((p = buf.find("\r\n")) != std::string::npos) {
                lines.push_back(buf.substr(0, p));
                buf.erase(0, p + 2);
                if (onLine) onLine(lines.back());
            }
        };
    }
    std::function<void(const std::string&)> onLine;
    bool Seen(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    QtSocketSet set;
    std::vector<std::string> errors;
    std::vector<std::string> lines;
    std::string buf;
};

class Tls : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        if (IsSkipped()) return;
        IrcServer::Options o;
        o.tls = true;
        server = std::make_unique<IrcServer>(o);
        ASSERT_TRUE(server->ok()) << server->error();
    }
    std::unique_ptr<IrcServer> server;
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string WithoutColons(std::string s) {
    std::erase(s, ':');
    return s;
}

TEST_F(Tls, PinnedFingerprintIsTrustedAndRegistrationWorks) {
    // openssl's form, and the same in lower case without colons.
    for (const std::string& pin : {server->fingerprint(), Lower(WithoutColons(server->fingerprint()))}) {
        SCOPED_TRACE(pin);
        TlsNode n;
        n.set.Connect(1, "127.0.0.1", server->tlsPort(), ConnectOptions{true, pin});
        EXPECT_NE(n.set.State(1), SocketState::Connected);
        ASSERT_TRUE(WaitUntil([&] { return n.set.IsConnected(1) || !n.errors.empty(); })) << "no handshake";
        ASSERT_TRUE(n.errors.empty()) << n.errors.front();
        n.set.SendData(1, "NICK tlsuser\r\nUSER tls 0 * :TLS User\r\n");
        ASSERT_TRUE(WaitUntil([&] { return n.Seen(" 001 tlsuser "); })) << n.buf;

        // A closed TLS connection ends with the TLS close notification: the
        // server sees the client close, not a broken TLS stream.
        const size_t from = server->Log().size();
        n.set.SendData(1, "QUIT :bye\r\n");
        n.set.Close(1);
        EXPECT_EQ(n.set.State(1), SocketState::Closed);
        EXPECT_TRUE(WaitUntil([&] { return server->Log().find("closed (in:", from) != std::string::npos; }))
            << server->Log();
        const std::string log = server->Log().substr(from);
        EXPECT_NE(log.find("Got QUIT command"), std::string::npos) << log;
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
    }
}

// ngircd knows CAP but offers no sasl: the negotiation ends with CAP END and
// the registration the server held back goes on.
TEST_F(Tls, SaslAgainstAServerWithoutSaslEndsAndRegistrationGoesOn) {
    TlsNode n;
    SaslNegotiator sasl("bob", "secret");
    std::vector<SaslNegotiator::Step> steps;
    auto apply = [&](SaslNegotiator::Step step) {
        for (const IrcMessage& m : step.send) n.set.SendData(1, SerializeMessage(m) + "\r\n");
        steps.push_back(std::move(step));
    };
    n.onLine = [&](const std::string& line) { apply(sasl.OnLine(ParseMessage(line), 0)); };
    n.set.Connect(1, "127.0.0.1", server->tlsPort(), ConnectOptions{true, server->fingerprint()});
    ASSERT_TRUE(WaitUntil([&] { return n.set.IsConnected(1); }));
    apply(sasl.Start(0));
    n.set.SendData(1, "NICK saslbob\r\nUSER bob 0 * :Bob\r\n");
    ASSERT_TRUE(WaitUntil([&] { return n.Seen(" 001 saslbob "); })) << n.buf;
    EXPECT_TRUE(n.Seen("CAP * LS :"));
    EXPECT_EQ(sasl.outcome(), SaslNegotiator::Outcome::Failed);
    const auto end = std::find_if(steps.begin(), steps.end(),
                                  [](const SaslNegotiator::Step& s) { return s.outcome != SaslNegotiator::Outcome::None; });
    ASSERT_NE(end, steps.end());
    EXPECT_EQ(end->send, std::vector<IrcMessage>{MakeMessage("CAP", {"END"})});
    EXPECT_NE(end->reason.find("does not offer SASL"), std::string::npos) << end->reason;
    n.set.Close(1);
}

TEST_F(Tls, RefusedConnectionsReportOnceAndCloseAtOnce) {
    struct Case {
        const char* what;
        int port;
        std::string pin;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"wrong pin", server->tlsPort(), std::string(64, '0'), "fingerprint"},
        {"self-signed certificate without a pin", server->tlsPort(), "", "self-signed"},
        {"server without TLS", server->port(), server->fingerprint(), "no tls handshake within 3 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsNode n;
        n.set.SetHandshakeTimeoutMs(3000);
        QElapsedTimer t;
        t.start();
        n.set.Connect(1, "localhost", c.port, ConnectOptions{true, c.pin});
        ASSERT_TRUE(WaitUntil([&] { return !n.errors.empty(); }));
        EXPECT_EQ(n.set.State(1), SocketState::Closed);
        EXPECT_LT(t.elapsed(), 15000);  // well before the 30-second wait
        Pause(300);
        ASSERT_EQ(n.errors.size(), 1u);
        EXPECT_EQ(n.errors[0].rfind("1:", 0), 0u);
        EXPECT_NE(Lower(n.errors[0]).find(c.reason), std::string::npos) << n.errors[0];
        // The gateway's "Connection failed" line takes the same reason.
        EXPECT_NE(Lower(n.set.ErrorText(1)).find(c.reason), std::string::npos) << n.set.ErrorText(1);
        EXPECT_FALSE(n.set.IsConnected(1));
        EXPECT_TRUE(n.lines.empty());
        n.set.SendData(1, "NICK nobody\r\n");  // dropped: nothing passes an unchecked connection

        // The node connects again, plainly, as before.
        n.errors.clear();
        n.set.Connect(1, "127.0.0.1", server->port());
        ASSERT_TRUE(WaitUntil([&] { return n.set.IsConnected(1); }));
        n.set.SendData(1, "NICK plainuser\r\nUSER p 0 * :Plain\r\n");
        EXPECT_TRUE(WaitUntil([&] { return n.Seen(" 001 plainuser "); }));
        EXPECT_TRUE(n.errors.empty());
        n.set.Close(1);
    }
}

TEST_F(Tls, AMalformedPinIsRefusedWithoutConnecting) {
    TlsNode n;
    Pause(300);  // the start-up probes are logged
    const size_t from = server->Log().size();
    n.set.Connect(0, "127.0.0.1", server->tlsPort(), ConnectOptions{true, "AB:CD:not-hex"});
    ASSERT_EQ(n.errors.size(), 1u);
    EXPECT_NE(n.errors[0].find("not a SHA-256 fingerprint"), std::string::npos) << n.errors[0];
    EXPECT_EQ(n.set.State(0), SocketState::Closed);
    Pause(200);
    EXPECT_EQ(server->Log().find("Accepted connection", from), std::string::npos) << server->Log();
}

}  // namespace
}  // namespace kx::itest
