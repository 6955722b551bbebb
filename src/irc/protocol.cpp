// Interpret: one table maps a command to what it means beyond its rendering;
// the SASL negotiation sees every line while it runs.
#include "irc/protocol.h"

#include <algorithm>
#include <array>
#include <utility>

#include "irc/command_table.h"
#include "irc/pacer.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr char kCtcp = '\x01';

// Appends what the caller is told to the text of the line.
void Tell(Reaction& r, const std::string& told) {
    r.shown = r.shown ? *r.shown + "\r\n" + told : told;
}

// A step of the SASL negotiation: its lines go out; a failure is reported
// and the caller told.
void TakeSaslStep(Reaction& r, const SaslNegotiator::Step& step) {
    for (const IrcMessage& out : step.send) r.send.push_back(OutLine{out, SendPriority::Normal});
    if (step.outcome != SaslNegotiator::Outcome::Failed) return;
    r.reports.push_back("SASL authentication failed: " + step.reason);
    Tell(r, ColorCode("9") + "*** SASL authentication failed.");
}

using Handler = void (*)(const IrcMessage&, const ProtocolState&, const ProtocolContext&, Reaction&);

// Answered the moment it arrives, ahead of anything the pacer holds: a door
// that shows its text slowly must never cost the caller the connection.
void OnPing(const IrcMessage& m, const ProtocolState&, const ProtocolContext&, Reaction& r) {
    r.send.push_back(OutLine{MakeMessage("PONG", {std::string(TrimView(m.Last()))}), SendPriority::Urgent});
}

// The answer to the gateway's own PING (engine/session.h WatchServer) is
// between the gateway and the server.
void OnPong(const IrcMessage& m, const ProtocolState&, const ProtocolContext&, Reaction& r) {
    if (TrimView(m.Last()) == kAliveToken) r.shown.reset();
}

// CTCP requests get their reply: to the caller, one per gateway every two
// seconds; to a channel, one per gateway per interval (the engine holds both
// limits), so a request to a channel full of callers is no amplifier. The
// caller sees at most one request line of a sender in two seconds: a flood
// of requests is one line, not a screenful.
void OnPrivmsg(const IrcMessage& m, const ProtocolState& s, const ProtocolContext& ctx, Reaction& r) {
    if (m.params.size() <= 1) return;
    if (auto ctcp = FindCtcpRequest(m.Last())) {
        if (auto reply = CtcpReply(m, *ctcp, ctx.now, ctx.programVersion)) {
            const bool toChannel = IsChannelName(m.Param(0));
            r.send.push_back(
                OutLine{std::move(*reply), toChannel ? SendPriority::ChannelCtcpReply : SendPriority::CtcpReply});
        }
        if (ctcp->query != "ACTION" && r.shown) {
            std::string sender = Upper(BeforeFirst(m.prefix, '!'));
            const auto last = s.ctcpShownMs.find(sender);
            if (last != s.ctcpShownMs.end() && ctx.nowMs - last->second < CtcpReplyLimiter::kIntervalMs &&
                ctx.nowMs >= last->second) {
                r.shown.reset();
            } else {
                r.ctcpShownFrom = std::move(sender);
                r.ctcpShownAtMs = ctx.nowMs;
            }
        }
    }
}

// 001: registered, under the nickname the server names.
void OnWelcome(const IrcMessage& m, const ProtocolState&, const ProtocolContext&, Reaction& r) {
    r.registered = true;
    if (!m.Param(0).empty() && m.Param(0) != "*") r.nick = std::string(m.Param(0));
}

// 005: the server's longest nickname.
void OnIsupport(const IrcMessage& m, const ProtocolState&, const ProtocolContext&, Reaction& r) {
    for (size_t i = 1; i + 1 < m.params.size(); ++i) {
        const std::string_view p = m.params[i];
        if (p.substr(0, 8) == "NICKLEN=") {
            const int32_t n = ToLongClamped(p.substr(8));
            if (n > 0) r.nickLength = std::min<int32_t>(n, 64);
        }
    }
}

