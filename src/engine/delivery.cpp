// Delivery to the door as per-node state advanced by events; see delivery.h.
#include "engine/delivery.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <string>

#include "config/eventlog.h"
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
    return g.HasNode(node) && g.sessions[node].state != SessionState::Idle;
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

// The screen lines of a rendered text.
size_t ScreenLines(std::string_view text) {
    size_t n = 1;
    for (size_t p = text.find("\r\n"); p != std::string_view::npos; p = text.find("\r\n", p + 2)) ++n;
    return n;
}

// The lines the caller would have seen of what waits: the received lines
// shown (each maybe wrapped into several) and the rest of a pass.
size_t ShownLines(const Session& s) {
    return (s.doorOutput.empty() ? 0 : ScreenLines(s.doorOutput)) + s.waitingShown;
}

void StartRun(Gateway& g, Session& s) {
    if (s.HasRun()) return;
    s.runStart = g.Now();
    s.lastDoorProgress = s.runStart;
    s.doorCheckDelayMs = 0;
    s.nextDoorCheckMs = 0;  // the door is looked at right away
    if (s.state == SessionState::Open) s.state = SessionState::Delivering;
}

void EndRun(Gateway& g, int16_t node) {
    Session& s = g.sessions[node];
    const bool longRun = g.Now() - s.runStart > kFlushThreshold;
    s.runStart = 0;
    s.doorCheckDelayMs = 0;
    if (s.state == SessionState::Delivering) s.state = SessionState::Open;
    if (longRun) SendToServer(g, node, "FLUSH");
}

// One line (or a piece of one) has come in: its meaning is applied at once
// (engine/reaction.h); its rendered text waits for the door.
void TakeLine(Gateway& g, int16_t node, std::string_view text, size_t received, bool complete) {
    const CodePage cp = g.extra.network.codePage;
    std::optional<std::string> shown =
        cp == CodePage::None ? ReceiveServerLine(g, node, text)
                             : ReceiveServerLine(g, node, ServerToCodePage(text, cp, g.sessions[node].serverCharset));
    if (!Active(g, node)) return;
    Session& s = g.sessions[node];
    s.waiting.Push(shown ? std::optional<std::string_view>(*shown) : std::nullopt, static_cast<uint32_t>(received),
                   complete);
    s.waitingBytes += received;
    if (shown && received > 0) s.waitingShown += ScreenLines(*shown);
    StartRun(g, s);
}

