#include "engine/outbound.h"

#include "util/charset.h"

namespace kx {

namespace {
constexpr size_t kMaxLineBytes = 510;
}  // namespace

std::string ProtocolLine(std::string_view line, bool utf8) {
    const size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
    std::string_view head = line.substr(0, end);
    if (head.size() > kMaxLineBytes) head = utf8 ? CutUtf8(head, kMaxLineBytes) : head.substr(0, kMaxLineBytes);
    std::string out(head);
    out += "\r\n";
    return out;
}

void PrepareOutbound(Gateway& g, int16_t node, std::string_view serverCharset) {
    if (!g.HasNode(node)) return;
    Session& s = g.sessions[node];
    s.pacer.Reset();
    s.pacer.Configure(g.extra.network.floodBurst, g.extra.network.floodIntervalMs);
    s.serverCharset = serverCharset.empty() ? std::string("UTF-8") : std::string(serverCharset);
}

void FlushPacer(Gateway& g, int16_t node) {
    if (g.sockets == nullptr || !g.HasNode(node)) return;
    Session& s = g.sessions[node];
    const CodePage cp = g.extra.network.codePage;
    const bool utf8 = cp != CodePage::None && IsUtf8Charset(s.serverCharset);
    for (const std::string& line : s.pacer.TakeDue(g.NowMs())) {
        // Cut to one line first: a conversion must never turn a NUL or line
        // end into something else.
        const std::string_view one = std::string_view(line).substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
        const std::string wire = cp == CodePage::None ? std::string(one) : CodePageToServer(one, cp, s.serverCharset);
        g.sockets->SendData(node, ProtocolLine(wire, utf8));
    }
}

bool SendToServer(Gateway& g, int16_t node, std::string_view line, SendPriority priority) {
    if (g.sockets == nullptr || !g.HasNode(node)) return false;
    Session& s = g.sessions[node];
    if (priority == SendPriority::Urgent) {
        s.pacer.PushUrgent(std::string(line));
    } else if (!s.pacer.Push(std::string(line))) {
        return false;
    }
    FlushPacer(g, node);
    return true;
}

}  // namespace kx
