// A tiny HTTP/1.1 responder on 127.0.0.1 for the updater's tests. It runs on
// the test's own thread: the fetch's event loop serves it while it waits.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct TinyResponse {
    int status = 200;
    std::string body;
    // Content-Length sent; -1: the body's own length. A larger value makes
    // the connection close before the announced body has arrived.
    long long announced = -1;
};

class TinyHttp : public QObject {
public:
    TinyHttp() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
    }

    std::string Root() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/";
    }
    // Answer for a path with its query ("/products/kxupdate/update.php?type=...").
    void Set(const std::string& path, TinyResponse r) { routes_[path] = std::move(r); }
    // Answer for every path not set.
    void SetDefault(TinyResponse r) { fallback_ = std::move(r); }
    // Accept connections but never answer.
    bool silent = false;
    std::vector<std::string> requests;  // request targets in arrival order
    std::function<void()> onRequest;    // runs when a request has arrived

private:
    void Accept() {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
        }
    }
    void Read(QTcpSocket* s) {
        QByteArray& buf = pending_[s];
        buf += s->readAll();
        int end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        QList<QByteArray> line = buf.left(buf.indexOf("\r\n")).split(' ');
        std::string target = line.size() > 1 ? line[1].toStdString() : std::string();
        pending_.erase(s);
        requests.push_back(target);
        if (onRequest) onRequest();
        if (silent) return;
        auto it = routes_.find(target);
        const TinyResponse& r = it != routes_.end() ? it->second : fallback_;
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: text/plain\r\n"
                           "Content-Length: " +
                           std::to_string(r.announced >= 0 ? static_cast<size_t>(r.announced) : r.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        s->write(head.data(), static_cast<qint64>(head.size()));
        s->write(r.body.data(), static_cast<qint64>(r.body.size()));
        s->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<std::string, TinyResponse> routes_;
    TinyResponse fallback_{404, "Not Found"};
    std::map<QTcpSocket*, QByteArray> pending_;
};
