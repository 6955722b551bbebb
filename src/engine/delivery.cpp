// Delivery to the door as per-node state advanced by events; see delivery.h.
#include "engine/delivery.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <string>

#include "config/eventlog.h"
#include "engine/door_writer.h"
#include "engine/exchange.h"
#include "engine/outbound.h"
#include "engine/reaction.h"
#include "engine/session.h"
#include "util/charset.h"
#include "util/text.h"

namespace kx {

namespace {

// What the empty piece after a chunk's last line end renders to: the pass's
// text ends in it, with no line break after it.
constexpr std::string_view kChunkEnd = "\x03" "0";

bool HasNonSpace(std::string_view s) { return s.find_first_not_of(' ') != std::string_view::npos; }

bool Active(const Gateway& g, int node) {
    return g.HasNode(node) && HasSession(g.sessions[node].phase);
}

// The screen lines of a rendered text.
size_t ScreenLines(std::string_view text) {
    size_t n = 1;
    for (size_t p = text.find("\r\n"); p != std::string_view::npos; p = text.find("\r\n", p + 2)) ++n;
    return n;
}

// The lines the caller would have seen of what waits: the received lines
// shown (each maybe wrapped into several) and the rest of a pass.
size_t ShownLines(const Session& s) {
    return (s.door.pending.empty() ? 0 : ScreenLines(s.door.pending)) + s.waitingShown;
}

void StartRun(Gateway& g, Session& s) {
    if (s.HasRun()) return;
    s.runStart = g.Now();
    s.lastDoorProgress = s.runStart;
    s.doorCheckDelayMs = 0;
    s.nextDoorCheckMs = 0;  // the door is looked at right away
    s.door.lastReadOffset = -1;
}

void EndRun(Gateway& g, int16_t node) {
    Session& s = g.sessions[node];
    const bool longRun = g.Now() - s.runStart > kFlushThreshold;
    s.runStart = 0;
    s.doorCheckDelayMs = 0;
    if (longRun) SendToServer(g, node, MakeMessage("FLUSH"));
}

// Everything waiting for the node's door is dropped, and the caller is told
// (the notice itself, dropped in its turn, is not counted).
void DropBacklog(Gateway& g, int16_t node, std::string_view forLog, std::string_view forCaller) {
    Session& s = g.sessions[node];
    const size_t lost = ShownLines(s);
    DropUndelivered(s);
    EndRun(g, node);
    if (lost > 0) {
        const std::string what = std::to_string(lost) + (lost == 1 ? " line was" : " lines were");
        ReportSession(g, node, what + " dropped " + std::string(forLog) + ".");
        QueueForCaller(g, node, ColorCode("9") + "*** " + what + " dropped " + std::string(forCaller) + ".");
    }
}

// One line (or a piece of one) has come in: its meaning is applied at once
// (engine/reaction.h); its rendered text waits for the door.
void TakeLine(Gateway& g, int16_t node, std::string_view text, size_t received, bool complete) {
    const CodePage cp = g.extra.network.codePage;
    std::optional<std::string> shown =
        cp == CodePage::None ? ReceiveServerLine(g, node, text)
                             : ReceiveServerLine(g, node, ServerToCodePage(text, cp, g.sessions[node].serverCharset));
    Session& s = g.sessions[node];
    s.waiting.Push(shown ? std::optional<std::string_view>(*shown) : std::nullopt, static_cast<uint32_t>(received),
                   complete);
    s.waitingBytes += received;
    if (shown && received > 0) s.waitingShown += ScreenLines(*shown);
    StartRun(g, s);
}

// A node whose own backlog is smaller than this is not weighed against the
// whole gateway's bound (all nodes together stay within it but for this
// much each): a door that keeps up costs no look at every other node.
constexpr size_t kBacklogWeighedFrom = 64u << 10;

// Cuts what arrived into lines (the node's session cannot end meanwhile:
// the caller holds the node events back). Bytes beyond kReceiveLimit
// undelivered characters are dropped, and so are NUL bytes: the door reads
// text, and a NUL would end what it shows.
void TakeArrived(Gateway& g, int16_t node, std::string_view data) {
    // What the other nodes' waiting text takes, looked at once per arrival,
    // and only once this node holds a backlog.
    bool othersKnown = false;
    size_t others = 0;
    auto overGatewayLimit = [&](const Session& s) {
        const size_t own = WaitingCost(s);
        if (own < kBacklogWeighedFrom) return false;
        if (!othersKnown) others = GatewayWaitingCost(g) - own;
        othersKnown = true;
        return others + own >= g.waitingLimit;
    };
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t lf = data.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? data.size() : lf;
        size_t k = pos;
        while (k < end) {
            Session& s = g.sessions[node];
            if (data[k] == '\0') {
                ++k;
                continue;
            }
            size_t runEnd = data.substr(k, end - k).find('\0');
            runEnd = runEnd == std::string_view::npos ? end : k + runEnd;
            if (overGatewayLimit(s)) {
                DropLargestBacklogs(g, g.waitingLimit / 4 * 3);
                othersKnown = false;
            }
            const size_t held = s.WaitingBytes();
            if (held >= kReceiveLimit || s.waiting.MemoryCost() >= kWaitingMemoryLimit) return;  // the rest is dropped
            const size_t n = std::min({runEnd - k, kReceiveLimit - held, kChunkLimit + 1 - s.partialLine.size()});
            s.partialLine.append(data.substr(k, n));
            k += n;
            if (s.partialLine.size() > kChunkLimit) {
                // A line longer than a pass: its first kChunkLimit characters
                // go as a piece of their own (never ending inside a UTF-8
                // sequence when text is converted).
                size_t cut = kChunkLimit;
                if (g.extra.network.codePage != CodePage::None) {
                    cut = std::max<size_t>(1, CutUtf8(s.partialLine, kChunkLimit).size());
                }
                std::string head = s.partialLine.substr(0, cut);
                s.partialLine.erase(0, cut);
                TakeLine(g, node, head, cut, false);
            }
        }
        Session& s = g.sessions[node];
        if (lf == std::string_view::npos) {
            // No line end yet: the piece waits for the rest, unless it is as
            // long as a pass may be.
            if (s.partialLine.size() >= kChunkLimit) {
                std::string head = std::move(s.partialLine);
                s.partialLine.clear();
                TakeLine(g, node, head, head.size(), false);
            }
            return;
        }
        std::string line = std::move(s.partialLine);
        s.partialLine.clear();
        const size_t received = line.size() + 1;  // with its LF
        if (!line.empty() && line.back() == '\r') line.pop_back();
        TakeLine(g, node, line, received, true);
        pos = lf + 1;
    }
}

// One pass: the door has shown everything written before, and the writer
// holds nothing: the waiting lines of at most kChunkLimit received
// characters go to the writer as one text.
void Pass(Gateway& g, int16_t node, OutputOffsets& o) {
    Session& s = g.sessions[node];
    if (s.waiting.empty()) return;
    // The lines' text stays where it waits until the pass's text is
    // composed; then they are taken.
    std::vector<std::optional<std::string_view>> rendered;
    size_t used = 0;
    bool endsWithLineEnd = false;
    s.waiting.Visit([&](const LineQueue::Line& w) {
        if (!rendered.empty() && used + w.received > kChunkLimit) return false;
        used += w.received;
        endsWithLineEnd = w.complete;
        rendered.push_back(w.text);
        if (w.text && w.received > 0) s.waitingShown -= std::min(s.waitingShown, ScreenLines(*w.text));
        return true;
    });
    if (endsWithLineEnd) rendered.emplace_back(kChunkEnd);
    s.door.pending = ComposePassOutput(rendered);
    const size_t taken = rendered.size() - (endsWithLineEnd ? 1 : 0);
    s.waiting.Pop(taken);
    s.waitingBytes -= std::min(s.waitingBytes, used);
    s.linesDelivered += taken;
    FlushDoorWriter(g, node, o);
}

// Looks at the node's door: the writer goes on as far as the door has room,
// and a pass is made when the door has shown everything.
void Advance(Gateway& g, int16_t node) {
    Session& s = g.sessions[node];
    const int64_t nowMs = g.NowMs();
    OutputOffsets o = LookAtRing(g, node);
    // The door reads: it has caught up, or its ReadOffset moved since the last look.
    const bool progress = o.ok && (o.writeOffset == o.readOffset || o.readOffset != s.door.lastReadOffset);
    if (o.ok) s.door.lastReadOffset = o.readOffset;
    if (progress) s.lastDoorProgress = g.Now();
    if (o.ok && FlushDoorWriter(g, node, o) && o.writeOffset == o.readOffset) Pass(g, node, o);
    if (s.waiting.empty() && s.door.pending.empty()) {
        EndRun(g, node);
        return;
    }
    if (!progress && g.Now() - std::max(s.runStart, s.lastDoorProgress) >= kRunTimeLimit) {
        // The door has not shown its text for too long.
        DropBacklog(g, node, "while the door was behind", "while your screen was behind");
        return;
    }
    s.doorCheckDelayMs = progress ? kDoorCheckMinMs : std::clamp(s.doorCheckDelayMs * 2, kDoorCheckMinMs, kDoorCheckMaxMs);
    s.nextDoorCheckMs = nowMs + s.doorCheckDelayMs;
}

}  // namespace

