#include "platform/qt_ports.h"

#include <sys/socket.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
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
    for (auto& s : socks_) {
        if (s) {
            s->disconnect(this);
            s->abort();
            delete s.data();
        }
    }
}

int QtSocketSet::Count() const { return static_cast<int>(socks_.size()); }

void QtSocketSet::Resize(int count) {
    while (Count() < count) {
        const int node = Count();
        socks_.emplace_back();
        removed_.push_back(false);
        socks_[node] = MakeSocket(node);
    }
}

QTcpSocket* QtSocketSet::MakeSocket(int node) {
    auto* s = new QTcpSocket(this);
    connect(s, &QTcpSocket::readyRead, this, [this, node]() {
        if (onDataArrival) onDataArrival(node);
    });
    return s;
}

QTcpSocket* QtSocketSet::Socket(int node) const {
    if (node < 0 || node >= Count() || removed_[node]) return nullptr;
    return socks_[node].data();
}

void QtSocketSet::Remove(int node) {
    if (!Socket(node)) return;
    Close(node);
    QTcpSocket* s = socks_[node].data();
    s->disconnect(this);
    s->deleteLater();
    socks_[node] = nullptr;
    removed_[node] = true;
}

SocketState QtSocketSet::State(int node) {
    QTcpSocket* s = Socket(node);
    if (!s) return SocketState::Closed;
    switch (s->state()) {
        case QAbstractSocket::HostLookupState: return SocketState::Resolving;
        case QAbstractSocket::ConnectingState: return SocketState::Connecting;
        case QAbstractSocket::ConnectedState: return SocketState::Connected;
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
    s->disconnect(this);
    socks_[node] = MakeSocket(node);  // the node can connect again at once
    if (s->state() != QAbstractSocket::ConnectedState) {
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
    if (s->bytesToWrite() > 0) {
        s->disconnectFromHost();  // Qt sends the rest, then ends the stream
    } else {
        ::shutdown(static_cast<int>(s->socketDescriptor()), SHUT_WR);
    }
}

void QtSocketSet::Connect(int node, const std::string& host, int32_t port) {
    QTcpSocket* s = Socket(node);
    if (!s) return;
    if (s->state() != QAbstractSocket::UnconnectedState) {
        Close(node);
        s = Socket(node);
    }
    // A port no TCP connection can use is a failed attempt: the state stays
    // "closed" and the caller's wait runs out.
    if (port < 1 || port > 65535 || host.empty()) return;
    s->connectToHost(QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size())),
                     static_cast<quint16>(port));
}

void QtSocketSet::SendData(int node, const std::string& bytes) {
    QTcpSocket* s = Socket(node);
    if (!s || s->state() != QAbstractSocket::ConnectedState || bytes.empty()) return;
    s->write(bytes.data(), static_cast<qint64>(bytes.size()));
    s->flush();
}

std::string QtSocketSet::GetData(int node) {
    QTcpSocket* s = Socket(node);
    if (!s || !s->isOpen()) return {};
    const QByteArray data = s->readAll();
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

}  // namespace kx
