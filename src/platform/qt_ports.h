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

// One QTcpSocket per node. Name resolution is asynchronous. Close() works in any state: a socket with
// unsent bytes is left to finish them on its own and the node gets a fresh
// socket, so it can connect again at once.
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
    void Connect(int node, const std::string& host, int32_t port) override;
    void SendData(int node, const std::string& bytes) override;
    std::string GetData(int node) override;

private:
    QTcpSocket* Socket(int node) const;
    QTcpSocket* MakeSocket(int node);

    std::vector<QPointer<QTcpSocket>> socks_;
    std::vector<bool> removed_;
};

}  // namespace kx