std::string ComposePassOutput(const std::vector<std::optional<std::string_view>>& rendered) {
    size_t kept = 0, total = 0;
    const std::string_view* only = nullptr;
    for (const auto& r : rendered) {
        if (!r) continue;
        ++kept;
        total += r->size() + 2;
        only = &*r;
    }
    if (kept == 0 || (kept == 1 && !HasNonSpace(*only))) return std::string();
    // Each line's breaks are made CR LF on their own (the CR LF after each
    // line never pairs with a CR or LF of the line next to it, so this is
    // the whole text normalised); most lines have none.
    std::string out;
    out.reserve(total);
    for (const auto& r : rendered) {
        if (!r) continue;
        AppendNormalizedLineBreaks(out, *r);
        out += "\r\n";
    }
    // Never blank here (it holds a CR LF at least): the trailing CR LFs go.
    size_t e = out.size();
    while (e >= 2 && out[e - 2] == '\r' && out[e - 1] == '\n') e -= 2;
    out.resize(e);
    return out;
}

void QueueForCaller(Gateway& g, int16_t node, std::string text) {
    if (!Active(g, node)) return;
    Session& s = g.sessions[node];
    s.waiting.Push(std::string_view(text), 0, true);
    StartRun(g, s);
}

size_t WaitingCost(const Session& s) { return s.waiting.MemoryCost() + s.door.pending.capacity(); }

