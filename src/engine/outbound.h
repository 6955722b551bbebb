// The one way out to a node's IRC server. Every line the gateway sends --
// registration, the caller's relayed lines, PONG, CTCP replies, FLUSH --
// goes through SendToServer, in call order, and through the node's flood
// pacer: a burst of lines at once, then one per interval (KORVEX.INI
// [Network] FloodBurst and FloodInterval). A PONG goes ahead of the queue.
// Text inside the gateway is in the BBS's code page; it is converted to the
// server's character set here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gateway.h"
#include "irc/protocol.h"

namespace kx {

// At most one IRC protocol line: cut at the first CR, LF or NUL, then to at
// most 510 bytes; CR LF appended. With utf8 the cut never splits a UTF-8
// sequence.
std::string ProtocolLine(std::string_view line, bool utf8 = false);

// Sends `line` as one protocol line on the node's connection, paced (Urgent:
// ahead of the queue). False when the pacer's queue is full (the line is not
// sent).
bool SendToServer(Gateway& g, int16_t node, std::string_view line, SendPriority priority = SendPriority::Normal);

// Hands the node's due lines to its socket; called by the tick.
void FlushPacer(Gateway& g, int16_t node);

// A new connection: the pacer starts with a full bucket and the settings of
// KORVEX.INI, the server's character set is noted.
void PrepareOutbound(Gateway& g, int16_t node, std::string_view serverCharset);

}  // namespace kx
