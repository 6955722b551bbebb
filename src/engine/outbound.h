// The one way out to a node's IRC server. Every line the gateway sends --
// registration, the caller's relayed lines, PONG, CTCP replies, FLUSH --
// goes through SendToServer, in call order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

// At most one IRC protocol line: cut at the first CR, LF or NUL, then to at
// most 510 bytes; CR LF appended.
std::string ProtocolLine(std::string_view line);

// Sends `line` as one protocol line on the node's connection. Nothing is
// sent for a node that is not connected.
void SendToServer(Gateway& g, int16_t node, std::string_view line);

}  // namespace kx
