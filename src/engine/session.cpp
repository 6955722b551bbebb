// Opening and closing a node's session, and the session report lines.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "config/eventlog.h"
#include "config/extra_settings.h"
#include "config/hostbbs.h"
#include "config/servers.h"
#include "config/stats.h"
#include "engine/delivery.h"
#include "engine/door_writer.h"
#include "engine/reaction.h"
#include "engine/relay.h"
#include "engine/exchange.h"
#include "engine/outbound.h"
#include "engine/session.h"
#include "util/charset.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

// The node's files fail because it is left out, or because the data folder
// was replaced: that has been said once already.
bool FolderFailureSaid(const Gateway& g, int16_t n) {
    return g.exchangeFolder.replaced || g.exchangeFolder.LeftOut(n);
}

constexpr int kConnectWaitSeconds = 30;

// Counter changes must not stop a close or an opening half-way.
void TryRefreshStatistics(Gateway& g) {
    try {
        RefreshStatistics(g);
    } catch (const std::exception& e) {
        ReportError(g, WithReason("Error While Saving KORVSTAT.DAT", e));
    }
}

bool ValidPort(int32_t port) { return port >= 1 && port <= 65535; }

// The door's request as the opening uses it: host, port ("+6697" asks for
// TLS), nickname and the USER line's words.
struct Request {
    std::string host, portField, nick, user;
    int32_t port = 0;
    bool plusPort = false;
};

Request ReadRequest(const std::vector<std::string>& f) {
    auto field = [&f](size_t i) { return i < f.size() ? Trim(f[i]) : std::string(); };
    Request r{field(0), field(1), field(2), field(3)};
    r.plusPort = !r.portField.empty() && r.portField[0] == '+';
    r.port = ToLongClamped(r.plusPort ? r.portField.substr(1) : r.portField);
    return r;
}

}  // namespace

void ReportSession(Gateway& g, int node, std::string_view text) {
    // What a caller typed, a server said: no control of theirs reaches a
    // terminal that shows the activity or the log.
    const std::string tag = "[" + std::to_string(node) + "] " + EscapeControls(text, g.extra.network.codePage);
    if (g.report) g.report->AddActivityLine(FormatClockTime(g.Now()) + " : " + tag);
    TryWriteEventLog(g, tag);
}

void WatchServer(Gateway& g, int16_t n) {
    if (!g.HasNode(n) || !HasSession(g.sessions[n].phase) || !g.sockets->IsConnected(n)) return;
    Session& s = g.sessions[n];
    const int64_t now = g.NowMs();
    if (s.alivePingMs != 0 && s.lastArrivalMs >= s.alivePingMs) s.alivePingMs = 0;  // it answered
    if (s.alivePingMs == 0) {
        if (now - s.lastArrivalMs < g.extra.network.pingIdleSeconds * int64_t{1000}) return;
        SendToServer(g, n, MakeMessage("PING", {std::string(kAliveToken)}, true), SendPriority::Urgent);
        s.alivePingMs = now;
        return;
    }
    if (now - s.alivePingMs < g.extra.network.pingTimeoutSeconds * int64_t{1000}) return;
    EndSessionByGateway(g, n, "The server stopped answering.");
}

void EndSessionByGateway(Gateway& g, int16_t n, std::string_view reason) {
    if (!g.HasNode(n) || !HasSession(g.sessions[n].phase)) return;
    ReportSession(g, n, reason);
    QueueForCaller(g, n, ColorCode("9") + "*** " + std::string(reason));
    RaiseNodeEvent(g, n, NodeEvent::GatewayEnds);
}

void OpenConnection(Gateway& g, int16_t n, const std::vector<std::string>& f) {
    if (!g.HasNode(n) || g.sessions[n].phase != Phase::Idle || g.sockets->IsConnected(n)) return;
    g.sessions[n].Reset();
    g.sessions[n].request = f;
    RaiseNodeEvent(g, n, NodeEvent::RequestSeen);
}

void AdvanceOpening(Gateway& g, int16_t n) {
    if (!g.HasNode(n) || !g.sessions[n].Opening()) return;
    Session& s = g.sessions[n];
    if (g.shutdownRequested || g.runState == RunState::ShuttingDown) {
        RaiseNodeEvent(g, n, NodeEvent::Shutdown);  // the gateway going down: no new session
        return;
    }
    // A server that refuses the caller may send its reason and close
    // before the connection is seen standing: it stood all the same.
    if (g.sockets->IsConnected(n) || !s.earlyData.empty()) {
        RaiseNodeEvent(g, n, NodeEvent::Connected);
        return;
    }
    // A refused attempt ends the opening at once.
    const bool refused = g.sockets->State(n) == SocketState::Closed;
    const bool late = g.NowMs() - s.openingSinceMs >= kConnectWaitSeconds * int64_t{1000};
    if (refused || late) {
        RaiseNodeEvent(g, n, NodeEvent::ConnectFailed);
        return;
    }
    s.phaseDeadlineMs = g.NowMs() + kOpeningCheckMs;  // still being made
}