// A NICK whose source is the caller changes the caller's nickname.
void OnNick(const IrcMessage& m, const ProtocolState& s, const ProtocolContext&, Reaction& r) {
    if (!s.nick.empty() && BeforeFirst(m.prefix, '!') == s.nick && !TrimView(m.Param(0)).empty()) {
        r.nick = std::string(TrimView(m.Param(0)));
    }
}

// A taken (or refused) nickname before the welcome: the next fallback is
// tried; when none is left, the session ends. The length limit is the
// server's NICKLEN once 005 told it; before that the nickname asked for is
// never cut, unless the server refused one as erroneous.
void OnNickRefused(const IrcMessage& m, const ProtocolState& s, const ProtocolContext&, Reaction& r) {
    if (s.registered) return;
    const bool erroneous = m.command == "432";
    if (erroneous) r.nickLengthRefused = true;
    const std::string& requested = s.requestedNick.empty() ? s.nick : s.requestedNick;
    int32_t length = std::max<int32_t>(kSafeNickLength, static_cast<int32_t>(requested.size()) + 1);
    if (s.nickLengthKnown) {
        length = s.nickLength;
    } else if (erroneous || s.nickLengthRefused) {
        length = kSafeNickLength;
    }
    const std::string next = s.nickTries < kMaxNickTries ? FallbackNick(requested, s.nickTries, length) : std::string();
    const std::string said(TrimView(m.Last()));
    if (next.empty()) {
        r.endSession = true;
        r.reports.push_back("No nickname could be registered (" + said + "); the session ends.");
        Tell(r, ColorCode("9") + "*** No nickname could be registered; the session ends.");
        return;
    }
    r.nickTries = s.nickTries + 1;
    r.nick = next;
    r.send.push_back(OutLine{MakeMessage("NICK", {next}), SendPriority::Normal});
    if (erroneous) {
        r.reports.push_back("Nickname " + s.nick + " was refused (" + said + "), trying: " + next);
        Tell(r, ColorCode("9") + "*** The server refused the nickname " + s.nick + " (" + said + "); trying " + next + ".");
    } else {
        r.reports.push_back("Nickname " + s.nick + " is not available, trying: " + next);
        Tell(r, ColorCode("9") + "*** The nickname " + s.nick + " is not available; trying " + next + ".");
    }
}

// WHOWAS: between the 314 and the 369 the 312 tells where the user was.
void OnWhowasUser(const IrcMessage& m, const ProtocolState&, const ProtocolContext&, Reaction& r) {
    r.whowasNick = std::string(m.Param(1));
}

void OnWhowasServer(const IrcMessage& m, const ProtocolState& s, const ProtocolContext&, Reaction& r) {
    if (!s.whowasNick.empty() && SameNick(s.whowasNick, m.Param(1))) r.shown = RenderPastServer(m);
}

void OnWhowasEnd(const IrcMessage&, const ProtocolState& s, const ProtocolContext&, Reaction& r) {
    if (!s.whowasNick.empty()) r.whowasNick = std::string();
}

// The server's last word before it closes the connection goes to the log,
// unless it only answers the caller's QUIT.
void OnError(const IrcMessage& m, const ProtocolState&, const ProtocolContext& ctx, Reaction& r) {
    if (ctx.callerQuit) return;
    r.reports.push_back("The server ended the connection: " + std::string(TrimView(m.Last())));
}

struct Entry {
    std::string_view command;
    Handler handler;
};

// Sorted by command for the binary search. A command not listed means
// nothing beyond its rendering.
constexpr std::array kHandlers = {
    Entry{"001", OnWelcome},
    Entry{"005", OnIsupport},
    Entry{"311", OnWhowasEnd},  // a WHOIS answer: no WHOWAS is running
    Entry{"312", OnWhowasServer},
    Entry{"314", OnWhowasUser},
    Entry{"369", OnWhowasEnd},
    Entry{"432", OnNickRefused},
    Entry{"433", OnNickRefused},
    Entry{"437", OnNickRefused},
    Entry{"ERROR", OnError},
    Entry{"NICK", OnNick},
    Entry{"PING", OnPing},
    Entry{"PONG", OnPong},
    Entry{"PRIVMSG", OnPrivmsg},
};

