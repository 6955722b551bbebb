// What the IRC server sends a node: arrival, paced delivery to the door, and
// rendering of each line in the BBS's colour notation.
//
// Pieces:
//   ircin/strip.cpp   formatting-code removal
//   ircin/render.h    line rendering: events, CTCP, numeric replies, names
//   ircin/delivery.h  delivery runs paced by the door
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kx {

inline constexpr const char* kRemoveMark = "REMOVE";

// The socket set's data-arrival event for `node`.
void DataArrival(Gateway& g, int node);
// One received line (already stripped and right-trimmed) -> text for the
// caller, or kRemoveMark.
std::string RenderServerLine(Gateway& g, int16_t node, std::string_view line);
// Removes IRC bold/colour/reverse/underline/... codes.
std::string StripFormatting(std::string_view line, EventPump* pump = nullptr);

}  // namespace kx