namespace {

void StartOpening(Gateway& g, int16_t n) {
    Session& s = g.sessions[n];
    const Request r = ReadRequest(s.request);
    DeleteExchangeFile(g, n, 'C');
    DeleteExchangeFile(g, n, 'D');
    ResetOutputFile(g, n);

    std::string userName;
    try {
        userName = ControlUserName(ReadControlRecord(g, n));
    } catch (const std::exception&) {
        // No CONTROL.DAT record for this node: the name is only shown.
    }

    ReportSession(g, n, "Creating connection to: " + r.host);
    ReportSession(g, n, "User: " + Trim(userName) + " - Nick: " + r.nick);

    // The port line "+6697" asks for TLS; so do the host's KORVEX.INI
    // section and port 6697 (see UseTls).
    const ServerSettings server = g.extra.ForServer(r.host);
    ConnectOptions options;
    options.tls = UseTls(server, r.port, r.plusPort);
    options.fingerprintSha256Hex = server.tlsFingerprint;
    // A door asking for a plain port learns why it gets TLS (and why a
    // server without TLS there fails).
    if (const std::string why = TlsImpliedBy(server, r.port, r.plusPort); !why.empty()) {
        ReportSession(g, n, "TLS used on port " + std::to_string(r.port) + ": " + why);
    }

    g.sockets->Close(n);
    s.openingSinceMs = g.NowMs();
    // A port no server can listen on is not asked for: the opening fails at
    // once and says why.
    if (ValidPort(r.port)) g.sockets->Connect(n, r.host, r.port, options);
    // A connection that stands at once is finished right after this step;
    // otherwise the node's deadline brings it back (AdvanceOpening).
    AdvanceOpening(g, n);
}

// The door learns it from its emptied request file; the sysop from the
// activity window and the event log.
void ReportOpeningFailure(Gateway& g, int16_t n) {
    const Request r = ReadRequest(g.sessions[n].request);
    std::string reason = g.sockets->ErrorText(n);
    if (!ValidPort(r.port)) {
        reason = "the port " + r.portField + " is not a TCP port (1 to 65535)";
    } else if (g.sockets->State(n) != SocketState::Closed) {
        reason = "no connection within " + std::to_string(kConnectWaitSeconds) + " seconds";
    } else if (reason.empty()) {
        reason = "the connection could not be made";
    }
    ReportSession(g, n, "Connection failed: " + reason);
}

void FinishOpening(Gateway& g, int16_t n) {
    Session& s = g.sessions[n];
    const Request r = ReadRequest(s.request);
    s.request.clear();
    std::string early = std::move(s.earlyData);
    s.earlyData.clear();

    g.totalConnections = g.totalConnections < INT32_MAX ? g.totalConnections + 1 : INT32_MAX;
    g.activeConnections += 1;
    TryRefreshStatistics(g);

    try {
        ResetOutputFile(g, n);
        if (!g.outputFileAccessReported) CheckOutputFileAccess(g, n);  // a door of another account
        CreateExchangeFile(g, n, 'C', "Ready");
        CreateExchangeFile(g, n, 'D', "");
    } catch (const std::exception& e) {
        // The session counts as opened; it is closed so that no connected
        // socket is left behind for a node without its files.
        if (!FolderFailureSaid(g, n)) ReportError(g, "Node " + std::to_string(n) + ": " + e.what());
        RaiseNodeEvent(g, n, NodeEvent::HangUp);
        return;
    }

    const ServerSettings server = g.extra.ForServer(r.host);
    PrepareOutbound(g, n, server.charset);
    if (!server.saslUser.empty()) {
        // The server holds the registration until the negotiation ends.
        SaslNegotiator& sasl = s.irc.sasl.emplace(server.saslUser, server.saslPassword);
        for (IrcMessage& m : sasl.Start(g.NowMs()).send) SendToServer(g, n, std::move(m));
    }
    const ServerPassword password = LookupServerPassword(g, r.host, UseTls(server, r.port, r.plusPort));
    if (!password.password.empty()) SendToServer(g, n, MakeMessage("PASS", {password.password}));
    if (!password.heldBack.empty()) {
        ReportSession(g, n, "The server password of " + r.host + " is not sent in clear to port " +
                                std::to_string(r.port) + ": " + password.heldBack + ".");
    }
    SendToServer(g, n, MakeMessage("NICK", {r.nick}));
    std::vector<std::string> u = SplitFields(" ", r.user, 4, 4);
    u.resize(std::max<size_t>(u.size(), 4));
    SendToServer(g, n, MakeMessage("USER", {Trim(u[0]), Trim(u[1]), Trim(u[2]), Trim(u[3])}, true));

    s.irc.nick = r.nick;
    s.irc.requestedNick = r.nick;
    s.host = r.host;
    s.port = r.port;
    s.openedAt = g.Now();
    s.lastArrivalMs = g.NowMs();
    SendToCaller(g, n, ColorCode("U") + "*** " + ColorCode("9") + "KORVEX v" + g.programVersion + "\r\n");
    SendToCaller(g, n,
                 ColorCode("U") + "*** " + ColorCode("9") + "COMMAND CHARACTER IS: " + ColorCode("1") + "+" + "\r\n");
    TakeReceived(g, n, early);
    // Gone already: what the server said still goes to the door.
    if (!g.sockets->IsConnected(n)) RaiseNodeEvent(g, n, NodeEvent::SocketClosed);
}

void StartQuit(Gateway& g, int16_t n) {
    Session& s = g.sessions[n];
    // Closed once the QUIT is out, or after the queue's own time and a
    // little more.
    s.phaseDeadlineMs = g.NowMs() + s.pacer.DrainTimeMs() + FloodPacer::kCloseWaitMs;
    if (s.pacer.Drained()) RaiseNodeEvent(g, n, NodeEvent::QuitSent);
}

// The connection has ended: what the server sent last (its ERROR with the
// reason, say) still goes to the door, which gets up to kDrainMs to show it.
void StartDrain(Gateway& g, int16_t n) {
    ReadSocket(g, n);
    TakePartialLine(g, n);  // no rest of it will come
    Session& s = g.sessions[n];
    s.phaseDeadlineMs = g.NowMs() + kDrainMs;
    s.nextDoorCheckMs = g.NowMs();
}

void ExplainNoWelcome(Gateway& g, int16_t n) {
    Session& s = g.sessions[n];
    if (s.endExplained) return;
    // The sysop hears of it too: a server that drops connections before its
    // welcome (a full listen queue, a ban) shows in the log, not only on the
    // caller's screen.
    ReportSession(g, n, "The connection ended before the server completed the registration.");
    std::string told = "*** The server did not complete the registration; the session ends.";
    if (!s.heldLines.empty()) {
        told += " " + std::to_string(s.heldLines.size()) + (s.heldLines.size() == 1 ? " line was" : " lines were") +
                " not sent.";
    }
    QueueForCaller(g, n, ColorCode("9") + told);
    s.heldLines.clear();
}

// Runs the step's effects, in order. A failing effect is reported; the
// node's next event puts it right.
void RunEffects(Gateway& g, int16_t n, Phase from, uint16_t effects) {
    auto run = [&](uint16_t which, auto&& fn) {
        if (!(effects & which)) return;
        try {
            fn();
        } catch (const std::exception& e) {
            if (!FolderFailureSaid(g, n)) ReportError(g, "Node " + std::to_string(n) + ": " + e.what());
        }
    };
    run(kStartOpening, [&] { StartOpening(g, n); });
    run(kReportFailure, [&] { ReportOpeningFailure(g, n); });
    run(kFinishOpening, [&] { FinishOpening(g, n); });
    run(kReleaseHeld, [&] { ReleaseHeldLines(g, n); });
    run(kStartQuit, [&] { StartQuit(g, n); });
    run(kCloseSocket, [&] {
        g.sessions[n].endExplained = true;
        g.sockets->Close(n);
    });
    run(kStartDrain, [&] { StartDrain(g, n); });
    run(kExplainNoWelcome, [&] { ExplainNoWelcome(g, n); });
    run(kCloseSession, [&] { CloseSession(g, n, HasSession(from)); });
}

}  // namespace