static_assert(SortedByCommand(kHandlers), "the handler table must stay sorted");

// A names answer may take several 353 lines (a channel of many users):
// they are held and shown as one list at the 366 that ends them. A line
// that is no part of the answer (a 353 of another channel, or anything
// else: a 366 got lost) shows the list held before its own text. An empty
// list is an empty line, as a 353 without names always was.
void GatherNames(const IrcMessage& m, const ProtocolState& s, Reaction& r) {
    const bool names = m.command == "353";
    if (!names && !s.heldNames) return;
    std::optional<std::string> complete;  // the list to show now
    if (s.heldNames) {
        complete = s.heldNames->names;
        r.namesShown = true;
    }
    if (names) {
        const std::string_view channel = m.params.size() > 1 ? m.Param(m.params.size() - 2) : std::string_view();
        const std::string_view added = NamesOf(m);
        r.shown.reset();
        if (s.heldNames && s.heldNames->channel == channel) {
            if (complete->size() + added.size() < ProtocolState::kMaxHeldNames) {
                r.namesShown = false;
                r.namesAdded = HeldNames{std::string(channel), std::string(added)};
                return;
            }
            // Too long to hold: shown as it stands.
            *complete += ' ';
            *complete += added;
        } else {
            r.namesAdded = HeldNames{std::string(channel), std::string(added)};
        }
    }
    if (!complete) return;
    std::string list = FormatNamesList(*complete);
    if (r.shown) list += "\r\n" + *r.shown;
    r.shown = std::move(list);
}

}  // namespace

Reaction Interpret(std::string_view line, const ProtocolState& state, const ProtocolContext& ctx) {
    const IrcMessage m = ParseServerLine(line);
    Reaction r;
    r.shown = RenderMessage(m, state.nick);
    // The negotiation answers none of the lines the table sends for, so
    // the order on the wire is the one the lines came in.
    if (state.sasl && state.sasl->Active()) {
        SaslNegotiator next = *state.sasl;
        TakeSaslStep(r, next.OnLine(m, ctx.nowMs));
        r.sasl = std::move(next);
    }
    if (const Entry* row = FindCommand(kHandlers, m.command)) row->handler(m, state, ctx, r);
    GatherNames(m, state, r);
    r.userHost = CallerUserHost(m, state.nick, state.userHost);
    return r;
}

std::optional<std::string> CallerUserHost(const IrcMessage& m, std::string_view nick, std::string_view known) {
    if (nick.empty()) return std::nullopt;
    auto fresh = [&](std::string_view userHost) -> std::optional<std::string> {
        const size_t at = userHost.find('@');
        if (at == 0 || at == std::string_view::npos || at + 1 == userHost.size() || userHost == known) {
            return std::nullopt;
        }
        return std::string(userHost);
    };
    // A line the server relays from the caller.
    const size_t bang = m.prefix.find('!');
    if (bang != std::string::npos) {
        if (!SameNick(std::string_view(m.prefix).substr(0, bang), nick)) return std::nullopt;
        return fresh(std::string_view(m.prefix).substr(bang + 1));
    }
    // The welcome ends with the caller's "nick!user@host".
    if (m.command == "001" && m.params.size() > 1) {
        const std::string_view text = TrimView(m.Last());
        const size_t space = text.rfind(' ');
        const std::string_view last = space == std::string_view::npos ? text : text.substr(space + 1);
        const size_t b = last.find('!');
        if (b == std::string_view::npos || !SameNick(last.substr(0, b), nick)) return std::nullopt;
        return fresh(last.substr(b + 1));
    }
    // 396: the host (or user@host) the server shows from now on.
    if (m.command == "396" && m.params.size() > 2) {
        const std::string_view shown = m.params[1];
        if (shown.empty() || shown.find(' ') != std::string_view::npos) return std::nullopt;
        if (shown.find('@') != std::string_view::npos) return fresh(shown);
        const size_t at = known.find('@');
        if (at == std::string_view::npos) return std::nullopt;
        return fresh(std::string(known.substr(0, at + 1)) + std::string(shown));
    }
    return std::nullopt;
}

