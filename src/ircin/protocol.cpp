/*
 * Takes each server line through parsing, rendering and the protocol's own answers, and returns
 * only the text for the caller. ReceiveServerLine drives the rest: it renders with the nickname
 * held before the line, answers PING and CTCP, feeds an active SASL negotiation, and only then
 * lets 001, 005 and NICK change the session. FallbackNick and CtcpReply are pure builders, while
 * sending is left to their callers. The session's nick, registered, nickTries and nickLength carry
 * state from one line to the next, so the order of steps in ReceiveServerLine matters.
 */
#include "ircin/protocol.h"

#include <algorithm>
#include <vector>

#include "engine/exchange.h"
#include "engine/outbound.h"
#include "engine/session.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr char kCtcp = '\x01';

// Falls back to the system clock when the gateway has no clock of its own.
std::time_t Now(Gateway& g) { return g.clock ? g.clock->Now() : std::time(nullptr); }

// The caller's own nickname as the server sees it: 001 names it, and a
// NICK whose source is the caller changes it.
void FollowNick(Session& s, const IrcMessage& m) {
    // A "*" stands for a client without a nickname yet, so it must not replace the stored one.
    if (m.command == "001" && !m.Param(0).empty() && m.Param(0) != "*") {
        s.nick = std::string(m.Param(0));
    } else if (m.command == "NICK" && !s.nick.empty() && BeforeFirst(m.prefix, '!') == s.nick &&
               !TrimView(m.Param(0)).empty()) {
        // The source was compared with the old nickname, so a NICK from another user leaves the
        // session alone.
        s.nick = std::string(TrimView(m.Param(0)));
    }
}

// A taken (or refused) nickname before the welcome: the next fallback is
// tried. Returns what the caller is told ("" when nothing is tried).
std::string TryAnotherNick(Gateway& g, int16_t node, Session& s) {
    if (s.registered || s.nickTries >= kMaxNickTries) return std::string();
    // Fallbacks build on the name first asked for, so suffixes don't pile up: "bob" gives "bob_",
    // then "bo1", not "bob1". The reference may be to s.nick itself, so next must be computed
    // before s.nick is overwritten.
    const std::string& requested = s.requestedNick.empty() ? s.nick : s.requestedNick;
    const std::string next = FallbackNick(requested, s.nickTries, s.nickLength);
    if (next.empty()) return std::string();
    ++s.nickTries;
    const std::string taken = s.nick;
    s.nick = next;
    SendToServer(g, node, "NICK " + next);
    ReportSession(g, node, "Nickname " + taken + " is not available, trying: " + next);
    return ColorCode("9") + "*** The nickname " + taken + " is not available; trying " + next + ".";
}

// 005: the server's longest nickname.
void FollowNickLength(Session& s, const IrcMessage& m);

}  // namespace

std::string TakeSaslStep(Gateway& g, int16_t node, const SaslNegotiator::Step& step) {
    // The lines are sent whatever the outcome, so a failing step can still send its closing lines.
    for (const std::string& out : step.send) SendToServer(g, node, out);
    if (step.outcome != SaslNegotiator::Outcome::Failed) return std::string();
    ReportSession(g, node, "SASL authentication failed");
    return ColorCode("9") + "*** SASL authentication failed";
}

namespace {

// 005: the server's longest nickname.
void FollowNickLength(Session& s, const IrcMessage& m) {
    // Skips the first parameter, the client's own name, and the last, the closing text;
    // "NICKLEN=30" is looked for only between them.
    for (size_t i = 1; i + 1 < m.params.size(); ++i) {
        const std::string_view p = m.params[i];
        if (p.substr(0, 8) == "NICKLEN=") {
            const int32_t n = ToLongClamped(p.substr(8));
            // Zero or negative values leave the old limit; larger ones are capped at 64.
            if (n > 0) s.nickLength = std::min<int32_t>(n, 64);
        }
    }
}

}  // namespace

