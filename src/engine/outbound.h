// The one way out to a node's IRC server. Every message the gateway sends --
// registration, the caller's relayed lines, PONG, CTCP replies, FLUSH --
// goes through SendToServer as an IrcMessage, in call order, and through the
// node's flood pacer: a burst of lines at once, then one per interval
// (KORVEX.INI [Network] FloodBurst and FloodInterval). A PONG goes ahead of
// the queue. A message becomes bytes only at the socket (WireLine): text
// inside the gateway is in the BBS's code page; it is converted to the
// server's character set there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gateway.h"
#include "irc/protocol.h"
#include "util/charset.h"

namespace kx {

// The bytes of a message on the wire: serialised, cut at its first CR, LF or
// NUL (before any conversion, which must never turn one into something
// else), converted from the code page to the server's character set, cut to
// 510 bytes, CR LF appended. The one place a line to a server is cut.
std::string WireLine(const IrcMessage& m, CodePage cp, std::string_view serverCharset);

// A message text (in the code page) cut into pieces of at most `room` bytes
// each as the server receives them (after the conversion to its character
// set): at the last blank that fits, the blank itself left out, or between
// two characters when a word alone is wider. A character is one byte of the
// code page; with CodePage::None a well-formed UTF-8 sequence is one
// character, so a piece never ends inside one. A text that fits is one
// piece; the empty text is one empty piece.
std::vector<std::string> SplitMessageText(std::string_view text, size_t room, CodePage cp = CodePage::None,
                                          std::string_view serverCharset = "UTF-8");

// Sends the message as one protocol line on the node's connection, paced (Urgent:
// ahead of the queue). False when the pacer's queue is full (the line is not
// sent).
bool SendToServer(Gateway& g, int16_t node, IrcMessage message, SendPriority priority = SendPriority::Normal);

// Hands the node's due lines to its socket; called by the tick.
void FlushPacer(Gateway& g, int16_t node);

// A new connection: the pacer starts with a full bucket and the settings of
// KORVEX.INI, the server's character set is noted.
void PrepareOutbound(Gateway& g, int16_t node, std::string_view serverCharset);

}  // namespace kx
