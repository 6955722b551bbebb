// The gateway's status for the sysop without a window (korvex --status): one
// line per node with a session, then the connection counters.
#pragma once

#include <ctime>
#include <string>

#include "core/gateway.h"

namespace kx {

// Lines end with "\n". Times are local; `now` gives how long each session
// has stood. Control bytes in the caller's nickname or the server name are
// shown as "?" so that the text is safe on a terminal and in a log.
std::string StatusReport(const Gateway& g, std::time_t now);

}  // namespace kx
