#include "engine/reaction.h"

#include <utility>

#include "engine/door_writer.h"
#include "engine/exchange.h"
#include "engine/outbound.h"
#include "engine/relay.h"
#include "engine/session.h"
#include "util/charset.h"

namespace kx {

std::optional<std::string> ApplyReaction(Gateway& g, int16_t node, Reaction r) {
    if (!g.HasNode(node)) return std::nullopt;
    const bool welcomed = r.registered && !g.sessions[node].irc.registered;
    ApplyState(g.sessions[node].irc, r);
    for (OutLine& out : r.send) {
        // One CTCP reply every two seconds for the whole gateway; a flood of
        // requests, or one request to many callers, gets no more. Requests
        // to a channel: one reply per gateway every ten seconds.
        if (out.priority == SendPriority::CtcpReply && !g.ctcpReplies.Allow(node, g.NowMs())) continue;
        if (out.priority == SendPriority::ChannelCtcpReply && !g.ctcpReplies.AllowChannel(g.NowMs())) continue;
        SendToServer(g, node, std::move(out.message), out.priority);
    }
    if (welcomed) RaiseNodeEvent(g, node, NodeEvent::Welcome);
    // Ends through the normal close once the door has shown why.
    if (r.endSession) RaiseNodeEvent(g, node, NodeEvent::GatewayEnds);
    for (const std::string& report : r.reports) ReportSession(g, node, report);
    return std::move(r.shown);
}

std::optional<std::string> ReceiveServerLine(Gateway& g, int16_t node, std::string_view line) {
    if (!g.HasNode(node)) return std::nullopt;
    const ProtocolContext ctx{g.NowMs(), g.Now(), g.programVersion, g.sessions[node].phase == Phase::Quitting};
    // C1 controls go here, where the code page tells whether the bytes are
    // controls at all; C0 ones go with the formatting (StripFormatting).
    const std::string text = RemoveC1Controls(line, g.extra.network.codePage);
    return ApplyReaction(g, node, Interpret(text, g.sessions[node].irc, ctx));
}

void ProtocolTick(Gateway& g, int16_t node) {
    if (!g.HasNode(node)) return;
    const std::optional<std::string> told = ApplyReaction(g, node, OnProtocolTick(g.sessions[node].irc, g.NowMs()));
    if (told) SendToCaller(g, node, *told + "\r\n");
}

}  // namespace kx
