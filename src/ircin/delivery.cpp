// Data arrival and delivery runs paced by the door.
//
// Events run in the middle of a run (after every line, once per turn, inside
// formatting-code removal and wrapping). The node's Delivering state is the
// only guard: a nested arrival for the same node only appends to the buffer;
// an arrival for another node runs its own run nested inside this one. A
// session closed while events run ends the run at once, without touching the
// session again.
#include "ircin/delivery.h"

#include <algorithm>
#include <string>

#include "engine/exchange.h"
#include "ircin/inbound.h"
#include "util/text.h"

namespace kx {

namespace {

bool StillDelivering(const Gateway& g, int16_t node) {
    return g.HasNode(node) && g.sessions[node].state == SessionState::Delivering;
}

bool HasNonSpace(std::string_view s) {
    return s.find_first_not_of(' ') != std::string_view::npos;
}

// Characters in front of ReceivePos (already taken by a pass).
size_t Taken(const Session& s) {
    return std::min(s.receiveBuffer.size(), static_cast<size_t>(std::max<int32_t>(s.receivePos, 1) - 1));
}

std::time_t Now(Gateway& g) { return g.clock ? g.clock->Now() : std::time(nullptr); }

void RunPending(Gateway& g) {
    if (g.pump) g.pump->RunPending();
}

void WaitForEvents(Gateway& g) {
    if (g.pump) g.pump->Wait(kDoorWaitMs);
}

bool DoorCaughtUp(const Gateway& g, int16_t node) {
    const OutputOffsets o = ReadOutputOffsets(g, node);
    return o.ok && o.writeOffset == o.readOffset;
}

// The longest head of `text` (at most kDoorWriteLimit bytes) that ends after
// a CR LF, or, without one, that does not split a colour code.
size_t DoorPieceLength(std::string_view text) {
    if (text.size() <= kDoorWriteLimit) return text.size();
    const std::string_view head = text.substr(0, kDoorWriteLimit);
    const size_t crlf = head.rfind("\r\n");
    if (crlf != std::string_view::npos) return crlf + 2;
    size_t len = kDoorWriteLimit;
    if (head[len - 1] == '\x03') --len;
    return len;
}

// Hands a pass's output to the ring. Output longer than the ring can hold is
// written in pieces, each after the door has shown the one before, within the
// run's time limit; what does not fit in time is dropped like any text the
// run cannot deliver.
bool WriteToDoor(Gateway& g, int16_t node, std::string_view output, std::time_t runStart) {
    bool first = true;
    while (!output.empty()) {
        if (!first) {
            while (!DoorCaughtUp(g, node)) {
                if (Now(g) - runStart >= kRunTimeLimit) return true;
                WaitForEvents(g);
                if (!StillDelivering(g, node)) return false;
            }
        }
        const size_t len = DoorPieceLength(output);
        SendToCaller(g, node, output.substr(0, len));
        output.remove_prefix(len);
        first = false;
    }
    return true;
}

// Reads what the node's socket holds into its buffer; true when there was
// anything.
bool TakeArrivedData(Gateway& g, int16_t node) {
    if (g.sockets == nullptr || !g.HasNode(node)) return false;
    const std::string data = g.sockets->GetData(node);
    if (data.empty()) return false;
    AppendReceived(g.sessions[node], data);
    return true;
}

}  // namespace

std::vector<std::string_view> CutLines(std::string_view chunk) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t p = chunk.find("\r\n", start);
        if (p == std::string_view::npos) {
            lines.push_back(chunk.substr(start));
            return lines;
        }
        lines.push_back(chunk.substr(start, p - start));
        start = p + 2;
    }
}

std::string ComposePassOutput(const std::vector<std::string>& rendered) {
    size_t kept = 0, total = 0;
    const std::string* only = nullptr;
    for (const auto& r : rendered) {
        if (r == kRemoveMark) continue;
        ++kept;
        total += r.size() + 2;
        only = &r;
    }
    if (kept == 0 || (kept == 1 && !HasNonSpace(*only))) return std::string();
    std::string out;
    out.reserve(total);
    for (const auto& r : rendered) {
        if (r == kRemoveMark) continue;
        out += r;
        out += "\r\n";
    }
    return StripTrailingNewlines(NormalizeLineBreaks(out));
}

