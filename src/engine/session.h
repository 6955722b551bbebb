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
// Ends the node's session (any cause); harmless for an Idle node.
void CloseConnection(Gateway& g, int16_t node);

// Activity line time + " : [" + node + "] " + text and event-log line
// "[" + node + "] " + text. A failing event log is reported, never thrown.
void ReportSession(Gateway& g, int node, std::string_view text);

}  // namespace kx