size_t GatewayWaitingCost(const Gateway& g) {
    size_t total = 0;
    for (const Session& s : g.sessions) total += WaitingCost(s);
    return total;
}

void DropLargestBacklogs(Gateway& g, size_t target) {
    std::vector<std::pair<size_t, int16_t>> costs;
    size_t total = 0;
    for (int n = 0; n < static_cast<int>(g.sessions.size()); ++n) {
        const size_t cost = WaitingCost(g.sessions[n]);
        total += cost;
        if (cost > 0 && HasSession(g.sessions[n].phase)) costs.emplace_back(cost, static_cast<int16_t>(n));
    }
    std::sort(costs.begin(), costs.end(), std::greater<>());
    for (const auto& [cost, node] : costs) {
        if (total <= target) break;
        DropBacklog(g, node, "while the gateway held too much text for all callers",
                    "because too much text was waiting for all callers");
        total -= std::min(total, cost);
    }
}

bool HasUndelivered(const Session& s) { return !s.waiting.empty() || !s.door.pending.empty(); }

void DropUndelivered(Session& s) {
    // The memory let go since the heap was last given back (the process is
    // single-threaded).
    static size_t freedSinceTrim = 0;
    const size_t cost = s.waiting.MemoryCost() + s.door.pending.capacity();
    s.waiting.Clear();
    s.waitingBytes = 0;
    s.waitingShown = 0;
    std::string().swap(s.door.pending);
    // A large backlog, or many smaller ones (many sessions closed after a
    // flood), leave the heap grown: it goes back to the system.
    freedSinceTrim += cost;
    if (cost > (1u << 20) || freedSinceTrim > (8u << 20)) {
        ::malloc_trim(0);
        freedSinceTrim = 0;
    }
}

