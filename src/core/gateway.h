// The gateway's whole state: one object per running gateway, passed by
// reference to every operation of config/ and engine/. There are no
// globals; tests make as many gateways as they like. Includes util/, irc/
// value types and core/ only.
#pragma once

#include <cstdint>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/network_settings.h"
#include "core/node_life.h"
#include "core/ports.h"
#include "irc/pacer.h"
#include "irc/protocol.h"
#include "util/line_queue.h"
#include "util/mapped_file.h"

namespace kx {

// Taken from the host BBS's SYSPATHS.CFG and MAIN.CFG by LoadConfiguration.
struct HostConfig {
    std::string mainDir;   // SYSPATHS.CFG path 1, trimmed: home of KORVEX's own files
    std::string dataDir;   // SYSPATHS.CFG path 6, trimmed: CONTROL.DAT and exchange files
    std::string bbsName;   // MAIN.CFG offset 0, trimmed
    int16_t nodeCount = 0; // MAIN.CFG offset 210; nodes are 0 .. nodeCount
};

// KORVEX.CFG, 12 bytes: int16 VMinToTray, int16 VSaveWindowPos,
// int32 VMaxLogSize, int16 VSaveStats, int16 VCloseToTaskbar.
struct GatewaySettings {
    int16_t vMinToTray = 1;
    int16_t vSaveWindowPos = 0;
    int32_t vMaxLogSize = 1048576;
    int16_t vSaveStats = 0;
    int16_t vCloseToTaskbar = 0;
};

// KORVEX.DAT, 12 bytes: int32 top, int32 left, int16 minimized, int16 shrunk
// (twips). lastTop/lastLeft are the position sampled every second.
struct WindowPlacement {
    int32_t windowTop = 0;
    int32_t windowLeft = 0;
    int16_t windowMinimized = 0;
    int16_t windowShrunk = 0;
    float lastTop = 0;
    float lastLeft = 0;
};

enum class RunState : int16_t { Loading = -2, ShuttingDown = -1, Online = 1 };

enum class SessionState : int16_t { Idle = 0, Open = 1, Delivering = 2 };

// An open file descriptor that closes itself; -1 when none.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { Close(); }
    FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileHandle& operator=(FileHandle&& o) noexcept {
        if (this != &o) {
            Close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The data folder as the gateway holds it open: every exchange file is
// opened relative to this descriptor (never through a path the door could
// redirect). Opened on first use, again when DataDir changes.
struct ExchangeFolder {
    FileHandle fd;
    std::string path;             // the trimmed DataDir fd belongs to
    // The folder as first opened for `path`: a folder found under the path
    // later that is not this one (moved away and replaced, a link put in
    // its place) is never used; `replaced` then holds until a restart.
    bool known = false;
    bool viaLink = false;  // DataDir itself was a symbolic link when first opened (the sysop's)
    uint64_t device = 0;
    uint64_t inode = 0;
    bool replaced = false;
    std::vector<bool> reported;   // per node: an unusable exchange file has been reported
    std::vector<bool> leftOut;    // per node: its files could not be put in order at start-up
    bool LeftOut(int node) const {
        return node >= 0 && static_cast<size_t>(node) < leftOut.size() && leftOut[static_cast<size_t>(node)];
    }
};

// The node's door writer: every text for the caller goes through it
// (engine/door_writer.h). It writes only into the part of the output ring the
// door has read, and keeps the rest, in order, for the door's next read.
struct DoorWriter {
    std::string pending;   // text not yet in the ring
    int16_t lastReadOffset = -1;  // the door's ReadOffset at the last look; -1: not looked at
};

struct Session {
    // Where the node is in its life (core/node_life.h), and the time by
    // which that phase must move on: the connection standing (Connecting),
    // the QUIT out (Quitting), the door having shown the rest (Draining).
    Phase phase = Phase::Idle;
    int64_t phaseDeadlineMs = 0;

    // Delivery to the door (see engine/delivery.h).
    std::string partialLine;           // received text after the last line end
    int64_t lastArrivalMs = 0;         // when data last came in (or the session opened)
    int64_t readDueMs = 0;             // the socket is read again then (its last read had data); 0: when announced
    int64_t alivePingMs = 0;           // when the gateway asked "are you there?"; 0: not asked
    LineQueue waiting;                 // lines as the caller sees them (or nothing), not yet in the output file
    size_t waitingBytes = 0;           // received characters held in `waiting`
    size_t waitingShown = 0;           // screen lines the caller would see of the received lines in `waiting`
    DoorWriter door;                   // text on its way into the output ring
    std::time_t runStart = 0;          // when the current run began; 0: no run
    std::time_t lastDoorProgress = 0;  // when the door last read during the run
    int64_t nextDoorCheckMs = 0;       // the door is looked at again from then on
    int32_t doorCheckDelayMs = 0;      // grows while the door does not catch up
    FileHandle outputFile;             // the output file, held open for header reads and ring writes
    MappedFile outputMap;              // outputFile mapped, while the data folder is watched
    bool outputChecked = false;        // outputFile checked since the watch last saw its name change
    int64_t openingSinceMs = 0;        // when the connection was asked for
    std::vector<std::string> request;  // the request's fields while opening
    bool endExplained = false;         // the caller has been told why the session ends
    bool lookAgain = false;            // the next poll pass looks at the node's files, watched or not

    // Registration and the protocol's state: the nickname the server knows
    // the caller by (irc.nick), the welcome, nickname fallback, SASL.
    ProtocolState irc;
    std::string serverCharset = "UTF-8";   // the server's character set

    // The way out (engine/outbound.h).
    FloodPacer pacer = FloodPacer();
    std::deque<IrcMessage> heldLines;     // the caller's lines before the welcome, in order
    std::string earlyData;             // what came in while the connection was being made

    // What the sysop's status shows of an open session.
    std::string host;             // server host from the request
    int32_t port = 0;             // server port from the request
    std::time_t openedAt = 0;     // when the connection stood
    uint64_t linesDelivered = 0;  // server lines handed to the door

    // Received characters not yet handed to the door.
    size_t WaitingBytes() const { return waitingBytes + partialLine.size(); }
    bool HasRun() const { return runStart != 0; }
    bool Opening() const { return phase == Phase::Connecting; }
    // The session table's state: Open while a session stands, Delivering
    // during a run of delivery.
    SessionState State() const {
        if (!HasSession(phase)) return SessionState::Idle;
        return HasRun() ? SessionState::Delivering : SessionState::Open;
    }
    void Reset() { *this = Session{}; }
};

inline constexpr const char* kProgramVersion = "1.1.060402";

struct Gateway {
    // Outside world (never null once the gateway runs).
    SocketSet* sockets = nullptr;
    Clock* clock = nullptr;
    EventPump* pump = nullptr;
    Reporter* report = nullptr;

    HostConfig host;
    GatewaySettings settings;
    WindowPlacement placement;
    CtcpReplyLimiter ctcpReplies;  // one CTCP reply every two seconds for the gateway
    ExtraSettings extra;  // KORVEX.INI: network and per-server settings
    int32_t totalConnections = 0;
    int32_t activeConnections = 0;

    RunState runState = RunState::Loading;
    std::string programVersion = kProgramVersion;
    std::time_t startTime = 0;
    std::time_t lastDisplayReset = 0;  // day of the last activity-window reset
    std::string commandLine;           // the program's arguments, joined by spaces

    // Nodes 0 .. host.nodeCount at start-up; never resized afterwards.
    std::vector<Session> sessions;
    ExchangeFolder exchangeFolder;
    // Most memory the waiting text of all nodes together may take
    // (engine/delivery.h DropLargestBacklogs).
    size_t waitingLimit = size_t{160} << 20;

    // Node events raised and not yet handled (engine/session.h
    // RaiseNodeEvent): handled one at a time, each after the one before has
    // had all its effects, never in the middle of other work.
    std::deque<std::pair<int16_t, NodeEvent>> nodeEvents;
    int eventHold = 0;  // > 0 while work is under way that a session's end must not cut short

    // Re-entrancy guards of the two poll timers.
    bool sessionPollRunning = false;
    bool inputPollRunning = false;
    // While a watch on the data folder reports every change of the doors'
    // files (the platform's; engine/startup.h NodeFilesChanged), a poll pass
    // looks at every node's files only every kFullLookEvery-th time, and in
    // between at the nodes whose last look left something to look at again.
    bool folderWatched = false;
    uint32_t sessionPolls = 0;  // passes since the last full look (0: the next pass is one)
    uint32_t inputPolls = 0;
    // Timers' enabled flags; the platform's timers follow them.
    bool timer1Enabled = false;
    bool timer2Enabled = false;
    bool timer3Enabled = false;

    // Shut-down asked for while a poll pass runs: the passes and the connect
    // wait end early, and the shut-down sequence runs once they have ended.
    bool shutdownRequested = false;
    // Set by the shut-down sequence once the exchange files are deleted, so
    // that nothing still on the stack recreates them.
    bool exchangeFilesRemoved = false;
    // An event-log failure has been reported and not yet cleared.
    bool eventLogFailureReported = false;
    // An output file the door cannot write has been reported (once a run).
    bool outputFileAccessReported = false;
    // Last failure reported by a poll pass (reported again only when it changes).
    std::string lastPollError;

    bool HasNode(int node) const { return node >= 0 && node < static_cast<int>(sessions.size()); }

    // The clock's time (set before the gateway runs).
    std::time_t Now() const { return clock->Now(); }
    int64_t NowMs() const { return clock->NowMs(); }
};

}  // namespace kx
