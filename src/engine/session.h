// Opening and closing a node's session, and the report lines of sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/eventlog.h"
#include "core/gateway.h"

namespace kx {

// A node's life is the state machine of core/node_life.h. Events are raised
// by the polls, the node's deadline, data arriving and the protocol; each is
// handled in turn -- the phase moves, then the step's effects run -- and
// never in the middle of other work: an event raised while one is handled,
// or while a NodeEventHold stands, waits until that is done.
void RaiseNodeEvent(Gateway& g, int16_t node, NodeEvent e);
// Handles the events raised and not yet handled.
void RunNodeEvents(Gateway& g);

// Holds the node events back for as long as it stands (an entry point's
// work on a session is never cut short by the session's end); the events
// are handled when the last hold ends.
class NodeEventHold {
public:
    explicit NodeEventHold(Gateway& g, bool settle = true) : g_(g), settle_(settle) { ++g_.eventHold; }
    ~NodeEventHold();
    NodeEventHold(const NodeEventHold&) = delete;
    NodeEventHold& operator=(const NodeEventHold&) = delete;

private:
    Gateway& g_;
    bool settle_;
};

// The door asks for a session with the four request fields (host, port,
// nickname, USER parameters; further fields ignored): RequestSeen.
void OpenConnection(Gateway& g, int16_t node, const std::vector<std::string>& fields);
// A connection being made: Connected once it stands (or the server has sent
// something), ConnectFailed when it was refused, after 30 seconds or for an
// impossible port, Shutdown when the gateway goes down; otherwise it is
// looked at again after kOpeningCheckMs (the node's deadline).
void AdvanceOpening(Gateway& g, int16_t node);
inline constexpr int kOpeningCheckMs = 50;

// The gateway ends the node's session itself: the caller and the event log
// are told why, the connection is closed and the door shows the rest.
void EndSessionByGateway(Gateway& g, int16_t node, std::string_view reason);

// The one close of a session: everything waiting dropped, the session
// reset, the socket closed, the exchange files in the no-session state.
// CloseConnection works out whether a session stood; harmless for an Idle
// node. Throw std::runtime_error when a file could not be put in order.
void CloseConnection(Gateway& g, int16_t node);
void CloseSession(Gateway& g, int16_t node, bool wasOpen);

// When the node next needs AdvanceNode: its phase's deadline, its delivery,
// its paced lines, its protocol's time-outs; nothing for an idle node.
std::optional<int64_t> NodeDeadlineMs(const Gateway& g, const Session& s);
// The node's deadline has come: it moves on as far as it can now.
void AdvanceNode(Gateway& g, int16_t node);
// Advances the nodes whose deadline has come (the platform's node timer).
void AdvanceDueNodes(Gateway& g);
// Milliseconds until the earliest deadline of any node; -1 when none has one.
int64_t EarliestDeadlineMs(Gateway& g);

// A connected session whose server has sent nothing for PingIdleSeconds
// gets a PING; when nothing answers within PingTimeoutSeconds, the gateway
// ends the session (EndSessionByGateway). Run by the input poll.
void WatchServer(Gateway& g, int16_t node);

// Activity line time + " : [" + node + "] " + text and event-log line
// "[" + node + "] " + text. A failing event log is reported, never thrown.
void ReportSession(Gateway& g, int node, std::string_view text);

}  // namespace kx
