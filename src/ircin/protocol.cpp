#include "ircin/protocol.h"

#include "engine/outbound.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr char kCtcp = '\x01';

std::time_t Now(Gateway& g) { return g.clock ? g.clock->Now() : std::time(nullptr); }

// The caller's own nickname as the server sees it: 001 names it, and a
// NICK whose source is the caller changes it.
void FollowNick(Session& s, const IrcMessage& m) {
    if (m.command == "001" && !m.Param(0).empty() && m.Param(0) != "*") {
        s.nick = std::string(m.Param(0));
    } else if (m.command == "NICK" && !s.nick.empty() && BeforeFirst(m.prefix, '!') == s.nick &&
               !TrimView(m.Param(0)).empty()) {
        s.nick = std::string(TrimView(m.Param(0)));
    }
}

}  // namespace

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
    if (!g.HasNode(node)) return std::nullopt;
    Session& s = g.sessions[node];
    std::optional<std::string> shown = RenderMessage(m, s.nick);

    if (m.command == "PING") {
        // Answered the moment it arrives: a door that shows its text slowly
        // must never cost the caller the connection.
        std::string pong = "PONG ";
        pong += TrimView(m.Last());
        SendToServer(g, node, pong);
    } else if (m.command == "PRIVMSG" && m.params.size() > 1) {
        if (auto ctcp = FindCtcpRequest(m.Last())) {
            if (auto reply = CtcpReply(m, *ctcp, Now(g), g.programVersion)) SendToServer(g, node, *reply);
        }
    }
    FollowNick(s, m);
    return shown;
}

}  // namespace kx
