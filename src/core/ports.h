// The core library's only doors to the outside world.
//
// Everything under util/, irc/, core/, config/ and engine/ is plain C++ without Qt.
// Whatever needs the event loop, the network, the clock or a screen goes
// through one of the small interfaces below. The Qt programs implement them in
// platform/; unit tests implement them with fakes (see tests/fakes.h) so that
// a 30-second wait or a 15-second delivery run takes no real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace kx {

// Wall clock, whole seconds. Local-time formatting is done by the caller with
// the C library (localtime_r), so tests can pin TZ.
// NowMs() is a monotonic clock in milliseconds for short intervals (pacing,
// time-outs below a second); it never goes back.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::time_t Now() = 0;
    virtual int64_t NowMs() = 0;
};

// "Let pending events run". The engine never calls it: no engine function
// lets other events run in the middle of its work, and a wait for something
// outside the process (a door reading, a connection standing) is the node's
// phase and deadline, advanced by events and ticks. Tests and tools use it
// (Wait() may sleep up to maxMs when there is nothing to do).
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void RunPending() = 0;
    virtual void Wait(int maxMs) = 0;
};

enum class SocketState { Closed, Resolving, Connecting, Connected, Closing };

// How a connection is made. The default is plain TCP.
struct ConnectOptions {
    // TLS with the system's CA certificates; the certificate must name the
    // host connected to.
    bool tls = false;
    // With TLS: instead of the CA check, the server certificate's SHA-256
    // fingerprint must be this one (hex, any case, colons allowed), so a
    // self-signed certificate is fine.
    std::string fingerprintSha256Hex;
};

// One TCP client socket per node, indexed by node number.
class SocketSet {
public:

    virtual ~SocketSet() = default;
    // Number of sockets (nodes 0 .. Count()-1).
    virtual int Count() const = 0;
    // Creates sockets so that nodes 0 .. count-1 exist (never shrinks).
    virtual void Resize(int count) = 0;
    // Removes socket `node` (closing it first). Later calls for it are no-ops.
    virtual void Remove(int node) = 0;

    virtual SocketState State(int node) = 0;
    bool IsConnected(int node) { return State(node) == SocketState::Connected; }
    // Allowed in any state; afterwards the socket can connect again.
    virtual void Close(int node) = 0;
    // Starts connecting and returns at once; State() becomes Connected later,
    // while events run. Name resolution never blocks. With TLS, Connected
    // means the handshake and the certificate check have passed; when either
    // fails, the socket goes back to Closed and onTlsError is raised once.
    virtual void Connect(int node, const std::string& host, int32_t port,
                         const ConnectOptions& options = {}) = 0;
    // Most bytes that may wait in the process to be written on one
    // connection (what the kernel holds not counted): a server that takes
    // nothing cannot make the gateway grow.
    static constexpr size_t kMaxUnsentBytes = size_t{1} << 20;
    // Sends the bytes unchanged, in call order. No line end is added. Bytes
    // that would leave more than kMaxUnsentBytes unsent end the connection
    // instead (it goes to Closed) and raise onSendOverflow once.
    virtual void SendData(int node, const std::string& bytes) = 0;
    // Every byte received and not yet fetched.
    virtual std::string GetData(int node) = 0;
    // As GetData, for a caller that reads the node again on its own while
    // data comes: after a read that returned data the set need not announce
    // new data (onDataArrival) until a read finds nothing. A busy connection
    // is then read on the caller's schedule, without a wake-up per arrival.
    virtual std::string PollData(int node) { return GetData(node); }
    // Why the node's last connection attempt failed, a short English text
    // ("" when it did not fail or nothing is known).
    virtual std::string ErrorText(int /*node*/) { return std::string(); }

    // Raised on the event loop whenever received data is waiting for `node`.
    std::function<void(int node)> onDataArrival;
    // Raised on the event loop, once per connection attempt, when a TLS
    // handshake or certificate check fails; `reason` is a short English text.
    std::function<void(int node, const std::string& reason)> onTlsError;
    // Raised when a connection was ended because too much waited unsent.
    std::function<void(int node)> onSendOverflow;
};

// Where the gateway reports to the sysop. Headless: standard output/error.
// Windowed: the main window.
class Reporter {
public:
    enum class Icon { Information, Critical, Warning };
    virtual ~Reporter() = default;
    // One line of the activity window, exactly as composed by the caller.
    virtual void AddActivityLine(const std::string& line) = 0;
    // The connection counters changed (the window shows them).
    virtual void StatisticsChanged(int32_t /*total*/, int32_t /*active*/) {}
    // A modal message box (headless: a line on standard error).
    virtual void MessageBox(const std::string& title, const std::string& text, Icon icon) = 0;
};

}  // namespace kx