void AppendReceived(Session& s, std::string_view data) {
    // Delivered text in front of ReceivePos is no longer needed; drop it when
    // it grows large so a long run does not hold it all.
    const size_t delivered = Taken(s);
    if (delivered >= kReceiveLimit) {
        s.receiveBuffer.erase(0, delivered);
        s.receivePos = 1;
    }
    const size_t undelivered = s.receiveBuffer.size() - Taken(s);
    size_t room = undelivered >= kReceiveLimit ? 0 : kReceiveLimit - undelivered;
    // The door reads text: a NUL byte would end what it shows, so NULs from
    // the server never enter the buffer.
    for (char c : data) {
        if (room == 0) break;
        if (c == '\0') continue;
        s.receiveBuffer.push_back(c);
        --room;
    }
}

bool HasUndelivered(const Session& s) {
    return HasNonSpace(std::string_view(s.receiveBuffer).substr(Taken(s)));
}

bool DeliveryPass(Gateway& g, int16_t node, std::time_t runStart) {
    std::string chunk;
    {
        Session& s = g.sessions[node];
        s.pendingText.clear();
        const size_t from = Taken(s);
        const size_t len = std::min(kChunkLimit, s.receiveBuffer.size() - from);
        s.pendingText.assign(s.receiveBuffer, from, len);
        s.receivePos = static_cast<int32_t>(from + len + 1);
        // Events may empty the session's copy; the pass works on its own.
        chunk = s.pendingText;
    }

    std::vector<std::string> rendered;
    for (std::string_view piece : CutLines(chunk)) {
        std::string line = StripFormatting(piece, g.pump);
        if (!StillDelivering(g, node)) return false;
        line = TrimRight(line);
        rendered.push_back(RenderServerLine(g, node, line));
        RunPending(g);
        if (!StillDelivering(g, node)) return false;
    }
    return WriteToDoor(g, node, ComposePassOutput(rendered), runStart);
}

void DeliveryRun(Gateway& g, int16_t node) {
    g.sessions[node].state = SessionState::Delivering;
    const std::time_t start = Now(g);
    for (;;) {
        g.sessions[node].pendingText.clear();
        // A fresh look at the header every turn: the door may consume its
        // output at any moment.
        const bool pass = DoorCaughtUp(g, node);
        if (pass && !DeliveryPass(g, node, start)) return;
        if (!StillDelivering(g, node)) return;  // closed while events ran
        Session& s = g.sessions[node];
        s.state = HasUndelivered(s) ? SessionState::Delivering : SessionState::Open;
        // Let events run; when the door has not caught up, sleep a little
        // between two header reads instead of spinning.
        if (pass) {
            RunPending(g);
        } else {
            WaitForEvents(g);
        }
        if (!g.HasNode(node) || g.sessions[node].state == SessionState::Idle) break;
        // Text that came in meanwhile belongs to this run, just as if its
        // arrival event had appended it (a socket layer may hold back a
        // second event while the first is still being handled).
        if (TakeArrivedData(g, node) && g.sessions[node].state == SessionState::Open &&
            HasUndelivered(g.sessions[node])) {
            g.sessions[node].state = SessionState::Delivering;
        }
        if (!StillDelivering(g, node)) break;
        if (Now(g) - start >= kRunTimeLimit) break;
    }
    if (!g.HasNode(node)) return;
    Session& s = g.sessions[node];
    if (Now(g) - start > kFlushThreshold && s.state != SessionState::Idle) {
        QueueServerLine(g, node, "FLUSH");
    }
    // Text not delivered by now is dropped.
    s.receiveBuffer.clear();
    s.receivePos = 1;
    if (s.state == SessionState::Delivering) s.state = SessionState::Open;
}

void DataArrival(Gateway& g, int node) {
    if (g.sockets == nullptr) return;
    if (g.runState == RunState::ShuttingDown) return;  // not even read
    if (!g.HasNode(node) || g.sessions[node].state == SessionState::Idle) {
        g.sockets->GetData(node);  // no session: read and dropped
        return;
    }
    TakeArrivedData(g, node);
    for (;;) {
        // A run already under way for this node (in an outer event waiting in
        // the event pump) takes the new text.
        const Session& s = g.sessions[node];
        if (s.state != SessionState::Open || !HasNonSpace(s.receiveBuffer)) return;
        DeliveryRun(g, static_cast<int16_t>(node));
        // What arrived after the run's last look starts the next run now,
        // not at the next arrival event -- unless the session was closed
        // meanwhile: a closed session keeps nothing.
        if (g.runState == RunState::ShuttingDown || !g.HasNode(node) ||
            g.sessions[node].state == SessionState::Idle || !TakeArrivedData(g, node)) {
            return;
        }
    }
}

}  // namespace kx
