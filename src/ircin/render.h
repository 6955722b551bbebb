// Rendering of received lines for the caller: the command events, CTCP
// requests, numeric replies and names lists. RenderServerLine (inbound.h)
// dispatches to these; they are exposed for the tests.
//
// Every function takes the line's text as the server sent it (formatting codes
// removed, trailing spaces removed) and never rejects anything: missing
// pieces are empty texts.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

// Width for message text, channel lists, topics and names lists.
inline constexpr int16_t kWrapWidth = 78;

// A received line cut at its first three spaces: prefix (or command),
// command, first parameter, rest. Missing fields are empty; two adjacent
// spaces give an empty field. The views point into `line`.
std::array<std::string_view, 4> LineFields(std::string_view line);

// The text after the first `c` of `s` ("" when there is none) and the text
// before it (all of `s` when there is none).
std::string_view AfterFirst(std::string_view s, char c);
std::string_view BeforeFirst(std::string_view s, char c);
std::string_view TrimView(std::string_view s);

// The sender's nickname from the prefix field: ":bob!u@h" -> "bob".
std::string SourceNick(std::string_view prefixField);
// "#chan" and ":#chan" -> "#chan"; "&local" -> "#&local"; "" -> "#".
std::string NormalizeChannel(std::string_view field);
// "#chat" -> C(A) "#" C(5) "chat"; "chat" -> C(A) "#" C(5) "chat".
std::string ColorChannelName(std::string_view name);
// The trailing parameter of a names reply -> up to four labelled, sorted,
// wrapped lines (operators, half-operators, voiced, users); no CR LF at the
// end; "" for an empty list.
std::string FormatNamesList(std::string_view names, EventPump* pump = nullptr);
// "Sun, 02 Apr 2006 16:03:29" (English names) in local time.
std::string FormatCtcpTime(std::time_t t);

}  // namespace kx
