// A node's life: every (phase, event) pair that moves the node, and what the
// move does; every other pair changes nothing.
#include "core/node_life.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace kx::test {
namespace {

using P = Phase;
using E = NodeEvent;

struct Row {
    P from;
    E event;
    P to;
    uint16_t effects;
};

const Row kMoves[] = {
    {P::Idle, E::RequestSeen, P::Connecting, kStartOpening},
    {P::Connecting, E::Connected, P::Registering, kFinishOpening},
    {P::Connecting, E::ConnectFailed, P::Idle, kReportFailure | kCloseSession},
    {P::Connecting, E::Shutdown, P::Idle, kCloseSession},
    {P::Registering, E::Welcome, P::Open, kReleaseHeld},
    {P::Registering, E::CallerQuit, P::Quitting, kStartQuit},
    {P::Open, E::CallerQuit, P::Quitting, kStartQuit},
    // The server ends the connection: before its welcome the caller is told why.
    {P::Registering, E::SocketClosed, P::Draining, kStartDrain | kExplainNoWelcome},
    {P::Open, E::SocketClosed, P::Draining, kStartDrain},
    // The gateway ends it: the caller has been told; the door shows the rest.
    {P::Registering, E::GatewayEnds, P::Draining, kCloseSocket | kStartDrain},
    {P::Open, E::GatewayEnds, P::Draining, kCloseSocket | kStartDrain},
    {P::Registering, E::HangUp, P::Idle, kCloseSession},
    {P::Open, E::HangUp, P::Idle, kCloseSession},
    {P::Registering, E::Shutdown, P::Idle, kCloseSession},
    {P::Open, E::Shutdown, P::Idle, kCloseSession},
    {P::Quitting, E::QuitSent, P::Idle, kCloseSession},
    {P::Quitting, E::SocketClosed, P::Idle, kCloseSession},
    {P::Quitting, E::GatewayEnds, P::Idle, kCloseSession},
    {P::Quitting, E::HangUp, P::Idle, kCloseSession},
    {P::Quitting, E::Shutdown, P::Idle, kCloseSession},
    {P::Draining, E::Drained, P::Idle, kCloseSession},
    {P::Draining, E::HangUp, P::Idle, kCloseSession},
    {P::Draining, E::Shutdown, P::Idle, kCloseSession},
};

constexpr P kPhases[] = {P::Idle, P::Connecting, P::Registering, P::Open, P::Quitting, P::Draining};
constexpr E kEvents[] = {E::RequestSeen, E::Connected, E::ConnectFailed, E::Welcome,  E::CallerQuit, E::QuitSent,
                         E::SocketClosed, E::GatewayEnds, E::Drained,    E::HangUp,   E::Shutdown};

TEST(NodeLife, EveryPhaseAndEvent) {
    std::map<std::pair<P, E>, NodeStep> moves;
    for (const Row& r : kMoves) moves[{r.from, r.event}] = NodeStep{r.to, r.effects};
    for (P p : kPhases) {
        for (E e : kEvents) {
            const auto it = moves.find({p, e});
            const NodeStep want = it == moves.end() ? NodeStep{p, 0} : it->second;
            EXPECT_EQ(Step(p, e), want) << PhaseName(p) << " + " << EventName(e);
        }
    }
}

// Whatever happens twice in a row, a session closes once: after the first
// close the node is idle, and only a new request moves it.
TEST(NodeLife, ASecondEndChangesNothing) {
    for (E end : {E::HangUp, E::Drained, E::QuitSent, E::Shutdown, E::SocketClosed, E::GatewayEnds}) {
        EXPECT_EQ(Step(P::Idle, end), (NodeStep{P::Idle, 0})) << EventName(end);
    }
}

}  // namespace
}  // namespace kx::test
