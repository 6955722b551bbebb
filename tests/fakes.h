// Deterministic stand-ins for the core's ports (core/ports.h).
//
// FakeClock only moves when told to; FakePump advances it by the time a loop
// asks to wait and runs an optional hook at every yield, so a test can make
// "the door reads its output" or "the socket connects" happen in the middle of
// an operation. A 30-second wait takes no real time.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/ports.h"

namespace kx::test {

class FakeClock : public Clock {
public:
    std::time_t now = 1143993809;  // Sun 2006-04-02 16:03:29 UTC
    int64_t ms = 0;                // milliseconds within the current second
    std::time_t Now() override { return now; }
    int64_t NowMs() override { return static_cast<int64_t>(now) * 1000 + ms; }
    void Advance(int seconds) { now += seconds; }
    void AdvanceMs(int64_t delta) {
        ms += delta;
        now += static_cast<std::time_t>(ms / 1000);
        ms %= 1000;
    }
};

class FakePump : public EventPump {
public:
    explicit FakePump(FakeClock& clock) : clock_(clock) {}
    std::function<void()> onYield;  // runs at every RunPending and Wait
    int yields = 0;
    int waitedMs = 0;

    void RunPending() override {
        ++yields;
        if (onYield) onYield();
    }
    void Wait(int maxMs) override {
        RunPending();
        waitedMs += maxMs > 0 ? maxMs : 1;
        clock_.AdvanceMs(maxMs > 0 ? maxMs : 1);
    }

private:
    FakeClock& clock_;
};

class FakeSockets : public SocketSet {
public:
    struct Sock {
        SocketState state = SocketState::Closed;
        std::string host;
        int32_t port = 0;
        ConnectOptions options;  // of the last Connect
        std::string sent;      // everything SendData got
        std::string incoming;  // what GetData returns next
        int connects = 0;
        int closes = 0;
        bool removed = false;
    };
    std::vector<Sock> socks;
    // What Connect does: by default the connection stands at once.
    std::function<void(int node, Sock&)> onConnect = [](int, Sock& s) { s.state = SocketState::Connected; };

    int Count() const override { return static_cast<int>(socks.size()); }
    void Resize(int count) override {
        if (count > Count()) socks.resize(count);
    }
    void Remove(int node) override {
        if (Valid(node)) {
            socks[node].state = SocketState::Closed;
            socks[node].removed = true;
        }
    }
    SocketState State(int node) override { return Valid(node) ? socks[node].state : SocketState::Closed; }
    void Close(int node) override {
        if (!Valid(node)) return;
        socks[node].state = SocketState::Closed;
        ++socks[node].closes;
    }
    void Connect(int node, const std::string& host, int32_t port, const ConnectOptions& options = {}) override {
        if (!Valid(node)) return;
        auto& s = socks[node];
        s.host = host;
        s.port = port;
        s.options = options;
        ++s.connects;
        s.state = SocketState::Connecting;
        if (onConnect) onConnect(node, s);
    }
    void SendData(int node, const std::string& bytes) override {
        if (Valid(node)) socks[node].sent += bytes;
    }
    std::string GetData(int node) override {
        if (!Valid(node)) return {};
        std::string d;
        d.swap(socks[node].incoming);
        return d;
    }
    // Test helper: data arrives from the server and the event is raised.
    void Arrive(int node, const std::string& bytes) {
        socks[node].incoming += bytes;
        if (onDataArrival) onDataArrival(node);
    }

    // Test helper: the TLS handshake or certificate check fails.
    void FailTls(int node, const std::string& reason) {
        if (!Valid(node)) return;
        socks[node].state = SocketState::Closed;
        if (onTlsError) onTlsError(node, reason);
    }

private:
    bool Valid(int node) const { return node >= 0 && node < Count() && !socks[node].removed; }
};

class RecordingReporter : public Reporter {
public:
    std::vector<std::string> activity;
    std::vector<std::string> boxes;  // "title|text"
    int statisticsCalls = 0;
    void AddActivityLine(const std::string& line) override { activity.push_back(line); }
    void StatisticsChanged(int32_t, int32_t) override { ++statisticsCalls; }
    void MessageBox(const std::string& title, const std::string& text, Icon) override {
        boxes.push_back(title + "|" + text);
    }
};

}  // namespace kx::test
