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
    std::time_t Now() override { return now; }
    void Advance(int seconds) { now += seconds; }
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
        msCarry_ += maxMs > 0 ? maxMs : 1;
        waitedMs += maxMs > 0 ? maxMs : 1;
        clock_.Advance(msCarry_ / 1000);
        msCarry_ %= 1000;
    }

private:
    FakeClock& clock_;
    int msCarry_ = 0;
};

class FakeSockets : public SocketSet {
public:
    struct Sock {
        int state = 0;
        std::string host;
        int32_t port = 0;
        std::string sent;      // everything SendData got
        std::string incoming;  // what GetData returns next
        int connects = 0;
        int closes = 0;
        bool removed = false;
    };
    std::vector<Sock> socks;
    // What Connect does: by default the connection stands at once.
    std::function<void(int node, Sock&)> onConnect = [](int, Sock& s) { s.state = kConnected; };

    int Count() const override { return static_cast<int>(socks.size()); }
    void Resize(int count) override {
        if (count > Count()) socks.resize(count);
    }
    void Remove(int node) override {
        if (Valid(node)) {
            socks[node].state = 0;
            socks[node].removed = true;
        }
    }
    int State(int node) override { return Valid(node) ? socks[node].state : 0; }
    void Close(int node) override {
        if (!Valid(node)) return;
        socks[node].state = 0;
        ++socks[node].closes;
    }
    void Connect(int node, const std::string& host, int32_t port) override {
        if (!Valid(node)) return;
        auto& s = socks[node];
        s.host = host;
        s.port = port;
        ++s.connects;
        s.state = 6;  // connecting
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
