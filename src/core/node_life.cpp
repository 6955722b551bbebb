/*
 * Decides, from a node's phase and one event, the next phase and the effects that go with it, and
 * gives both enums readable names. Step() keeps no state and touches nothing: its caller has to
 * store the returned phase and run the effect bits. A pair without a rule of its own yields the
 * same phase and no effects.
 */
#include "core/node_life.h"

namespace kx {

NodeStep Step(Phase p, NodeEvent e) {
    using P = Phase;
    using E = NodeEvent;
    const NodeStep stay{p, 0};
    // The common ending: Idle plus the single close effect. ConnectFailed differs only by the
    // added report.
    const NodeStep close{P::Idle, kCloseSession};
    switch (p) {
        case P::Idle:
            if (e == E::RequestSeen) return {P::Connecting, kStartOpening};
            return stay;
        case P::Connecting:
            switch (e) {
                case E::Connected: return {P::Registering, kFinishOpening};
                case E::ConnectFailed: return {P::Idle, kReportFailure | kCloseSession};
                case E::Shutdown: return close;
                default: return stay;  // the door's files are looked at once the connection stands
            }
        case P::Registering:
        case P::Open:
            switch (e) {
                // Only the first welcome moves the node; in Open a second one would release the
                // held lines again.
                case E::Welcome: return p == P::Registering ? NodeStep{P::Open, kReleaseHeld} : stay;
                case E::CallerQuit: return {P::Quitting, kStartQuit};
                case E::SocketClosed:
                    // The bits are combined at run time, so the braces need the cast from int to
                    // uint16_t. Registering gives 64 | 128 = 192, Open just 64.
                    return {P::Draining, static_cast<uint16_t>(kStartDrain | (p == P::Registering ? kExplainNoWelcome : 0))};
                // Here the connection still stands, so closing it is part of the step.
                case E::GatewayEnds: return {P::Draining, kCloseSocket | kStartDrain};
                case E::HangUp:
                case E::Shutdown: return close;
                default: return stay;
            }
        case P::Quitting:
            switch (e) {
                case E::QuitSent:
                case E::SocketClosed:  // the server answered the QUIT and closed
                case E::GatewayEnds:
                case E::HangUp:
                case E::Shutdown: return close;
                default: return stay;
            }
        case P::Draining:
            switch (e) {
                case E::Drained:
                case E::HangUp:
                case E::Shutdown: return close;
                default: return stay;
            }
    }
    // Reached only with a value outside the enumerators, as each case above returns.
    return stay;
}

std::string_view PhaseName(Phase p) {
    switch (p) {
        case Phase::Idle: return "idle";
        case Phase::Connecting: return "connecting";
        case Phase::Registering: return "registering";
        case Phase::Open: return "open";
        case Phase::Quitting: return "quitting";
        case Phase::Draining: return "draining";
    }
    return "?";
}

std::string_view EventName(NodeEvent e) {
    switch (e) {
        case NodeEvent::RequestSeen: return "request seen";
        case NodeEvent::Connected: return "connected";
        case NodeEvent::ConnectFailed: return "connect failed";
        case NodeEvent::Welcome: return "welcome";
        case NodeEvent::CallerQuit: return "caller quit";
        case NodeEvent::QuitSent: return "quit sent";
        case NodeEvent::SocketClosed: return "socket closed";
        case NodeEvent::GatewayEnds: return "gateway ends";
        case NodeEvent::Drained: return "drained";
        case NodeEvent::HangUp: return "hang-up";
        case NodeEvent::Shutdown: return "shut-down";
    }
    return "?";
}

}  // namespace kx
