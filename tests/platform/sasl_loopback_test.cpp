// SASL PLAIN through a real socket: the test plays the IRC server on
// 127.0.0.1 (CAP, AUTHENTICATE, the SASL numerics, then the welcome after
// CAP END) and the negotiator drives the gateway's socket set.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "irc/message.h"
#include "irc/sasl.h"
#include "event_loop.h"
#include "platform/qt_ports.h"

namespace kx {
namespace {

using Lines = std::vector<std::string>;

using test::App;
using test::WaitUntil;

// Cuts CR LF lines off a buffer.
Lines TakeLines(std::string& buf) {
    // Only complete lines leave the buffer. A tail without CR LF stays in `buf` for the next call,
    // so a line split over two reads is joined: "A\r\nB" yields {"A"} and keeps "B".
    Lines out;
    size_t p;
    while ((p = buf.find("\r\n")) != std::string::npos) {
        out.push_back(buf.substr(0, p));
        buf.erase(0, p + 2);
    }
    return out;
}

// A scripted IRC server: every line it gets is answered by `answer`.
class LoopbackServer {
public:
    // Called once per received line, and each string it returns goes back with CR LF added. While
    // it is empty, lines are recorded but get no reply, so set it before the client registers.
    std::function<Lines(const std::string& line)> answer;
    // In arrival order and without the CR LF, so a test can compare the whole conversation with
    // one list.
    Lines received;

    LoopbackServer() {
        App();
        // Port 0 lets the system pick a free port, which port() then reports to the client.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            peer_ = server_.nextPendingConnection();
            QObject::connect(peer_, &QTcpSocket::readyRead, [this] {
                buf_ += peer_->readAll().toStdString();
                for (const std::string& line : TakeLines(buf_)) {
                    // Recorded before it is answered, so a line that gets no reply still shows up
                    // in the list.
                    received.push_back(line);
                    for (const std::string& reply : answer ? answer(line) : Lines{}) {
                        const std::string out = reply + "\r\n";
                        peer_->write(out.data(), static_cast<qint64>(out.size()));
                    }
                }
            });
        });
    }
    int port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
    std::string buf_;
};

