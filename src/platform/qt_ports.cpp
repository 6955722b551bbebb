#include "platform/qt_ports.h"

#include "config/extra_settings.h"

#include <sys/socket.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslSocket>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

namespace kx {

namespace {
// Most bytes kept of a failed connection (a refusal's reason is one line).
constexpr size_t kSalvageLimit = 64 * 1024;
}  // namespace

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

QTcpSocket* QtSocketSet::MakeSocket(int node, bool tls) {
    QTcpSocket* s = tls ? new QSslSocket(this) : new QTcpSocket(this);
    connect(s, &QTcpSocket::readyRead, this, [this, node, s]() {
        if (Socket(node) != s) return;
        if (!nodes_[node].passes()) return;  // nothing passes before the check
        nodes_[node].readSinceArrival = false;
        if (onDataArrival) onDataArrival(node);
        // A plain connection that was not read: an end of the stream or a
        // reset would go unseen, since Qt itself reads nothing.
        if (Socket(node) == s && !nodes_[node].tls && !nodes_[node].readSinceArrival) NoticeEnd(s);
    });
    // Emitted before Qt drops the socket on a failed write or read.
    connect(s, &QAbstractSocket::errorOccurred, this, [this, node, s]() { Salvage(node, s); });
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
                                        : cert.digest(QCryptographicHash::Sha256).toHex().toUpper().toStdString();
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
    n.failure = reason.empty() ? std::string("TLS handshake failed") : reason;
    // The socket is ended once the signal that told of the failure is done.
    QPointer<QTcpSocket> p(s);
    QTimer::singleShot(0, this, [p]() {
        if (p) p->abort();
    });
    if (onTlsError) onTlsError(node, n.failure);
}

void QtSocketSet::Salvage(int node, QTcpSocket* s) {
    if (Socket(node) != s) return;
    Slot& n = nodes_[node];
    if (!n.passes()) return;  // nothing passes before the check
    const size_t before = n.salvaged.size();
    auto room = [&n]() { return kSalvageLimit - std::min(kSalvageLimit, n.salvaged.size()); };
    if (s->isOpen() && room() > 0) {
        const QByteArray b = s->read(static_cast<qint64>(room()));
        n.salvaged.append(b.constData(), static_cast<size_t>(b.size()));
    }
    // A plain connection's bytes still in the kernel: after a reset they are
    // readable until the descriptor is closed, which Qt is about to do.
    const qintptr fd = s->socketDescriptor();
    if (!n.tls && fd >= 0 && s->isValid()) {
        char buf[4096];
        while (room() > 0) {
            const ssize_t got = ::recv(static_cast<int>(fd), buf, std::min(sizeof buf, room()), MSG_DONTWAIT);
            if (got <= 0) break;
            n.salvaged.append(buf, static_cast<size_t>(got));
        }
    }
    if (n.salvaged.size() == before) return;
    // Announced from the event loop: the failure may have come from inside
    // a SendData call of the gateway.
    QTimer::singleShot(0, this, [this, node]() {
        if (node < Count() && !nodes_[node].salvaged.empty() && onDataArrival) onDataArrival(node);
    });
}

void QtSocketSet::NoticeEnd(QTcpSocket* s) {
    const qintptr fd = s->socketDescriptor();
    if (fd < 0 || !s->isValid() || s->state() != QAbstractSocket::ConnectedState) return;
    char c;
    const ssize_t got = ::recv(static_cast<int>(fd), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return;
    // Nothing left to read, only the end: Qt's read finds it and the socket
    // reads unconnected.
    s->read(&c, 1);
}

QTcpSocket* QtSocketSet::Socket(int node) const {
    if (node < 0 || node >= Count() || nodes_[node].removed) return nullptr;
    return nodes_[node].sock.data();
}

bool QtSocketSet::Usable(int node) const {
    const QTcpSocket* s = Socket(node);
    if (!s || s->state() != QAbstractSocket::ConnectedState) return false;
    return nodes_[node].passes();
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
        if (s) nodes_[node].salvaged.clear();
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
    connect(s, &QIODevice::readyRead, s, [s]() {
        s->readAll();
        // An unbuffered socket that read the end is unconnected without a
        // signal.
        if (s->state() == QAbstractSocket::UnconnectedState) s->deleteLater();
    });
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
        // The same reading of a pin as KORVEX.INI's (hex digits in either
        // case, colons and blanks allowed): upper-case hex, or nothing.
        pin = NormalizeFingerprint(options.fingerprintSha256Hex).value_or("");
        if (pin.empty()) {
            n.tls = true;
            n.failed = true;
            n.failure = "the pinned fingerprint is not a SHA-256 fingerprint (64 hex digits)";
            if (onTlsError) onTlsError(node, n.failure);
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
    n.failure.clear();
    n.pin = pin;
    n.salvaged.clear();
    const QString name = QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size()));
    if (!tls) {
        // Unbuffered: GetData reads the kernel's buffer itself (see the class).
        n.sock->connectToHost(name, static_cast<quint16>(port), QIODevice::ReadWrite | QIODevice::Unbuffered);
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
    // A plain connection with nothing queued is written here directly: when
    // the write fails, Qt would close the descriptor at once and lose what
    // the server sent before it went (its reason for refusing the caller).
    // Here the received bytes are taken first; Qt then learns of the failure
    // from the rest of the write.
    if (!nodes_[node].tls && !s->isValid()) {
        // An unbuffered socket whose write failed in Qt: its descriptor is
        // closed, but it still reads connected.
        s->abort();
        return;
    }
    size_t sent = 0;
    const qintptr fd = s->socketDescriptor();
    if (!nodes_[node].tls && fd >= 0 && s->bytesToWrite() == 0) {
        while (sent < bytes.size()) {
            const ssize_t w =
                ::send(static_cast<int>(fd), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                sent += static_cast<size_t>(w);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                // The connection failed: what the server sent is taken
                // first, then the socket ends (Qt's own unbuffered write
                // would close the descriptor and leave the socket connected).
                Salvage(node, s);
                s->abort();
                return;
            } else {
                break;
            }
        }
    }
    if (sent == bytes.size()) return;
    s->flush();  // what the kernel takes now does not count
    if (static_cast<size_t>(s->bytesToWrite()) + (bytes.size() - sent) > kMaxUnsentBytes) {
        // The server reads nothing (and may still send): the connection ends
        // rather than the process growing.
        Close(node);
        if (Socket(node) && Socket(node) != s) {
            // Close let the old socket go on its own to send what it held: no
            // orderly end for a peer that reads nothing.
            s->abort();
        }
        if (onSendOverflow) onSendOverflow(node);
        return;
    }
    s->write(bytes.data() + sent, static_cast<qint64>(bytes.size() - sent));
    s->flush();
    if (!nodes_[node].tls && !s->isValid() && s->state() == QAbstractSocket::ConnectedState) s->abort();
}

std::string QtSocketSet::GetData(int node) {
    QTcpSocket* s = Socket(node);
    if (!s) return {};
    Slot& n = nodes_[node];
    std::string out = std::move(n.salvaged);
    n.salvaged.clear();
    n.readSinceArrival = true;
    if (!s->isOpen() || !n.passes()) return out;
    if (n.tls) {
        const QByteArray data = s->readAll();
        out.append(data.constData(), static_cast<size_t>(data.size()));
        return out;
    }
    // One read; more than a chunk is announced again by Qt, the descriptor
    // still being readable.
    if (!readBuffer_) readBuffer_ = std::make_unique<char[]>(kReadChunk);
    const qint64 got = s->read(readBuffer_.get(), static_cast<qint64>(kReadChunk));
    if (got > 0) out.append(readBuffer_.get(), static_cast<size_t>(got));
    return out;
}

std::string QtSocketSet::PollData(int node) {
    QTcpSocket* s = Socket(node);
    if (!s) return {};
    Slot& n = nodes_[node];
    const qintptr fd = s->socketDescriptor();
    if (n.tls || !n.salvaged.empty() || !n.passes() || fd < 0 || !s->isValid() ||
        s->state() != QAbstractSocket::ConnectedState) {
        return GetData(node);
    }
    if (!readBuffer_) readBuffer_ = std::make_unique<char[]>(kReadChunk);
    ssize_t got;
    do {
        got = ::recv(static_cast<int>(fd), readBuffer_.get(), kReadChunk, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return GetData(node);  // nothing, the end or an error: Qt reads it and watches again
    n.readSinceArrival = true;
    return std::string(readBuffer_.get(), static_cast<size_t>(got));
}

std::string QtSocketSet::ErrorText(int node) {
    QTcpSocket* s = Socket(node);
    // A failed handshake or certificate check leaves the socket without an
    // error of its own (a silent server, a wrong pin): its reason is the one.
    if (s && !nodes_[node].failure.empty()) return nodes_[node].failure;
    if (!s || s->error() == QAbstractSocket::UnknownSocketError) return {};
    return s->errorString().toStdString();
}

}  // namespace kx
