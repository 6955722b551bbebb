// A node's session as one state machine: the phase it is in, the events that
// move it, and what each move does. Pure: Step() only says what happens; the
// engine (engine/session.h, RaiseNodeEvent) carries the effects out, after
// the step is decided and one event at a time.
//
//   Idle --RequestSeen--> Connecting --Connected--> Registering --Welcome--> Open
//   Connecting --ConnectFailed--> Idle
//   Registering/Open --CallerQuit--> Quitting --QuitSent--> Idle
//   Registering/Open --SocketClosed/GatewayEnds--> Draining --Drained--> Idle
//   any session --HangUp/Shutdown--> Idle
//
// Every way back to Idle ends with one close: the exchange files are put in
// the no-session state in one step (request emptied, ready and command files
// deleted, output file fresh). An event that does not apply to the phase
// changes nothing: a hang-up seen twice closes once.
#pragma once

#include <cstdint>
#include <string_view>

namespace kx {

enum class Phase : uint8_t {
    Idle,         // no session; the door's request file is watched
    Connecting,   // the connection is being made (TCP, TLS)
    Registering,  // the connection stands, the registration is sent, no welcome yet
    Open,         // the server has welcomed the caller
    Quitting,     // the caller's QUIT is on its way out; closed once it is out
    Draining,     // the connection has ended; the door shows the rest
};

enum class NodeEvent : uint8_t {
    RequestSeen,    // a complete request in the request file
    Connected,      // the connection stands (or the server has spoken already)
    ConnectFailed,  // refused, an impossible port, no connection in time
    Welcome,        // the server's welcome (001)
    CallerQuit,     // the caller sent QUIT
    QuitSent,       // the QUIT is out, or it has been waited for long enough
    SocketClosed,   // the connection ended (the server or the network)
    GatewayEnds,    // the gateway ends the connection itself (the caller has been told why)
    Drained,        // the door has shown the rest, or the time for it is over
    HangUp,         // the door deleted the ready file or emptied the request file
    Shutdown,       // the gateway goes down
};

// What a step does, in the order the engine runs the effects.
enum NodeEffect : uint16_t {
    kStartOpening = 1 << 0,      // files for the opening, the connection asked for
    kReportFailure = 1 << 1,     // the activity line and event log say why the opening failed
    kFinishOpening = 1 << 2,     // counters, ready and command files, registration, greeting
    kReleaseHeld = 1 << 3,       // the caller's lines held before the welcome go out
    kStartQuit = 1 << 4,         // the QUIT is waited for: out, or its time is over
    kCloseSocket = 1 << 5,       // the gateway closes the connection
    kStartDrain = 1 << 6,        // what is left of the connection goes to the door, the drain time starts
    kExplainNoWelcome = 1 << 7,  // the caller is told the registration did not complete
    kCloseSession = 1 << 8,      // the session ends: one close, the files in the no-session state
};

struct NodeStep {
    Phase next;
    uint16_t effects;
    friend bool operator==(const NodeStep&, const NodeStep&) = default;
};

// The move of a node in `phase` on `event`.
NodeStep Step(Phase phase, NodeEvent event);

// True while the node has a session (a connection being made or standing, or
// the rest of one being shown).
inline bool HasSession(Phase p) { return p != Phase::Idle && p != Phase::Connecting; }

std::string_view PhaseName(Phase p);
std::string_view EventName(NodeEvent e);

}  // namespace kx
