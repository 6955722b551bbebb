// Rendering of received lines for the caller, in the BBS's colour notation
// (byte 3 + one code character). Pure functions: the same message and the
// same session nickname always give the same text, and nothing here touches
// the gateway, the socket or the door.
//
// Colour roles: "0" plain server text, "1" sender / user count, "2" invites
// and the ": " after a sender, "3" CTCP requests made of the caller, "5"
// message text and names labels, "9" nickname changes, "A" channel events,
// "U" notices and actions.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "irc/message.h"

namespace kx {

// Width for message text, channel lists and names lists.
inline constexpr int16_t kWrapWidth = 78;

// One parsed line -> the text the caller sees (lines separated by CR LF, no
// CR LF at the end), or nullopt when the caller sees nothing of it.
// `sessionNick` is the caller's nickname when the line arrived.
std::optional<std::string> RenderMessage(const IrcMessage& m, std::string_view sessionNick);

// One received line without its CR LF as it is read: formatting codes
// removed, trailing spaces removed, parsed.
IrcMessage ParseServerLine(std::string_view line);

// The whole way of one received line without its CR LF: ParseServerLine,
// then RenderMessage.
std::optional<std::string> RenderServerLine(std::string_view line, std::string_view sessionNick);

// Removes IRC bold/colour/reverse/underline/... codes.
std::string StripFormatting(std::string_view line);

// A CTCP request inside a message text: the query word as sent, upper-cased,
// what follows the word (as sent) and that rest trimmed. nullopt when the
// text holds no byte 1.
struct CtcpRequest {
    std::string word;
    std::string query;
    std::string rest;
    std::string argument;
};
std::optional<CtcpRequest> FindCtcpRequest(std::string_view text);

// The text after the first `c` of `s` ("" when there is none) and the text
// before it (all of `s` when there is none).
std::string_view AfterFirst(std::string_view s, char c);
std::string_view BeforeFirst(std::string_view s, char c);
std::string_view TrimView(std::string_view s);

// Whether `name` starts as a channel name does: "#", "&", "+" or "!".
bool IsChannelName(std::string_view name);
// "#chan" and ":#chan" -> "#chan"; "&local" -> "#&local"; "" -> "#".
std::string NormalizeChannel(std::string_view field);
// "#chat" -> C(A) "#" C(5) "chat"; "chat" -> C(A) "#" C(5) "chat".
std::string ColorChannelName(std::string_view name);
// The names of a names reply (353): its trailing parameter.
std::string_view NamesOf(const IrcMessage& m);
// A 312 inside a WHOWAS answer: the server the user was on and the time the
// server gives (the time the user left, or on some servers the time the
// user came), in the past tense.
std::string RenderPastServer(const IrcMessage& m);
// The trailing parameter of a names reply -> up to four labelled, sorted,
// wrapped lines (operators, half-operators, voiced, users); no CR LF at the
// end; "" for an empty list.
std::string FormatNamesList(std::string_view names);
// "Sun, 02 Apr 2006 16:03:29" (English names) in local time.
std::string FormatCtcpTime(std::time_t t);

}  // namespace kx
