// The protocol layer: what the gateway does with each line from the server
// the moment it arrives, before the line waits for the door. A PING is
// answered at once, CTCP requests get their replies, and the caller's
// nickname follows the server. Rendering happens here too, with the
// nickname the caller had when the line arrived, so that the text waiting
// for the door never depends on what came after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/gateway.h"
#include "ircin/message.h"
#include "ircin/render.h"

namespace kx {

// One received line without its line end -> the text for the caller
// (nullopt: nothing to show), after the protocol's own answers were sent.
std::optional<std::string> ReceiveServerLine(Gateway& g, int16_t node, std::string_view line);

// Sends what a step of the SASL negotiation asks for; a failure is logged
// and the text to tell the caller returned ("" otherwise).
std::string TakeSaslStep(Gateway& g, int16_t node, const SaslNegotiator::Step& step);

// The nickname to try when `requested` is taken at registration, after
// `tries` others: "_" appended, then the digits 1 to 9 in place of the last
// character, each kept within `maxLength` characters and never the one
// asked for. "" when there is none left.
std::string FallbackNick(std::string_view requested, int tries, int maxLength);
inline constexpr int kMaxNickTries = 5;

// The NOTICE that answers a CTCP request in a PRIVMSG from `m`, or nullopt
// when the request needs no answer (ACTION).
std::optional<std::string> CtcpReply(const IrcMessage& m, const CtcpRequest& r, std::time_t now,
                                     std::string_view programVersion);

}  // namespace kx
