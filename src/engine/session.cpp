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
#include "engine/exchange.h"
#include "engine/outbound.h"
#include "engine/session.h"
#include "util/charset.h"
#include "util/files.h"
#include "util/text.h"

namespace kx {

namespace {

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
    if (!g.HasNode(n) || g.sessions[n].state == SessionState::Idle || !g.sockets->IsConnected(n)) return;
    Session& s = g.sessions[n];
    const int64_t now = g.NowMs();
    if (s.alivePingMs != 0 && s.lastArrivalMs >= s.alivePingMs) s.alivePingMs = 0;  // it answered
    if (s.alivePingMs == 0) {
        if (now - s.lastArrivalMs < g.extra.network.pingIdleSeconds * int64_t{1000}) return;
        SendToServer(g, n, "PING :" + std::string(kAliveToken), SendPriority::Urgent);
        s.alivePingMs = now;
        return;
    }
    if (now - s.alivePingMs < g.extra.network.pingTimeoutSeconds * int64_t{1000}) return;
    ReportSession(g, n, "The server stopped answering.");
    QueueForCaller(g, n, ColorCode("9") + "*** The server stopped answering.");
    s.endExplained = true;
    g.sockets->Close(n);
}

void OpenConnection(Gateway& g, int16_t n, const std::vector<std::string>& f) {
    if (!g.HasNode(n) || g.sockets->IsConnected(n)) return;
    const Request r = ReadRequest(f);

    g.sessions[n].Reset();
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
    Session& s = g.sessions[n];
    s.opening = true;
    s.openingSinceMs = g.NowMs();
    s.request = f;
    // A port no server can listen on is not asked for: the opening fails at
    // once and says why.
    if (ValidPort(r.port)) g.sockets->Connect(n, r.host, r.port, options);
    // A connection that stands at once is finished now; otherwise the
    // session poll and the door-check tick advance it (AdvanceOpening).
    AdvanceOpening(g, n);
}

void AdvanceOpening(Gateway& g, int16_t n) {
    if (!g.HasNode(n) || !g.sessions[n].opening) return;
    Session& s = g.sessions[n];
    // The gateway going down: no new session.
    const bool stop = g.shutdownRequested || g.runState == RunState::ShuttingDown;
    // A server that refuses the caller may send its reason and close
    // before the connection is seen standing: it stood all the same.
    const bool stands = g.sockets->IsConnected(n) || !s.earlyData.empty();
    // A refused attempt ends the opening at once.
    const bool refused = g.sockets->State(n) == SocketState::Closed;
    const bool late = g.NowMs() - s.openingSinceMs >= kConnectWaitSeconds * int64_t{1000};
    if (!stop && !stands && !refused && !late) return;  // still being made

    const Request r = ReadRequest(s.request);
    s.opening = false;
    s.request.clear();
    std::string early = std::move(s.earlyData);
    s.earlyData.clear();
    if (stop || (!g.sockets->IsConnected(n) && early.empty())) {
        if (!stop) {
            // The door learns it from its emptied request file; the sysop
            // from the activity window and the event log.
            std::string reason = g.sockets->ErrorText(n);
            if (!ValidPort(r.port)) {
                reason = "the port " + r.portField + " is not a TCP port (1 to 65535)";
            } else if (!refused) {
                reason = "no connection within " + std::to_string(kConnectWaitSeconds) + " seconds";
            } else if (reason.empty()) {
                reason = "the connection could not be made";
            }
            ReportSession(g, n, "Connection failed: " + reason);
        }
        CloseConnection(g, n);
        return;
    }

    g.totalConnections = g.totalConnections < INT32_MAX ? g.totalConnections + 1 : INT32_MAX;
    g.activeConnections += 1;
    TryRefreshStatistics(g);

    try {
        ResetOutputFile(g, n);
        if (!g.outputFileAccessReported) CheckOutputFileAccess(g, n);  // a door of another account
        CreateExchangeFile(g, n, 'C', "Ready");
        CreateExchangeFile(g, n, 'D', "");
    } catch (...) {
        // The session counts as opened; close it so that no connected socket
        // is left behind for a node the polls treat as idle.
        g.sessions[n].state = SessionState::Open;
        CloseConnection(g, n);
        throw;
    }

    const ServerSettings server = g.extra.ForServer(r.host);
    PrepareOutbound(g, n, server.charset);
    if (!server.saslUser.empty()) {
        // The server holds the registration until the negotiation ends.
        SaslNegotiator& sasl = g.sessions[n].irc.sasl.emplace(server.saslUser, server.saslPassword);
        for (const std::string& line : sasl.Start(g.NowMs()).send) SendToServer(g, n, line);
    }
    const ServerPassword password = LookupServerPassword(g, r.host, UseTls(server, r.port, r.plusPort));
    if (!password.password.empty()) SendToServer(g, n, "PASS " + password.password);
    if (!password.heldBack.empty()) {
        ReportSession(g, n, "The server password of " + r.host + " is not sent in clear to port " +
                                std::to_string(r.port) + ": " + password.heldBack + ".");
    }
    SendToServer(g, n, "NICK " + r.nick);
    std::vector<std::string> u = SplitFields(" ", r.user, 4, 4);
    u.resize(std::max<size_t>(u.size(), 4));
    SendToServer(g, n, "USER " + Trim(u[0]) + " " + Trim(u[1]) + " " + Trim(u[2]) + " :" + Trim(u[3]));

    g.sessions[n].state = SessionState::Open;
    g.sessions[n].irc.nick = r.nick;
    g.sessions[n].irc.requestedNick = r.nick;
    g.sessions[n].host = r.host;
    g.sessions[n].port = r.port;
    g.sessions[n].openedAt = g.Now();
    g.sessions[n].lastArrivalMs = g.NowMs();
    // Gone already: what the server said still goes to the door.
    if (!g.sockets->IsConnected(n)) g.sessions[n].drainUntilMs = g.NowMs() + kDrainMs;
    SendToCaller(g, n, ColorCode("U") + "*** " + ColorCode("9") + "KORVEX v" + g.programVersion + "\r\n");
    SendToCaller(g, n,
                 ColorCode("U") + "*** " + ColorCode("9") + "COMMAND CHARACTER IS: " + ColorCode("1") + "+" + "\r\n");
    TakeReceived(g, n, early);
    g.pump->RunPending();
}

void CloseConnection(Gateway& g, int16_t n) {
    if (!g.HasNode(n)) return;
    const bool wasOpen = g.sessions[n].state != SessionState::Idle;
    DropUndelivered(g.sessions[n]);  // a large backlog's memory goes back to the system
    g.sessions[n].Reset();
    g.ctcpReplies.Reset(n);
    g.sockets->Close(n);

    // The request file is emptied before the yield, so that a session poll
    // running during the yield cannot open the node again from the old
    // request. The yield lets the socket hand over a QUIT sent just before
    // the close and lets other nodes' events run; nothing on the stack
    // waits for this node.
    std::exception_ptr failure;
    if (!g.exchangeFilesRemoved) {
        try {
            EmptyExchangeFile(g, n, 'B');
        } catch (...) {
            failure = std::current_exception();
        }
    }
    g.pump->RunPending();

    if (wasOpen) {
        g.activeConnections = std::max(0, g.activeConnections - 1);
        TryRefreshStatistics(g);
    }

    // Once the shut-down has removed the exchange files, nothing recreates them.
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
