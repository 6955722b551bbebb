// The node's one door writer. Every text for the caller -- the greeting, the
// echo of the caller's actions, the gateway's notices, the drop notice and
// the rendered server lines -- goes through it. It writes only into the part
// of the output ring the door has read (from WriteOffset up to the byte
// before ReadOffset) and keeps the rest, in order, for the door's next read:
// nothing the door has not read is ever overwritten. Delivery
// (engine/delivery.h) looks at the door and lets the writer go on; a text
// that waits starts a run, so that it is looked after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/gateway.h"
#include "engine/exchange.h"

namespace kx {

// Most text a writer keeps for a door that does not read (a pass's text and
// the short texts that came meanwhile); more is dropped.
inline constexpr size_t kDoorWriterLimit = 64u << 10;

// How many bytes the door has room for: the ring holds 4095 unread bytes at
// most (equal offsets mean "nothing unread"). 0 when the header was not read,
// or when ReadOffset is outside the ring (no room can be trusted then).
size_t DoorRoom(const OutputOffsets& o);

// How much of `text` one write takes when `room` bytes are free: all of it
// when it fits; otherwise up to the last CR LF that fits, or, without one,
// as much as fits without splitting a colour code (byte 3 and its character).
size_t DoorPieceLength(std::string_view text, size_t room);

// Hands text for the caller to the node's writer, behind whatever it still
// holds; as much as the door has room for is written at once. Dropped when
// the node has no session.
void SendToCaller(Gateway& g, int16_t node, std::string_view text);

// Writes what the door has room for, given `o`, the header just read (its
// writeOffset follows what was written). True when nothing is left waiting
// in the writer.
bool FlushDoorWriter(Gateway& g, int16_t node, OutputOffsets& o);

}  // namespace kx