// Cuts what arrived into lines. Bytes beyond kReceiveLimit undelivered
// characters are dropped, and so are NUL bytes: the door reads text, and a
// NUL would end what it shows.
void TakeArrived(Gateway& g, int16_t node, std::string_view data) {
    size_t pos = 0;
    while (pos < data.size()) {
        if (!Active(g, node)) return;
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
                if (!Active(g, node)) return;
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

// Writes the next piece of text to the door; the door has caught up.
void WritePiece(Gateway& g, int16_t node) {
    Session& s = g.sessions[node];
    const size_t len = DoorPieceLength(s.doorOutput);
    const std::string piece = s.doorOutput.substr(0, len);
    s.doorOutput.erase(0, len);
    SendToCaller(g, node, piece);
}

// One pass: the door has caught up.
void Pass(Gateway& g, int16_t node) {
    Session& s = g.sessions[node];
    if (s.doorOutput.empty() && !s.waiting.empty()) {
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
        s.doorOutput = ComposePassOutput(rendered);
        const size_t taken = rendered.size() - (endsWithLineEnd ? 1 : 0);
        s.waiting.Pop(taken);
        s.waitingBytes -= std::min(s.waitingBytes, used);
        s.linesDelivered += taken;
    }
    if (!s.doorOutput.empty()) WritePiece(g, node);
}

// Looks at the node's door and makes a pass when it has caught up.
void Advance(Gateway& g, int16_t node) {
    Session& s = g.sessions[node];
    const int64_t nowMs = g.NowMs();
    const OutputOffsets o = ReadDoorOffsets(g, node);
    if (o.ok && o.writeOffset == o.readOffset) {
        s.lastDoorProgress = g.Now();
        Pass(g, node);
        if (!Active(g, node)) return;
        s.doorCheckDelayMs = kDoorCheckMinMs;
        s.nextDoorCheckMs = nowMs + kDoorCheckMinMs;
        if (s.waiting.empty() && s.doorOutput.empty()) EndRun(g, node);
        return;
    }
    if (g.Now() - std::max(s.runStart, s.lastDoorProgress) >= kRunTimeLimit) {
        // The door has not shown its text for too long: what waits is
        // dropped, and the caller is told (the notice itself, dropped in its
        // turn, is not counted).
        const size_t lost = ShownLines(s);
        DropUndelivered(s);
        EndRun(g, node);
        if (lost > 0) {
            const std::string what = std::to_string(lost) + (lost == 1 ? " line was" : " lines were");
            ReportSession(g, node, what + " dropped while the door was behind.");
            QueueForCaller(g, node, ColorCode("9") + "*** " + what + " dropped while your screen was behind.");
        }
        return;
    }
    s.doorCheckDelayMs = std::clamp(s.doorCheckDelayMs * 2, kDoorCheckMinMs, kDoorCheckMaxMs);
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
    std::string out;
    out.reserve(total);
    for (const auto& r : rendered) {
        if (!r) continue;
        out += *r;
        out += "\r\n";
    }
    return StripTrailingNewlines(NormalizeLineBreaks(out));
}

void QueueForCaller(Gateway& g, int16_t node, std::string text) {
    if (!Active(g, node)) return;
    Session& s = g.sessions[node];
    s.waiting.Push(std::string_view(text), 0, true);
    StartRun(g, s);
}

bool HasUndelivered(const Session& s) { return !s.waiting.empty() || !s.doorOutput.empty(); }

void DropUndelivered(Session& s) {
    const bool large = s.waiting.MemoryCost() > (1u << 20);
    s.waiting.Clear();
    s.waitingBytes = 0;
    s.waitingShown = 0;
    std::string().swap(s.doorOutput);
    // A large backlog leaves the heap grown: it goes back to the system.
    if (large) ::malloc_trim(0);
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
    if (g.runState == RunState::ShuttingDown) return;  // not even read
    if (!Active(g, node)) {
        const std::string data = g.sockets->GetData(node);  // no session: read and dropped,
        if (g.HasNode(node) && g.sessions[node].opening) {  // unless one is being opened
            std::string& early = g.sessions[node].earlyData;
            early.append(data, 0, std::min(data.size(), kReceiveLimit - std::min(kReceiveLimit, early.size())));
        }
        return;
    }
    TakeReceived(g, static_cast<int16_t>(node), g.sockets->GetData(node));
}

void TakeReceived(Gateway& g, int16_t n, std::string_view data) {
    if (data.empty() || !Active(g, n)) return;
    g.sessions[n].lastArrivalMs = g.NowMs();
    TakeArrived(g, n, data);
    if (!Active(g, n)) return;
    Session& s = g.sessions[n];
    // Arrivals close together share one pass: the door is looked at when it
    // is due, not at every arrival.
    if (s.HasRun() && g.NowMs() >= s.nextDoorCheckMs) Advance(g, n);
}

void DeliveryTick(Gateway& g) {
    if (g.runState == RunState::ShuttingDown) return;
    const int64_t nowMs = g.NowMs();
    for (int n = 0; n < static_cast<int>(g.sessions.size()); ++n) {
        if (g.sessions[n].opening) {
            try {
                AdvanceOpening(g, static_cast<int16_t>(n));
            } catch (const std::exception& e) {
                ReportError(g, "Node " + std::to_string(n) + ": " + e.what());
            }
            continue;
        }
        if (!Active(g, n)) continue;
        Session& s = g.sessions[n];
        if (!s.partialLine.empty() && nowMs - s.lastArrivalMs >= kPartialLineWaitMs) {
            TakePartialLine(g, static_cast<int16_t>(n));
            if (!Active(g, n)) continue;
        }
        if (s.HasRun() && nowMs >= s.nextDoorCheckMs) Advance(g, static_cast<int16_t>(n));
        if (!Active(g, n)) continue;
        const auto node = static_cast<int16_t>(n);
        // The way out: paced lines that are due, the SASL negotiation's
        // time-out, and a caller's QUIT that is out (or waited for long enough).
        if (auto due = s.pacer.NextDueMs(); due && *due <= nowMs) FlushPacer(g, node);
        if (auto deadline = ProtocolDeadlineMs(s.irc); deadline && *deadline <= nowMs) {
            ProtocolTick(g, node);
            if (!Active(g, n)) continue;
        }
        if (s.quitDeadlineMs != 0 && (s.pacer.Drained() || nowMs >= s.quitDeadlineMs)) {
            if (g.pump) g.pump->RunPending();  // the socket hands the QUIT over
            CloseConnection(g, node);
        }
    }
}

int64_t DeliveryTickWanted(Gateway& g) {
    const int64_t nowMs = g.NowMs();
    int64_t wanted = -1;
    auto want = [&](int64_t at) {
        const int64_t in = std::max<int64_t>(0, at - nowMs);
        if (wanted < 0 || in < wanted) wanted = in;
    };
    for (const Session& s : g.sessions) {
        if (s.opening) want(nowMs + kOpeningCheckMs);
        if (s.state == SessionState::Idle) continue;
        if (s.HasRun()) want(s.nextDoorCheckMs);
        if (HasNonSpace(s.partialLine)) want(s.lastArrivalMs + kPartialLineWaitMs);
        if (auto due = s.pacer.NextDueMs()) want(*due);
        if (auto deadline = ProtocolDeadlineMs(s.irc)) want(*deadline);
        if (s.quitDeadlineMs != 0) want(s.pacer.Drained() ? nowMs : s.quitDeadlineMs);
    }
    return wanted;
}

}  // namespace kx
