// Qt implementations of the core's ports: wall clock, event pump, socket set.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "core/ports.h"

namespace kx {

class QtClock : public Clock {
public:
    QtClock();
    std::time_t Now() override;
    int64_t NowMs() override;

private:
    QElapsedTimer monotonic_;
};

// RunPending processes pending events, at most once every few milliseconds
// (a poll pass over 256 nodes yields 256 times). Wait(ms) processes events and
// sleeps until one arrives or ms have passed, so wait loops never spin.
class QtEventPump : public EventPump {
public:
    explicit QtEventPump(int minIntervalMs = 5);
    void RunPending() override;
    void Wait(int maxMs) override;

private:
    QElapsedTimer since_;
    int minIntervalMs_;
};

// One socket per node: a QTcpSocket, or a QSslSocket for a TLS connection.
// Name resolution is asynchronous. Close() works in any state: a socket with
// unsent bytes is left to finish them on its own and the node gets a fresh
// socket, so it can connect again at once.
//
// A TLS connection counts as Connected only after the handshake and the
// certificate check (CA chain and host name, or the pinned SHA-256
// fingerprint instead); until then no data is passed either way. A failed
// handshake or check raises onTlsError once and the node reads Closed at once.
//
// A plain connection is read without Qt's buffer: Qt only announces that the
// descriptor is readable, and GetData takes what is there with one read of
// the kernel's buffer (no query of the size first, no second copy). A TLS
// connection reads through QSslSocket's buffer. When the announcement was
// not followed by a read (the gateway reads later), a peek tells whether the
// server has ended the connection, so State() shows the end all the same.
// PollData reads a plain connection past Qt: Qt then announces the
// descriptor once more at most and stops watching it, which spares a
// wake-up per arrival while the gateway reads on its own; the first read
// that finds nothing goes through Qt, which watches the descriptor again
// and sees an end of the stream or an error.
//
// What the server sent before a connection failed is never lost: when a
// write or read fails (a server that sent its reason and closed answers our
// next line with a reset), Qt would drop the socket and its received bytes
// at once, so they are taken first, from Qt's buffer and from the kernel,
// and handed out by GetData after the node reads Closed.
class QtSocketSet : public QObject, public SocketSet {
    Q_OBJECT
public:
    explicit QtSocketSet(QObject* parent = nullptr);
    ~QtSocketSet() override;

    int Count() const override;
    void Resize(int count) override;
    void Remove(int node) override;
    SocketState State(int node) override;
    void Close(int node) override;
    void Connect(int node, const std::string& host, int32_t port, const ConnectOptions& options = {}) override;
    void SendData(int node, const std::string& bytes) override;
    std::string GetData(int node) override;
    std::string PollData(int node) override;
    std::string ErrorText(int node) override;

    // How long a TLS handshake may take once the TCP connection stands
    // (default 15 s, within the opener's 30-second wait).
    void SetHandshakeTimeoutMs(int ms) { handshakeTimeoutMs_ = ms > 0 ? ms : 1; }

private:
    struct Slot {
        QPointer<QTcpSocket> sock;
        bool removed = false;
        bool tls = false;       // the current attempt is a TLS connection
        bool handshaking = false;  // TLS: TCP is up, the handshake runs
        bool secured = false;   // TLS: handshake and check passed
        bool failed = false;    // TLS: handshake or check failed (reported)
        std::string failure;    // TLS: why it failed, the connection's error text from then on
        std::string pin;        // TLS: canonical fingerprint, or "" for the CA check
        unsigned attempt = 0;   // counts connection attempts, for stale timers
        std::string salvaged;   // received before the socket failed, not yet fetched
        bool readSinceArrival = false;  // GetData ran since the last announcement
        // Data may pass: a plain connection, or TLS once the check passed.
        bool passes() const { return !tls || (secured && !failed); }
    };
    QTcpSocket* Socket(int node) const;
    QTcpSocket* MakeSocket(int node, bool tls);
    bool Usable(int node) const;  // connected, and for TLS secured
    void TlsFailed(int node, QTcpSocket* s, const std::string& reason);
    void Salvage(int node, QTcpSocket* s);
    void NoticeEnd(QTcpSocket* s);

    // One read of a plain connection takes at most this much.
    static constexpr size_t kReadChunk = 64 * 1024;
    std::unique_ptr<char[]> readBuffer_;

    std::vector<Slot> nodes_;
    int handshakeTimeoutMs_ = 15000;
};

}  // namespace kx