void RaiseNodeEvent(Gateway& g, int16_t n, NodeEvent e) {
    if (!g.HasNode(n)) return;
    g.nodeEvents.emplace_back(n, e);
    if (g.eventHold == 0) RunNodeEvents(g);
}

void RunNodeEvents(Gateway& g) {
    NodeEventHold hold(g, false);
    while (!g.nodeEvents.empty()) {
        const auto [n, e] = g.nodeEvents.front();
        g.nodeEvents.pop_front();
        if (!g.HasNode(n)) continue;
        Session& s = g.sessions[n];
        const Phase from = s.phase;
        const NodeStep step = Step(from, e);
        if (step.next == from && step.effects == 0) continue;
        s.phase = step.next;
        RunEffects(g, n, from, step.effects);
    }
}

NodeEventHold::~NodeEventHold() {
    if (--g_.eventHold == 0 && settle_) RunNodeEvents(g_);
}

std::optional<int64_t> NodeDeadlineMs(const Gateway& g, const Session& s) {
    std::optional<int64_t> at;
    auto want = [&](std::optional<int64_t> t) {
        if (t && (!at || *t < *at)) at = t;
    };
    switch (s.phase) {
        case Phase::Idle: return at;
        case Phase::Connecting: return s.phaseDeadlineMs;
        case Phase::Quitting: want(s.pacer.Drained() ? g.clock->NowMs() : s.phaseDeadlineMs); break;
        case Phase::Draining: want(std::min(s.phaseDeadlineMs, s.nextDoorCheckMs)); break;
        default: break;
    }
    want(DeliveryDeadlineMs(s));
    want(s.pacer.NextDueMs());
    want(ProtocolDeadlineMs(s.irc));
    return at;
}