std::string FallbackNick(std::string_view requested, int tries, int maxLength) {
    const size_t limit = static_cast<size_t>(std::max(1, maxLength));
    std::string base(requested.substr(0, std::min(requested.size(), limit)));
    if (base.empty()) return std::string();
    std::vector<std::string> candidates;
    auto add = [&](std::string c) {
        if (c.size() > limit) c.resize(limit);
        // A skipped candidate shifts the later ones: for "bo1" the list is "bo1_", "bo2", "bo3",
        // so tries 1 gives "bo2".
        if (c != std::string(requested) && std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
            candidates.push_back(c);
        }
    };
    // At full length the last character makes room: with a limit of 9, "abcdefghi" becomes
    // "abcdefgh_".
    add(base.size() < limit ? base + "_" : base.substr(0, limit - 1) + "_");
    for (char d = '1'; d <= '9'; ++d) add(base.substr(0, base.size() - 1) + d);
    return tries >= 0 && static_cast<size_t>(tries) < candidates.size() ? candidates[static_cast<size_t>(tries)]
                                                                           : std::string();
}

std::optional<std::string> CtcpReply(const IrcMessage& m, const CtcpRequest& r, std::time_t now,
                                     std::string_view programVersion) {
    if (r.query == "ACTION") return std::nullopt;
    std::string reply = "NOTICE ";
    reply += BeforeFirst(m.prefix, '!');
    reply += " :";
    reply += kCtcp;
    if (r.query == "PING") {
        reply += "PING ";
        reply += r.argument;
    } else if (r.query == "TIME") {
        reply += "TIME ";
        reply += FormatCtcpTime(now);
        reply += ' ';
        reply += TimeZoneOffset();
    } else if (r.query == "VERSION") {
        reply += "VERSION KORVAL v";
        reply += programVersion;
        reply += " : Bramblewood BBS";
    } else {
        reply += "ERRMSG ";
        reply += r.word;
        reply += ' ';
        reply += r.rest;
        reply += " :Query is unknown";
    }
    reply += kCtcp;
    return reply;
}

std::optional<std::string> ReceiveServerLine(Gateway& g, int16_t node, std::string_view line) {
    const IrcMessage m = ParseMessage(TrimRight(StripFormatting(line)));
    // Must come before the session is looked up by node.
    if (!g.HasNode(node)) return std::nullopt;
    Session& s = g.sessions[node];
    // Rendered before FollowNick runs, so the caller's own NICK is still compared with the old
    // name.
    std::optional<std::string> shown = RenderMessage(m, s.nick);

    const int64_t nowMs = g.clock ? g.clock->NowMs() : 0;
    if (m.command == "PING") {
        // Answered the moment it arrives, ahead of anything the pacer holds:
        // a door that shows its text slowly must never cost the caller the
        // connection.
        std::string pong = "PONG ";
        pong += TrimView(m.Last());
        SendToServer(g, node, pong, SendPriority::Urgent);
    } else if (m.command == "PRIVMSG" && m.params.size() > 1) {
        if (auto ctcp = FindCtcpRequest(m.Last())) {
            // ACTION gives no reply, and the test below then never reaches Allow, so actions don't
            // use up the allowance.
            auto reply = CtcpReply(m, *ctcp, Now(g), g.programVersion);
            // One reply per node every two seconds; a flood of requests
            // gets no more.
            if (reply && g.ctcpReplies.Allow(node, nowMs)) SendToServer(g, node, *reply);
        }
    }
    if (s.sasl && s.sasl->Active()) {
        // SASL gets the raw line, not the stripped copy parsed above.
        const SaslNegotiator::Step step = s.sasl->OnLine(ParseSaslServerLine(line), nowMs);
        const std::string told = TakeSaslStep(g, node, step);
        if (!told.empty()) shown = shown ? *shown + "\r\n" + told : told;
    }
    // Set before the check for refused nicknames, so no fallback is tried once the server has sent
    // its welcome.
    if (m.command == "001") s.registered = true;
    if (m.command == "005") FollowNickLength(s, m);
    FollowNick(s, m);
    if (!s.registered && (m.command == "433" || m.command == "432" || m.command == "437")) {
        const std::string told = TryAnotherNick(g, node, s);
        if (!told.empty()) shown = shown ? *shown + "\r\n" + told : told;
    }
    return shown;
}

}  // namespace kx