// The client: registration through the socket set, with the negotiator
// between the socket and the registration, ticked by a timer.
class SaslClient {
public:
    // `clock_` starts here and supplies the time for Start, OnLine and OnTick as well as
    // `endedAtMs`, so all of these are milliseconds on one scale.
    SaslClient(const std::string& user, const std::string& password, int64_t timeoutMs)
        : sasl_(user, password, timeoutMs) {
        clock_.start();
        set_.Resize(1);
        set_.onDataArrival = [this](int node) {
            buf_ += set_.GetData(node);
            for (const std::string& line : TakeLines(buf_)) {
                lines.push_back(line);
                // Every line goes through the negotiator, the welcome included, and whatever it
                // wants sent in return goes out before the next line is looked at.
                Apply(sasl_.OnLine(ParseMessage(line), clock_.elapsed()));
            }
        };
        // Without the tick a silent server would never lead to a time-out, because OnLine runs
        // only when a line arrives.
        QObject::connect(&tick_, &QTimer::timeout, [this] { Apply(sasl_.OnTick(clock_.elapsed())); });
        tick_.start(20);
    }
    // Returns true once the opening lines are handed to the socket, not once the server has
    // welcomed the client; callers wait for 001 themselves. False means that no connection came
    // about.
    bool Register(int port) {
        set_.Connect(0, "127.0.0.1", port);
        if (!WaitUntil([&] { return set_.IsConnected(0); })) return false;
        // Start comes before NICK and USER so that CAP LS is the first line the server gets.
        Apply(sasl_.Start(clock_.elapsed()));
        Send("NICK bob");
        Send("USER bob 0 * :Bob");
        return true;
    }
    bool Seen(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    Lines lines;
    // Kept as a list rather than a single value, so that an outcome reported twice would be
    // noticed.
    std::vector<SaslNegotiator::Outcome> outcomes;
    std::string reason;
    int64_t endedAtMs = -1;

private:
    void Send(const std::string& line) { set_.SendData(0, line + "\r\n"); }
    // Carries out one step of the negotiator: its messages are sent first, then an outcome, if
    // there is one, is noted with its reason and time.
    void Apply(const SaslNegotiator::Step& step) {
        for (const IrcMessage& m : step.send) Send(SerializeMessage(m));
        if (step.outcome != SaslNegotiator::Outcome::None) {
            outcomes.push_back(step.outcome);
            reason = step.reason;
            endedAtMs = clock_.elapsed();
        }
    }
    SaslNegotiator sasl_;
    QtSocketSet set_;
    QElapsedTimer clock_;
    QTimer tick_;
    std::string buf_;
};

// How long each answer may take: short for the test, long enough for a busy
// machine.
constexpr int64_t kAnswerMs = 2000;

// How the scripted server behaves.
enum class Script { Accepts, Rejects, NoSasl, Silent };

Lines Answer(Script script, const std::string& line, const std::string& goodPayload) {
    const std::string s = ":irc.loop ";
    // Tested before the script is looked at, so even the Silent server welcomes a client that
    // gives up on SASL and ends the negotiation.
    if (line == "CAP END") return {s + "001 bob :Welcome to the loopback network bob"};
    if (script == Script::Silent) return {};
    if (line == "CAP LS 302") {
        if (script == Script::NoSasl) return {s + "CAP * LS :multi-prefix"};
        // The capability list comes in two parts. The `*` before the colon marks the first as
        // unfinished, and sasl is only in the second, so a client that decided after one line
        // would wrongly find no SASL.
        return {s + "CAP * LS * :multi-prefix away-notify", s + "CAP * LS :sasl=PLAIN,EXTERNAL"};
    }
    if (line == "CAP REQ :sasl") return {s + "CAP * ACK :sasl"};
    if (line == "AUTHENTICATE PLAIN") return {"AUTHENTICATE +"};
    // AUTHENTICATE PLAIN was handled above, so what gets here is the payload. Rejects answers 904
    // even when it is correct, and Accepts does so when it is not.
    if (line.rfind("AUTHENTICATE ", 0) == 0) {
        if (script == Script::Accepts && line == "AUTHENTICATE " + goodPayload) {
            return {s + "900 * bob!bob@127.0.0.1 bob :You are now logged in as bob",
                    s + "903 * :SASL authentication successful"};
        }
        return {s + "904 * :SASL authentication failed"};
    }
    return {};
}

TEST(SaslLoopback, TheServerDecidesAndRegistrationGoesOnAfterCapEnd) {
    App();
    // The length is explicit because the text holds NUL bytes, at which a plain C string would
    // end: 3 + 1 + 3 + 1 + 11 = 19.
    const std::string payload = Base64Encode(std::string("bob\0bob\0open sesame", 19));
    struct Case {
        const char* name;
        Script script;
        std::string password;
        SaslNegotiator::Outcome outcome;
        std::string reason;
        Lines clientLines;  // what the server got, in order
    };
    using O = SaslNegotiator::Outcome;
    // NICK and USER precede CAP REQ in each list because Register sends them without waiting for
    // the reply to CAP LS. The failed cases end with CAP END too: registration goes on without
    // SASL.
    const std::vector<Case> cases = {
        {"success", Script::Accepts, "open sesame", O::Succeeded, "",
         {"CAP LS 302", "NICK bob", "USER bob 0 * :Bob", "CAP REQ :sasl", "AUTHENTICATE PLAIN",
          "AUTHENTICATE " + payload, "CAP END"}},
        {"904", Script::Rejects, "open sesame", O::Failed, "904 SASL authentication failed",
         {"CAP LS 302", "NICK bob", "USER bob 0 * :Bob", "CAP REQ :sasl", "AUTHENTICATE PLAIN",
          "AUTHENTICATE " + payload, "CAP END"}},
        {"no sasl offered", Script::NoSasl, "open sesame", O::Failed, "does not offer SASL",
         {"CAP LS 302", "NICK bob", "USER bob 0 * :Bob", "CAP END"}},
        {"no answer", Script::Silent, "open sesame", O::Failed, "no answer",
         {"CAP LS 302", "NICK bob", "USER bob 0 * :Bob", "CAP END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.answer = [&](const std::string& line) { return Answer(c.script, line, payload); };
        SaslClient client("bob", c.password, kAnswerMs);
        ASSERT_TRUE(client.Register(server.port()));
        // Answer() sends 001 only in reply to CAP END, so once it is seen the negotiation is over
        // and the lists below are complete.
        ASSERT_TRUE(WaitUntil([&] { return client.Seen(" 001 bob "); })) << c.name;
        ASSERT_EQ(client.outcomes.size(), 1u);
        EXPECT_EQ(client.outcomes[0], c.outcome);
        EXPECT_NE(client.reason.find(c.reason), std::string::npos) << client.reason;
        EXPECT_EQ(server.received, c.clientLines);
        for (const std::string& l : server.received) {
            EXPECT_EQ(l.find("sesame"), std::string::npos) << "the password crossed the wire in clear: " << l;
        }
        if (c.script == Script::Silent) {
            EXPECT_GE(client.endedAtMs, kAnswerMs);  // not before the answer time
        }
    }
}

TEST(SaslLoopback, WithoutAUserTheRegistrationBytesAreUnchanged) {
    App();
    LoopbackServer server;
    server.answer = [](const std::string& line) {
        // No CAP END is expected here, so USER itself has to trigger the welcome.
        return line.rfind("USER", 0) == 0 ? Lines{":irc.loop 001 bob :Welcome"} : Lines{};
    };
    SaslClient client("", "unused", kAnswerMs);
    ASSERT_TRUE(client.Register(server.port()));
    ASSERT_TRUE(WaitUntil([&] { return client.Seen(" 001 bob "); }));
    // The condition is never true, so this waits the full 2200 ms, giving a late time-out the
    // chance to send something or report an outcome.
    WaitUntil([] { return false; }, kAnswerMs + 200);  // past the answer time: nothing more
    EXPECT_EQ(server.received, (Lines{"NICK bob", "USER bob 0 * :Bob"}));
    EXPECT_TRUE(client.outcomes.empty());
}

}  // namespace
}  // namespace kx
