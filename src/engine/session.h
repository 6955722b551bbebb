// Opening and closing a node's session, and the report lines of sessions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/eventlog.h"
#include "core/gateway.h"

namespace kx {

// Opens a session for the node from the four request fields (host, port,
// nickname, USER parameters; further fields ignored).
void OpenConnection(Gateway& g, int16_t node, const std::vector<std::string>& fields);
// Opening is per-node state: OpenConnection starts the connection and
// returns; AdvanceOpening finishes it once the connection stands (or the
// server has sent something), or gives up when it was refused, after 30
// seconds, or when the gateway goes down. Run by the session poll and the
// door-check tick while the node is opening (Session::opening); nothing
// waits on the call stack, every other node is served meanwhile.
void AdvanceOpening(Gateway& g, int16_t node);
// How often an opening node is looked at by the door-check tick.
inline constexpr int kOpeningCheckMs = 50;

// Ends the node's session (any cause); harmless for an Idle node.
void CloseConnection(Gateway& g, int16_t node);

// A connected session whose server has sent nothing for PingIdleSeconds
// gets a PING; when nothing answers within PingTimeoutSeconds, the caller
// and the event log are told and the connection is closed (the session
// ends through the session poll, once the door has shown the rest). Run by
// the input poll.
void WatchServer(Gateway& g, int16_t node);

// Activity line time + " : [" + node + "] " + text and event-log line
// "[" + node + "] " + text. A failing event log is reported, never thrown.
void ReportSession(Gateway& g, int node, std::string_view text);

}  // namespace kx