Reaction OnProtocolTick(const ProtocolState& state, int64_t nowMs) {
    Reaction r;
    const auto deadline = ProtocolDeadlineMs(state);
    if (!deadline || *deadline > nowMs) return r;
    SaslNegotiator next = *state.sasl;
    TakeSaslStep(r, next.OnTick(nowMs));
    r.sasl = std::move(next);
    return r;
}

std::optional<int64_t> ProtocolDeadlineMs(const ProtocolState& state) {
    if (!state.sasl || !state.sasl->Active()) return std::nullopt;
    return state.sasl->DeadlineMs();
}

void ApplyState(ProtocolState& state, Reaction& r) {
    if (r.registered) state.registered = true;
    if (r.nickLength) {
        state.nickLength = *r.nickLength;
        state.nickLengthKnown = true;
    }
    if (r.nickLengthRefused) state.nickLengthRefused = true;
    if (r.nickTries) state.nickTries = *r.nickTries;
    if (r.nick) state.nick = std::move(*r.nick);
    if (r.sasl) state.sasl = std::move(r.sasl);
    if (r.userHost) state.userHost = std::move(*r.userHost);
    if (r.namesShown) state.heldNames.reset();
    if (r.namesAdded) {
        if (state.heldNames && state.heldNames->channel == r.namesAdded->channel) {
            state.heldNames->names += ' ';
            state.heldNames->names += r.namesAdded->names;
        } else {
            state.heldNames = std::move(r.namesAdded);
        }
    }
    if (r.whowasNick) state.whowasNick = std::move(*r.whowasNick);
    if (r.ctcpShownFrom) {
        auto& shown = state.ctcpShownMs;
        shown[std::move(*r.ctcpShownFrom)] = r.ctcpShownAtMs;
        // Bounded: senders whose interval has passed go first, then the
        // longest ago.
        if (shown.size() > ProtocolState::kMaxCtcpSenders) {
            std::erase_if(shown, [&](const auto& e) {
                return r.ctcpShownAtMs - e.second >= CtcpReplyLimiter::kIntervalMs;
            });
        }
        while (shown.size() > ProtocolState::kMaxCtcpSenders) {
            shown.erase(std::min_element(shown.begin(), shown.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
    }
}

std::string FallbackNick(std::string_view requested, int tries, int maxLength) {
    const size_t limit = static_cast<size_t>(std::max(1, maxLength));
    std::string base(requested.substr(0, std::min(requested.size(), limit)));
    if (base.empty()) return std::string();
    std::vector<std::string> candidates;
    auto add = [&](std::string c) {
        if (c.size() > limit) c.resize(limit);
        if (c != std::string(requested) && std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
            candidates.push_back(c);
        }
    };
    add(base.size() < limit ? base + "_" : base.substr(0, limit - 1) + "_");
    for (char d = '1'; d <= '9'; ++d) add(base.size() < limit ? base + d : base.substr(0, base.size() - 1) + d);
    return tries >= 0 && static_cast<size_t>(tries) < candidates.size() ? candidates[static_cast<size_t>(tries)]
                                                                           : std::string();
}

std::optional<IrcMessage> CtcpReply(const IrcMessage& m, const CtcpRequest& r, std::time_t now,
                                    std::string_view programVersion) {
    if (r.query == "ACTION") return std::nullopt;
    std::string reply(1, kCtcp);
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
        // The query as received, one space before each part there is.
        reply += "ERRMSG ";
        if (!r.word.empty()) {
            reply += r.word;
            reply += ' ';
        }
        if (!r.rest.empty()) {
            reply += r.rest;
            reply += ' ';
        }
        reply += ":Query is unknown";
    }
    reply += kCtcp;
    return MakeMessage("NOTICE", {std::string(BeforeFirst(m.prefix, '!')), std::move(reply)}, true);
}

}  // namespace kx
