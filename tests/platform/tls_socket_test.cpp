// TLS in the socket set against a Qt TLS server on 127.0.0.1 with
// certificates made by openssl: the CA check includes the host name, and a
// close ends the TLS session with its close notification before the TCP end.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "event_loop.h"
#include "platform/qt_ports.h"
#include "util/temp_dir.h"

namespace kx {
namespace {

using test::App;
using test::WaitUntil;

struct Credentials {
    QSslCertificate cert;
    QSslKey key;
};

// A self-signed certificate for `names` (the subject alternative names).
Credentials MakeCertificate(const test::TempDir& dir, const std::string& tag, const std::string& names) {
    const QString key = QString::fromStdString(dir.File(tag + "-key.pem"));
    const QString cert = QString::fromStdString(dir.File(tag + "-cert.pem"));
    QProcess p;
    p.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + QString::fromStdString(tag),
                        "-addext", QString::fromStdString("subjectAltName=" + names), "-keyout", key, "-out", cert});
    p.waitForFinished(60000);
    Credentials c;
    QFile kf(key), cf(cert);
    if (kf.open(QIODevice::ReadOnly)) c.key = QSslKey(&kf, QSsl::Rsa);
    if (cf.open(QIODevice::ReadOnly)) c.cert = QSslCertificate(&cf);
    return c;
}

// A TLS server; every accepted connection is kept with what it received and
// how it ended.
class TlsServer {
public:
    struct Peer {
        QSslSocket* sock = nullptr;
        std::string received;
        std::vector<std::string> errors;  // error strings, in order
        bool disconnected = false;
    };
    explicit TlsServer(const Credentials& c) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(c.cert);
        conf.setPrivateKey(c.key);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(conf);
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (server_.hasPendingConnections()) {
                auto* s = static_cast<QSslSocket*>(server_.nextPendingConnection());
                peers.push_back(std::make_unique<Peer>());
                Peer* p = peers.back().get();
                p->sock = s;
                QObject::connect(s, &QIODevice::readyRead, [p] { p->received += p->sock->readAll().toStdString(); });
                QObject::connect(s, &QAbstractSocket::errorOccurred,
                                 [p](QAbstractSocket::SocketError) { p->errors.push_back(p->sock->errorString().toStdString()); });
                QObject::connect(s, &QAbstractSocket::disconnected, [p] { p->disconnected = true; });
                if (s->bytesAvailable() > 0) p->received += s->readAll().toStdString();
            }
        });
    }
    int port() const { return server_.serverPort(); }
    std::vector<std::unique_ptr<Peer>> peers;

private:
    QSslServer server_;
};

std::string Fingerprint(const QSslCertificate& c) { return c.digest(QCryptographicHash::Sha256).toHex(':').toStdString(); }

class TlsSocket : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
        local = MakeCertificate(dir, "localhost", "DNS:localhost,IP:127.0.0.1");
        other = MakeCertificate(dir, "other.example", "DNS:other.example");
        ASSERT_FALSE(local.cert.isNull());
        ASSERT_FALSE(other.cert.isNull());
        set.Resize(1);
        set.onTlsError = [this](int, const std::string& reason) { errors.push_back(reason); };
        saved = QSslConfiguration::defaultConfiguration();
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }
    // Both certificates count as CA certificates from now on, as if the
    // system trusted them.
    void TrustBoth() {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificate(local.cert);
        conf.addCaCertificate(other.cert);
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    test::TempDir dir;
    Credentials local, other;
    QSslConfiguration saved;
    QtSocketSet set;
    std::vector<std::string> errors;
};

TEST_F(TlsSocket, TheCaCheckIncludesTheHostName) {
    TrustBoth();
    TlsServer right(local), wrong(other);
    set.Connect(0, "localhost", right.port(), ConnectOptions{true, ""});
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(0) || !errors.empty(); }));
    EXPECT_TRUE(errors.empty()) << errors.front();
    set.Close(0);

    set.Connect(0, "localhost", wrong.port(), ConnectOptions{true, ""});  // trusted, but for another name
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(0) || !errors.empty(); }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("host name did not match"), std::string::npos) << errors[0];
    EXPECT_EQ(set.State(0), SocketState::Closed);

    // The pin instead of the CA check: the name no longer matters.
    errors.clear();
    set.Connect(0, "localhost", wrong.port(), ConnectOptions{true, Fingerprint(other.cert)});
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(0) || !errors.empty(); }));
    EXPECT_TRUE(errors.empty());
}

TEST_F(TlsSocket, CloseSendsTheLastLineAndTheTlsCloseNotification) {
    TlsServer server(local);
    set.Connect(0, "127.0.0.1", server.port(), ConnectOptions{true, Fingerprint(local.cert)});
    ASSERT_TRUE(WaitUntil([&] { return set.IsConnected(0); }));
    set.SendData(0, "QUIT :bye\r\n");
    set.Close(0);
    EXPECT_EQ(set.State(0), SocketState::Closed);
    ASSERT_TRUE(WaitUntil([&] { return server.peers.size() == 1 && server.peers[0]->disconnected; }));
    const TlsServer::Peer& p = *server.peers[0];
    EXPECT_EQ(p.received, "QUIT :bye\r\n");
    // Qt's words for a TLS session that its peer closed properly.
    ASSERT_FALSE(p.errors.empty());
    EXPECT_EQ(p.errors[0], "The TLS/SSL connection has been closed");

    // For comparison: a bare TCP end under TLS is told apart.
    QSslSocket raw;
    raw.setPeerVerifyMode(QSslSocket::VerifyNone);
    raw.connectToHostEncrypted("127.0.0.1", static_cast<quint16>(server.port()));
    ASSERT_TRUE(WaitUntil([&] { return raw.isEncrypted() && server.peers.size() == 2; }));
    ::shutdown(static_cast<int>(raw.socketDescriptor()), SHUT_WR);
    ASSERT_TRUE(WaitUntil([&] { return server.peers[1]->disconnected || !server.peers[1]->errors.empty(); }));
    ASSERT_FALSE(server.peers[1]->errors.empty());
    EXPECT_NE(server.peers[1]->errors[0], "The TLS/SSL connection has been closed");
}

}  // namespace
}  // namespace kx
