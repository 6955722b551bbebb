// The engine's side of the protocol: what a server line means
// (irc/protocol.h) applied to the node's session -- the state changed, the
// lines sent through the node's way out, the reports written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

// Applies `r` to the node's session and returns the text for the caller.
std::optional<std::string> ApplyReaction(Gateway& g, int16_t node, Reaction r);

// One received line without its line end (in the BBS's code page): its
// meaning applied; returns the text for the caller (nullopt: nothing).
std::optional<std::string> ReceiveServerLine(Gateway& g, int16_t node, std::string_view line);

// The time passes for the node's protocol (a SASL negotiation's time-out);
// what the caller is told goes to the door at once.
void ProtocolTick(Gateway& g, int16_t node);

}  // namespace kx