void AdvanceNode(Gateway& g, int16_t n) {
    if (!g.HasNode(n)) return;
    NodeEventHold hold(g);
    Session& s = g.sessions[n];
    const int64_t nowMs = g.NowMs();
    if (s.phase == Phase::Connecting) {
        AdvanceOpening(g, n);
        return;
    }
    if (!HasSession(s.phase)) return;
    AdvanceDelivery(g, n);
    // The way out: paced lines that are due, the SASL negotiation's time-out.
    if (auto due = s.pacer.NextDueMs(); due && *due <= nowMs) FlushPacer(g, n);
    if (auto deadline = ProtocolDeadlineMs(s.irc); deadline && *deadline <= nowMs) ProtocolTick(g, n);
    if (s.phase == Phase::Quitting && (s.pacer.Drained() || nowMs >= s.phaseDeadlineMs)) {
        RaiseNodeEvent(g, n, NodeEvent::QuitSent);
    } else if (s.phase == Phase::Draining && nowMs >= std::min(s.phaseDeadlineMs, s.nextDoorCheckMs)) {
        // The door has shown the rest (or the time for it is over).
        bool shown = nowMs >= s.phaseDeadlineMs;
        if (!shown && !HasUndelivered(s)) {
            const OutputOffsets o = ReadDoorOffsets(g, n);
            shown = !o.ok || o.writeOffset == o.readOffset;
        }
        if (shown) {
            RaiseNodeEvent(g, n, NodeEvent::Drained);
        } else if (!s.HasRun()) {
            s.nextDoorCheckMs = nowMs + kDoorCheckMaxMs;
        }
    }
}

void AdvanceDueNodes(Gateway& g) {
    if (g.runState == RunState::ShuttingDown) return;
    const int64_t nowMs = g.NowMs();
    for (int n = 0; n < static_cast<int>(g.sessions.size()); ++n) {
        const std::optional<int64_t> due = NodeDeadlineMs(g, g.sessions[n]);
        if (due && *due <= nowMs) AdvanceNode(g, static_cast<int16_t>(n));
    }
}

int64_t EarliestDeadlineMs(Gateway& g) {
    const int64_t nowMs = g.NowMs();
    int64_t wanted = -1;
    for (const Session& s : g.sessions) {
        if (const std::optional<int64_t> at = NodeDeadlineMs(g, s)) {
            const int64_t in = std::max<int64_t>(0, *at - nowMs);
            if (wanted < 0 || in < wanted) wanted = in;
        }
    }
    return wanted;
}

void CloseConnection(Gateway& g, int16_t n) {
    if (!g.HasNode(n)) return;
    const bool wasOpen = HasSession(g.sessions[n].phase);
    CloseSession(g, n, wasOpen);
}

void CloseSession(Gateway& g, int16_t n, bool wasOpen) {
    DropUndelivered(g.sessions[n]);  // a large backlog's memory goes back to the system
    g.sessions[n].Reset();
    g.ctcpReplies.Reset(n);
    // A connected socket is closed gracefully: a QUIT handed over just
    // before still goes out.
    g.sockets->Close(n);

    if (wasOpen) {
        g.activeConnections = std::max(0, g.activeConnections - 1);
        TryRefreshStatistics(g);
    }

    // The files go to the no-session state in one step: request emptied,
    // ready and command files deleted, output file fresh. Once the shut-down
    // has removed the exchange files, nothing recreates them.
    std::exception_ptr failure;
    if (!g.exchangeFilesRemoved) {
        auto step = [&failure](auto&& fn) {
            try {
                fn();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        };
        step([&] { EmptyExchangeFile(g, n, 'B'); });
        step([&] {
            if (!DeleteExchangeFile(g, n, 'C') || !DeleteExchangeFile(g, n, 'D')) {
                throw std::runtime_error("cannot delete the ready or command file of node " + std::to_string(n));
            }
        });
        step([&] { ResetOutputFile(g, n); });
    }

    if (wasOpen) ReportSession(g, n, "Closing connection.");
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kx