void TakePartialLine(Gateway& g, int16_t node) {
    if (!Active(g, node)) return;
    Session& s = g.sessions[node];
    if (!HasNonSpace(s.partialLine)) return;  // spaces alone wait for what follows them
    std::string piece = std::move(s.partialLine);
    s.partialLine.clear();
    TakeLine(g, node, piece, piece.size(), false);
}

void DataArrival(Gateway& g, int node) {
    if (g.sockets == nullptr) return;
    NodeEventHold hold(g);
    if (g.runState == RunState::ShuttingDown) return;  // not even read
    if (!Active(g, node)) {
        const std::string data = g.sockets->GetData(node);  // no session: read and dropped,
        if (g.HasNode(node) && g.sessions[node].Opening()) {  // unless one is being opened
            std::string& early = g.sessions[node].earlyData;
            early.append(data, 0, std::min(data.size(), kReceiveLimit - std::min(kReceiveLimit, early.size())));
        }
        return;
    }
    // A read to come takes this with whatever else comes by then.
    if (g.NowMs() < g.sessions[node].readDueMs) return;
    ReadSocket(g, static_cast<int16_t>(node));
}

void ReadSocket(Gateway& g, int16_t n) {
    if (g.sockets == nullptr || !Active(g, n)) return;
    const bool open = g.sessions[n].phase == Phase::Open;
    std::string data = open ? g.sockets->PollData(n) : g.sockets->GetData(n);
    const int64_t nowMs = g.NowMs();
    g.sessions[n].readDueMs = !open || data.empty() ? 0 : (nowMs / kReadIntervalMs + 1) * kReadIntervalMs;
    TakeReceived(g, n, data);
}

void TakeReceived(Gateway& g, int16_t n, std::string_view data) {
    if (data.empty() || !Active(g, n)) return;
    NodeEventHold hold(g);
    Session& s = g.sessions[n];
    s.lastArrivalMs = g.NowMs();
    TakeArrived(g, n, data);
    // Arrivals close together share one pass: the door is looked at when it
    // is due, not at every arrival.
    if (s.HasRun() && g.NowMs() >= s.nextDoorCheckMs) Advance(g, n);
}

void StartDeliveryRun(Gateway& g, int16_t node) {
    if (Active(g, node)) StartRun(g, g.sessions[node]);
}

void AdvanceDelivery(Gateway& g, int16_t node) {
    if (!Active(g, node)) return;
    NodeEventHold hold(g);
    Session& s = g.sessions[node];
    const int64_t nowMs = g.NowMs();
    if (s.readDueMs != 0 && nowMs >= s.readDueMs) ReadSocket(g, node);
    if (!s.partialLine.empty() && nowMs - s.lastArrivalMs >= kPartialLineWaitMs) {
        // The rest of the line may be waiting on the socket already (the
        // gateway itself was held up): it is read first.
        ReadSocket(g, node);
        if (!s.partialLine.empty() && nowMs - s.lastArrivalMs >= kPartialLineWaitMs) TakePartialLine(g, node);
    }
    if (s.HasRun() && nowMs >= s.nextDoorCheckMs) Advance(g, node);
}

std::optional<int64_t> DeliveryDeadlineMs(const Session& s) {
    std::optional<int64_t> at;
    auto want = [&](int64_t t) {
        if (!at || t < *at) at = t;
    };
    if (!HasSession(s.phase)) return at;
    if (s.HasRun()) want(s.nextDoorCheckMs);
    if (s.readDueMs != 0) want(s.readDueMs);
    if (HasNonSpace(s.partialLine)) want(s.lastArrivalMs + kPartialLineWaitMs);
    return at;
}

}  // namespace kx
