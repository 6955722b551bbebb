/*
 * Text for a caller queues in the session's pending string and moves to the output ring in pieces.
 * Each piece is sized from the offsets last read. What does not fit stays queued in order for a
 * later flush.
 */
#include "engine/door_writer.h"

#include "engine/delivery.h"

namespace kx {

size_t DoorRoom(const OutputOffsets& o) {
    if (!o.ok || o.readOffset < 0 || o.readOffset >= kRingSize) return 0;
    // Adding kRingSize keeps a wrapped difference positive: write 10, read 4090 gives 16 unread,
    // so 4079 free.
    const int unread = (o.writeOffset - o.readOffset + kRingSize) % kRingSize;
    return static_cast<size_t>(kRingSize - 1 - unread);
}

size_t DoorPieceLength(std::string_view text, size_t room) {
    if (text.size() <= room) return text.size();
    if (room == 0) return 0;
    const std::string_view head = text.substr(0, room);
    const size_t crlf = head.rfind("\r\n");
    if (crlf != std::string_view::npos) return crlf + 2;
    size_t len = room;
    // With room 1 and a leading byte 3 this gives 0, so the flush waits for more room.
    if (head[len - 1] == '\x03') --len;
    return len;
}

bool FlushDoorWriter(Gateway& g, int16_t node, OutputOffsets& o) {
    std::string& pending = g.sessions[node].door.pending;
    while (!pending.empty()) {
        const size_t len = DoorPieceLength(pending, DoorRoom(o));
        if (len == 0) return false;
        const int16_t w = WriteRing(g, node, std::string_view(pending).substr(0, len), o.writeOffset);
        if (w < 0) return false;  // looked at again on the next check
        // The next DoorRoom must count the bytes just written.
        o.writeOffset = w;
        pending.erase(0, len);
    }
    std::string().swap(pending);  // a pass's worth of room is not kept between passes
    return true;
}

void SendToCaller(Gateway& g, int16_t node, std::string_view text) {
    if (text.empty() || !g.HasNode(node) || !HasSession(g.sessions[node].phase)) return;
    Session& s = g.sessions[node];
    if (s.door.pending.size() + text.size() > kDoorWriterLimit) return;
    const bool wasEmpty = s.door.pending.empty();
    s.door.pending.append(text);
    // Older text still waiting means the new text only queues behind it.
    if (wasEmpty) {
        OutputOffsets o = LookAtRing(g, node);
        if (FlushDoorWriter(g, node, o)) return;
    }
    StartDeliveryRun(g, node);  // the rest waits for the door
}

}  // namespace kx
