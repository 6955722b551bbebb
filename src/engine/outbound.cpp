/*
 * Carries protocol messages from the gateway to a node's socket. SendToServer puts a message in
 * the session's pacer and FlushPacer at once takes out whatever is due, turning each message into
 * bytes through WireLine; the rest leaves on a later FlushPacer call. PrepareOutbound comes before
 * a connection's first message, since it sets the pacing and character set the others use.
 * SplitMessageText keeps no state: it divides long text beforehand, because WireLine drops what
 * exceeds the limit.
 */
#include "engine/outbound.h"

#include <algorithm>

#include "util/charset.h"

namespace kx {

namespace {
constexpr size_t kMaxLineBytes = 510;
}  // namespace

std::vector<std::string> SplitMessageText(std::string_view text, size_t room, CodePage cp,
                                          std::string_view serverCharset) {
    // Each character: where it starts, how many bytes it takes here and on
    // the wire. A byte of a single-byte code page converts the same way
    // alone as inside a line, so its width is looked up once.
    struct Char {
        size_t at, len, wire;
    };
    std::vector<Char> chars;
    chars.reserve(text.size());
    size_t widths[256] = {};
    size_t total = 0;
    for (size_t i = 0; i < text.size();) {
        Char c{i, 1, 1};
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (cp == CodePage::None) {
            c.len = c.wire = std::max<size_t>(1, Utf8SequenceLength(text, i));  // a stray byte alone
        } else if (b >= 0x80) {
            // Zero marks a byte not looked up yet, so a conversion to nothing is stored as 1.
            if (widths[b] == 0) widths[b] = std::max<size_t>(1, CodePageToServer(text.substr(i, 1), cp, serverCharset).size());
            c.wire = widths[b];
        }
        chars.push_back(c);
        total += c.wire;
        i += c.len;
    }
    std::vector<std::string> pieces;
    // With no room at all the text stays whole, and WireLine cuts the line later.
    if (total <= room || room == 0) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t first = 0;  // index into chars of the piece's first character
    while (first < chars.size()) {
        size_t width = 0, end = first;
        while (end < chars.size() && width + chars[end].wire <= room) width += chars[end++].wire;
        if (end == chars.size()) {
            pieces.emplace_back(text.substr(chars[first].at));
            break;
        }
        // Without this step the piece would be empty and the loop would never advance.
        if (end == first) ++end;  // one character wider than the room: it goes alone
        // The last blank that fits, or the one right after the piece.
        size_t cut = end, next = end;
        // With room 5, "hello world" gives end = 5, the blank itself: the piece is "hello" and the
        // next starts at 6. A blank at first is not a cut, as it would leave an empty piece.
        for (size_t k = end; k > first; --k) {
            if (k < chars.size() && text[chars[k].at] == ' ' && k > first) {
                cut = k;
                next = k + 1;
                break;
            }
        }
        const size_t from = chars[first].at;
        const size_t to = cut < chars.size() ? chars[cut].at : text.size();
        pieces.emplace_back(text.substr(from, to - from));
        first = next;
    }
    return pieces;
}

namespace {

std::string_view FirstLine(std::string_view line) {
    // The explicit length 3 keeps the NUL in the search set; with no match, npos keeps the whole
    // line.
    return line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
}

std::string LineOfAtMost510(std::string_view head, bool utf8) {
    if (head.size() > kMaxLineBytes) head = utf8 ? CutUtf8(head, kMaxLineBytes) : head.substr(0, kMaxLineBytes);
    std::string out;
    out.reserve(head.size() + 2);
    out += head;
    out += "\r\n";
    return out;
}

}  // namespace

std::string WireLine(const IrcMessage& m, CodePage cp, std::string_view serverCharset) {
    const std::string line = SerializeMessage(m);
    const std::string_view one = FirstLine(line);
    if (cp == CodePage::None) return LineOfAtMost510(one, false);
    return LineOfAtMost510(CodePageToServer(one, cp, serverCharset), IsUtf8Charset(serverCharset));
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
    // Conversion happens as a line leaves, so a queued message takes the character set in force
    // then.
    for (const IrcMessage& m : s.pacer.TakeDue(g.NowMs())) g.sockets->SendData(node, WireLine(m, cp, s.serverCharset));
}

bool SendToServer(Gateway& g, int16_t node, IrcMessage message, SendPriority priority) {
    if (g.sockets == nullptr || !g.HasNode(node)) return false;
    Session& s = g.sessions[node];
    if (priority == SendPriority::Urgent) {
        s.pacer.PushUrgent(std::move(message));
    } else if (!s.pacer.Push(std::move(message))) {
        return false;
    }
    // Within the burst the line leaves during this call; otherwise true only means it was queued.
    FlushPacer(g, node);
    return true;
}

}  // namespace kx
