#include "platform/qt_ports.h"

#include <sys/socket.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslSocket>
#include <QEventLoop>
#include <QTimer>
#include <cctype>
#include <ctime>

namespace kx {

QtClock::QtClock() { monotonic_.start(); }

std::time_t QtClock::Now() { return std::time(nullptr); }

int64_t QtClock::NowMs() { return monotonic_.elapsed(); }

QtEventPump::QtEventPump(int minIntervalMs) : minIntervalMs_(minIntervalMs) {}

void QtEventPump::RunPending() {
    if (since_.isValid() && since_.elapsed() < minIntervalMs_) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    since_.restart();
}

void QtEventPump::Wait(int maxMs) {
    if (maxMs < 1) maxMs = 1;
    // The timer wakes the wait when no other event comes in time; it dies
    // with this scope, so it never fires later.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    since_.restart();
}

QtSocketSet::QtSocketSet(QObject* parent) : QObject(parent) {}

QtSocketSet::~QtSocketSet() {
    for (auto& n : nodes_) {
        if (n.sock) {
            n.sock->disconnect(this);
            n.sock->abort();
            delete n.sock.data();
        }
    }
}

int QtSocketSet::Count() const { return static_cast<int>(nodes_.size()); }

void QtSocketSet::Resize(int count) {
    while (Count() < count) {
        const int node = Count();
        nodes_.emplace_back();
        nodes_[node].sock = MakeSocket(node, false);
    }
}

std::string QtSocketSet::NormalizeFingerprint(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == ' ' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex.size() == 64 ? hex : std::string();
}

QTcpSocket* QtSocketSet::MakeSocket(int node, bool tls) {
    QTcpSocket* s = tls ? new QSslSocket(this) : new QTcpSocket(this);
    connect(s, &QTcpSocket::readyRead, this, [this, node, s]() {
        if (Socket(node) != s) return;
        const Slot& n = nodes_[node];
        if (n.tls && (!n.secured || n.failed)) return;  // nothing passes before the check
        if (onDataArrival) onDataArrival(node);
    });
    if (!tls) return s;

    auto* ssl = static_cast<QSslSocket*>(s);
    connect(ssl, &QAbstractSocket::connected, this, [this, node, ssl]() {
        if (Socket(node) != ssl) return;
        nodes_[node].handshaking = true;
        // A server that never finishes the handshake (one that does not
        // speak TLS waits for a line end that never comes) fails it.
        const unsigned attempt = nodes_[node].attempt;
        QTimer::singleShot(handshakeTimeoutMs_, ssl, [this, node, ssl, attempt]() {
            if (Socket(node) != ssl || nodes_[node].attempt != attempt) return;
            const int ms = handshakeTimeoutMs_;
            TlsFailed(node, ssl,
                      "no TLS handshake within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                                                   : std::to_string(ms) + " milliseconds"));
        });
    });
    connect(ssl, &QSslSocket::sslErrors, this, [this, node, ssl](const QList<QSslError>& errors) {
        // With a pin the CA check does not count; the fingerprint is checked
        // once the handshake is through.
        if (Socket(node) != ssl || !nodes_[node].pin.empty()) return;
        // Not ignored: the handshake stops. Only the reasons are kept here.
        QStringList texts;
        for (const QSslError& e : errors) texts << e.errorString();
        TlsFailed(node, ssl, texts.join(QStringLiteral("; ")).toStdString());
    });
    connect(ssl, &QSslSocket::encrypted, this, [this, node, ssl]() {
        if (Socket(node) != ssl) return;
        Slot& n = nodes_[node];
        if (!n.pin.empty()) {
            const QSslCertificate cert = ssl->peerCertificate();
            const std::string got = cert.isNull()
                                        ? std::string()
                                        : cert.digest(QCryptographicHash::Sha256).toHex().toStdString();
            if (got != n.pin) {
                TlsFailed(node, ssl, got.empty() ? "the server sent no certificate"
                                                 : "the server certificate's SHA-256 fingerprint is " + got +
                                                       ", not the pinned one");
                return;
            }
        }
        n.secured = true;
        // Whatever came with the end of the handshake is announced now.
        if (ssl->bytesAvailable() > 0 && onDataArrival) onDataArrival(node);
    });
    connect(ssl, &QAbstractSocket::errorOccurred, this, [this, node, ssl](QAbstractSocket::SocketError error) {
        if (Socket(node) != ssl) return;
        const Slot& n = nodes_[node];
        // A TCP connection that cannot be made is no TLS error; one that ends
        // during the handshake is.
        const bool tlsError = error == QAbstractSocket::SslHandshakeFailedError ||
                              error == QAbstractSocket::SslInternalError ||
                              error == QAbstractSocket::SslInvalidUserDataError;
        if (n.secured || n.failed || !(n.handshaking || tlsError)) return;
        TlsFailed(node, ssl, ssl->errorString().toStdString());
    });
    return s;
}

void QtSocketSet::TlsFailed(int node, QTcpSocket* s, const std::string& reason) {
    Slot& n = nodes_[node];
    if (n.failed || n.secured) return;
    n.failed = true;
    // The socket is ended once the signal that told of the failure is done.
    QPointer<QTcpSocket> p(s);
    QTimer::singleShot(0, this, [p]() {
        if (p) p->abort();
    });
    if (onTlsError) onTlsError(node, reason.empty() ? std::string("TLS handshake failed") : reason);
}

QTcpSocket* QtSocketSet::Socket(int node) const {
    if (node < 0 || node >= Count() || nodes_[node].removed) return nullptr;
    return nodes_[node].sock.data();
}

bool QtSocketSet::Usable(int node) const {
    const QTcpSocket* s = Socket(node);
    if (!s || s->state() != QAbstractSocket::ConnectedState) return false;
    const Slot& n = nodes_[node];
    return !n.tls || (n.secured && !n.failed);
}

void QtSocketSet::Remove(int node) {
    if (!Socket(node)) return;
    Close(node);
    QTcpSocket* s = nodes_[node].sock.data();
    s->disconnect(this);
    s->deleteLater();
    nodes_[node].sock = nullptr;
    nodes_[node].removed = true;
}

SocketState QtSocketSet::State(int node) {
    QTcpSocket* s = Socket(node);
    if (!s) return SocketState::Closed;
    const Slot& n = nodes_[node];
    if (n.tls && n.failed) return SocketState::Closed;
    switch (s->state()) {
        case QAbstractSocket::HostLookupState: return SocketState::Resolving;
        case QAbstractSocket::ConnectingState: return SocketState::Connecting;
        case QAbstractSocket::ConnectedState:
            return !n.tls || n.secured ? SocketState::Connected : SocketState::Connecting;  // handshake
        case QAbstractSocket::ClosingState: return SocketState::Closing;
        default: return SocketState::Closed;
    }
}

void QtSocketSet::Close(int node) {
    QTcpSocket* s = Socket(node);
    if (!s || s->state() == QAbstractSocket::UnconnectedState) {
        if (s && s->isOpen()) s->readAll();  // nothing of an old connection survives
        return;
    }
    const bool usable = Usable(node);
    const bool tls = nodes_[node].tls;
    s->disconnect(this);
    nodes_[node] = Slot{};
    nodes_[node].sock = MakeSocket(node, false);  // the node can connect again at once
    if (!usable) {
        s->abort();
        s->deleteLater();
        return;
    }
    // A connected socket is closed gracefully: what was handed over (a QUIT
    // just before the close) is sent, the server gets an orderly end of the
    // stream, and whatever it still sends is read and dropped, so the close
    // never turns into a reset that could lose the last line. The old socket
    // lives on its own until the server has closed, at most a few seconds.
    s->setParent(nullptr);
    connect(s, &QIODevice::readyRead, s, [s]() { s->readAll(); });
    connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(3000, s, [s]() {
        s->abort();
        s->deleteLater();
    });
    s->flush();
    if (tls || s->bytesToWrite() > 0) {
        // Qt sends the rest, then ends the stream; under TLS it first sends
        // the TLS close notification.
        s->disconnectFromHost();
    } else {
        ::shutdown(static_cast<int>(s->socketDescriptor()), SHUT_WR);
    }
}

void QtSocketSet::Connect(int node, const std::string& host, int32_t port, const ConnectOptions& options) {
    QTcpSocket* s = Socket(node);
    if (!s) return;
    if (s->state() != QAbstractSocket::UnconnectedState) Close(node);
    // A port no TCP connection can use is a failed attempt: the state stays
    // "closed" and the caller's wait runs out.
    if (port < 1 || port > 65535 || host.empty()) return;
    Slot& n = nodes_[node];
    const bool tls = options.tls;
    if (tls && !QSslSocket::supportsSsl()) {
        n.tls = true;
        n.failed = true;
        if (onTlsError) onTlsError(node, "this system offers no TLS library");
        return;
    }
    std::string pin;
    if (tls && !options.fingerprintSha256Hex.empty()) {
        pin = NormalizeFingerprint(options.fingerprintSha256Hex);
        if (pin.empty()) {
            n.tls = true;
            n.failed = true;
            if (onTlsError) onTlsError(node, "the pinned fingerprint is not a SHA-256 fingerprint (64 hex digits)");
            return;
        }
    }
    // The node's idle socket is of the kind this connection needs; a TLS
    // socket is never reused (it keeps state of its last session).
    if (tls || qobject_cast<QSslSocket*>(n.sock.data()) != nullptr) {
        n.sock->disconnect(this);
        n.sock->deleteLater();
        n.sock = MakeSocket(node, tls);
    }
    n.tls = tls;
    ++n.attempt;
    n.handshaking = false;
    n.secured = false;
    n.failed = false;
    n.pin = pin;
    const QString name = QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size()));
    if (!tls) {
        n.sock->connectToHost(name, static_cast<quint16>(port));
        return;
    }
    auto* ssl = static_cast<QSslSocket*>(n.sock.data());
    // With a pin the certificate is only fetched and compared afterwards;
    // otherwise Qt checks the CA chain and the host name.
    ssl->setPeerVerifyMode(pin.empty() ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);
    ssl->connectToHostEncrypted(name, static_cast<quint16>(port));
}

void QtSocketSet::SendData(int node, const std::string& bytes) {
    QTcpSocket* s = Socket(node);
    if (!s || !Usable(node) || bytes.empty()) return;
    s->write(bytes.data(), static_cast<qint64>(bytes.size()));
    s->flush();
}

std::string QtSocketSet::GetData(int node) {
    QTcpSocket* s = Socket(node);
    if (!s || !s->isOpen() || (nodes_[node].tls && (!nodes_[node].secured || nodes_[node].failed))) return {};
    const QByteArray data = s->readAll();
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

std::string QtSocketSet::ErrorText(int node) {
    QTcpSocket* s = Socket(node);
    if (!s || s->error() == QAbstractSocket::UnknownSocketError) return {};
    return s->errorString().toStdString();
}

}  // namespace kx
